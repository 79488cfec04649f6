// A capture that cannot begin. A missing device or configuration refuses the recording at once;
// so does a stream that cannot be opened or started, and a device that does not answer within
// about a second, whose capture thread is then left behind. A stream that does not close in time
// leaves the recording with what it had. Errors while the stream runs are reported and capture
// goes on; the level meter falls to zero when nothing arrives, and app.log says why the audio
// stopped.
#include "audio/recorder.h"
#include "base/background_work.h"
#include "pipeline/recording.h"
#include "support/fake_app.h"
#include "support/fake_audio_input.h"
#include "support/log_lines.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using namespace std::chrono_literals;

namespace {

// Far below the half minute a hung sound server used to cost, with room for a loaded machine.
constexpr auto ANSWER_BOUND = 2s;

// True when no worker thread is counted within `timeout`: one left behind must not hold the
// harness's exit. Waits on the count itself, so a thread that stays counted fails the check.
bool background_idle_within(std::chrono::milliseconds timeout) { return BackgroundWork::wait_until_idle_for(timeout); }

// Waits until the capture thread has ended, so that the fake device may go.
void wait_until_capture_ended(Recorder& recorder)
{
    CaptureReport& report = *recorder.capture;
    std::unique_lock lock(report.mutex);
    ASSERT_TRUE(report.changed.wait_for(
        lock, 5s, [&] { return report.stage == CaptureStage::Ended || report.stage == CaptureStage::Failed; }));
}

}

TEST(RecorderFailure, NoDeviceOrConfigurationRefusesTheRecording)
{
    FakeAudioInput input;
    input.device_present = false;
    EXPECT_EQ(recorder_start(input, MAX_RECORDING_SECONDS).error(), "No input device available");
    input.device_present = true;
    input.fail_config_with = "the device is busy";
    EXPECT_EQ(recorder_start(input, MAX_RECORDING_SECONDS).error(), "No input config: the device is busy");
    EXPECT_FALSE(input.last_request().has_value());
}

TEST(RecorderFailure, StreamThatCannotBeBuiltOrStartedRefusesTheRecording)
{
    struct Case {
        bool fails_to_open;
        const char* error;
    } cases[] = {
        {true, "Failed to build stream: no such device"},
        {false, "Failed to start stream: no such device"},
    };
    for (const auto& c : cases) {
        FakeAudioInput input;
        (c.fails_to_open ? input.fail_open_with : input.fail_start_with) = "no such device";
        ::testing::internal::CaptureStderr();
        auto recorder = recorder_start(input, MAX_RECORDING_SECONDS);
        EXPECT_EQ(recorder.error(), c.error);
        // The start reports it; nothing else does.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(background_idle_within(1s));
        // A stream that opened and would not start is closed again.
        EXPECT_EQ(input.open_streams(), 0) << c.error;
    }
}

TEST(RecorderFailure, DeviceThatDoesNotAnswerRefusesTheRecordingInTime)
{
    struct Case {
        bool holds_open;
        const char* error;
    } cases[] = {
        {true, "Failed to build stream: the input device did not answer in time"},
        {false, "Failed to start stream: the input device did not answer in time"},
    };
    for (const auto& c : cases) {
        FakeAudioInput input;
        (c.holds_open ? input.hold_open : input.hold_start) = true;
        const auto began = std::chrono::steady_clock::now();
        auto started = recorder_start(input, MAX_RECORDING_SECONDS);
        EXPECT_LT(std::chrono::steady_clock::now() - began, ANSWER_BOUND);
        EXPECT_EQ(started.error(), c.error);
        // The thread left behind waits in the device, uncounted.
        EXPECT_TRUE(background_idle_within(1s));

        // Once the device lets it go, a stream that opened is closed again unheard, and a late
        // failure, which no start reports any more, goes to standard error.
        ::testing::internal::CaptureStderr();
        if (c.holds_open)
            input.fail_open_with = "too late";
        input.release();
        for (int i = 0; i < 500 && input.answered_opens() + input.closed_streams() < 1 + !c.holds_open; ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(input.open_streams(), 0) << c.error;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  c.holds_open ? "Audio capture thread error: Failed to build stream: too late\n" : "");
    }
}

TEST(RecorderFailure, StreamThatDoesNotCloseLeavesTheRecordingWithWhatItHad)
{
    FakeAudioInput input;
    input.live = false;
    input.config = {1, 16000, SampleFormat::F32};
    input.hold_close = true;
    auto recorder = recorder_start(input, MAX_RECORDING_SECONDS);
    ASSERT_TRUE(recorder.ok()) << recorder.error();
    const std::vector<float> chunk{0.5f, -0.25f};
    ASSERT_TRUE(input.deliver(std::span<const float>(chunk)));

    ::testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(recorder_stop(*recorder.value()), (std::vector<std::int16_t>{16383, -8191}));
    EXPECT_LT(std::chrono::steady_clock::now() - began, ANSWER_BOUND);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Audio capture thread error: the input device did not close "
              "in time; the recording keeps what it had\n");
    // The level meter and the harness's exit no longer wait for it.
    EXPECT_FALSE(recorder_capture_running(*recorder.value()));
    EXPECT_TRUE(background_idle_within(1s));

    input.release();
    wait_until_capture_ended(*recorder.value());
    EXPECT_EQ(input.open_streams(), 0);
}

TEST(RecorderFailure, RefusedCaptureLeavesTheProgramIdle)
{
    TempConfigDir config;
    FakeApp fake;
    fake.audio_input.fail_open_with = "no such device";
    EXPECT_EQ(start_recording(fake.app).error(), "Failed to build stream: no such device");
    EXPECT_FALSE(fake.state.is_recording.get());
    EXPECT_FALSE(fake.state.recorder.get());
    EXPECT_TRUE(fake.shell.events().empty());
}

TEST(RecorderFailure, StreamErrorsAreReportedAndCaptureGoesOn)
{
    FakeAudioInput input;
    input.live = false;
    input.config = {1, 16000, SampleFormat::F32};
    auto recorder = recorder_start(input, MAX_RECORDING_SECONDS);
    ASSERT_TRUE(recorder.ok()) << recorder.error();
    ASSERT_TRUE(input.wait_until_started(5s));

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(input.report_error("the sound server went away"));
    const std::vector<float> chunk{0.5f, -0.25f};
    EXPECT_TRUE(input.deliver(std::span<const float>(chunk)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Audio stream error: the sound server went away\n");
    EXPECT_TRUE(recorder_capture_running(*recorder.value()));
    EXPECT_EQ(recorder_stop(*recorder.value()), (std::vector<std::int16_t>{16383, -8191}));
}

namespace {

// The levels sent since event `from` of the level events.
std::vector<std::string> levels_since(FakeShell& shell, std::size_t from)
{
    std::vector<std::string> levels;
    const auto events = shell.events_named("audio-level");
    for (std::size_t i = from; i < events.size(); ++i)
        levels.push_back(events[i].payload);
    return levels;
}

// Delivers a loud 10 ms chunk every 10 ms for `duration`.
void speak(FakeAudioInput& input, std::chrono::milliseconds duration)
{
    const std::vector<float> loud(160, 0.5f);
    for (auto spoken = 0ms; spoken < duration; spoken += 10ms) {
        ASSERT_TRUE(input.deliver(std::span<const float>(loud)));
        std::this_thread::sleep_for(10ms);
    }
}

}

TEST(RecorderFailure, TheMeterShowsZeroWhileNothingArrivesAndAFailureIsLogged)
{
    TempConfigDir config;
    FakeApp fake;
    fake.audio_input.live = false;
    fake.audio_input.config = {1, 16000, SampleFormat::F32};
    ASSERT_TRUE(start_recording(fake.app).ok());
    ASSERT_TRUE(fake.audio_input.wait_until_started(5s));

    // A device that goes quiet without a word, then speaks again, then fails. The first tick after
    // the audio stops may still have seen some of it; every later one shows nothing.
    for (const bool fails : {false, true}) {
        speak(fake.audio_input, 300ms);
        const auto heard = levels_since(fake.shell, 0);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), "1.0") << fails;
        if (fails) {
            ASSERT_TRUE(fake.audio_input.report_error("the input device went away"));
        }
        const std::size_t quiet_from = heard.size() + 1;
        std::this_thread::sleep_for(400ms);
        const auto quiet = levels_since(fake.shell, quiet_from);
        EXPECT_GE(quiet.size(), 3u) << fails;
        EXPECT_EQ(quiet, std::vector<std::string>(quiet.size(), "0.0")) << fails;
    }

    ASSERT_TRUE(stop_recording(fake.app).ok());
    ASSERT_TRUE(BackgroundWork::wait_until_idle_for(30s)) << "the recording's threads did not end";
    const auto messages = log_messages(config.path() / "app.log");
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Audio input stopped during the recording: the input device went away"),
              1)
        << read_file(config.path() / "app.log");
}

namespace {

// Starts a recording on a mono 16 kHz microphone that the test feeds, and speaks into it for
// `duration`.
void start_speaking(FakeApp& fake, std::chrono::milliseconds duration)
{
    fake.audio_input.live = false;
    fake.audio_input.config = {1, 16000, SampleFormat::F32};
    ASSERT_TRUE(start_recording(fake.app).ok());
    ASSERT_TRUE(fake.audio_input.wait_until_started(5s));
    speak(fake.audio_input, duration);
}

constexpr const char* INPUT_LOST =
    R"("state":"recording","message":"The microphone went away; what it heard before is kept.")";

// How many "app-status" events carry `fragment`.
std::size_t statuses_with(FakeShell& shell, std::string_view fragment)
{
    const auto statuses = shell.events_named("app-status");
    return std::count_if(statuses.begin(), statuses.end(),
                         [&](const RecordedEvent& event) { return event.payload.find(fragment) != std::string::npos; });
}

// Runs the main thread's hand-offs until a status carrying `fragment` has gone out, for `limit` at most.
bool status_within(FakeShell& shell, std::string_view fragment, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        shell.drain();
        if (statuses_with(shell, fragment) != 0)
            return true;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}

// Unplugged, a headset gone, the sound server ended: whatever stopped the stream, the user is told
// on the pill within a tick of the level meter, once, while the recording goes on; the stop
// transcribes what was heard before.
TEST(RecorderFailure, AStreamThatFailsWhileRecordingIsToldOnceAndWhatCameBeforeIsTranscribed)
{
    for (const char* failure :
         {"the input device went away: Entity killed", "the sound server went away: Connection terminated"}) {
        TempConfigDir config;
        FakeApp fake;
        ASSERT_NO_FATAL_FAILURE(start_speaking(fake, 300ms));

        ASSERT_TRUE(fake.audio_input.report_error(failure));
        EXPECT_TRUE(status_within(fake.shell, INPUT_LOST, 1s)) << failure << ": the loss was not told within a second";
        // A second failure of the same stream says nothing new.
        ASSERT_TRUE(fake.audio_input.report_error("the input stream failed: Connection terminated"));
        std::this_thread::sleep_for(300ms);
        fake.shell.drain();
        EXPECT_EQ(statuses_with(fake.shell, INPUT_LOST), 1u) << failure;
        EXPECT_TRUE(fake.state.is_recording.get());

        ASSERT_TRUE(stop_recording(fake.app).ok());
        ASSERT_TRUE(BackgroundWork::wait_until_idle_for(30s)) << "the recording's threads did not end";
        fake.shell.drain();
        // The 300 ms spoken before the failure, 160 samples every 10 ms, reach the worker.
        EXPECT_NE(read_file(config.path() / "perf.log").find("] [perf] 4800 samples acquired in "), std::string::npos)
            << read_file(config.path() / "perf.log");
        EXPECT_EQ(statuses_with(fake.shell, INPUT_LOST), 1u) << failure;
    }
}

// A failure that the stop overtakes is not told after it: the pill, already transcribing, never
// turns back to recording.
TEST(RecorderFailure, AFailureRightBeforeTheStopIsNotToldAfterIt)
{
    TempConfigDir config;
    FakeApp fake;
    ASSERT_NO_FATAL_FAILURE(start_speaking(fake, 400ms));
    ASSERT_TRUE(fake.audio_input.report_error("the input device went away: Entity killed"));
    ASSERT_TRUE(stop_recording(fake.app).ok());
    ASSERT_TRUE(BackgroundWork::wait_until_idle_for(30s)) << "the recording's threads did not end";
    fake.shell.drain();

    const auto statuses = fake.shell.events_named("app-status");
    const auto transcribing = std::find_if(statuses.begin(), statuses.end(), [](const RecordedEvent& event) {
        return event.payload.find(R"("state":"transcribing")") != std::string::npos;
    });
    ASSERT_NE(transcribing, statuses.end());
    for (auto later = transcribing; later != statuses.end(); ++later)
        EXPECT_EQ(later->payload.find(R"("state":"recording")"), std::string::npos) << later->payload;
}
