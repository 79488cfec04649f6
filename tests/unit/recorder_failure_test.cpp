// A capture that cannot begin. A missing device or configuration refuses the recording at once;
// a stream that cannot be opened or started fails inside the capture thread: standard error gets
// the message, the recorder ends with no audio, and the worker reports "No audio recorded.".
// Errors while the stream runs are reported and capture goes on; the level meter falls to zero
// when nothing arrives, and app.log says why the audio stopped.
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

TEST(RecorderFailure, StreamThatCannotBeBuiltOrStartedLeavesAnEmptyRecording)
{
    struct Case {
        bool fails_to_open;
        const char* message;
    } cases[] = {
        {true, "Audio capture thread error: Failed to build stream: no such device\n"},
        {false, "Audio capture thread error: Failed to start stream: no such device\n"},
    };
    for (const auto& c : cases) {
        FakeAudioInput input;
        (c.fails_to_open ? input.fail_open_with : input.fail_start_with) = "no such device";
        ::testing::internal::CaptureStderr();
        auto recorder = recorder_start(input, MAX_RECORDING_SECONDS);
        ASSERT_TRUE(recorder.ok()) << recorder.error();
        while (recorder_capture_running(*recorder.value()))
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        // A stream that opened and would not start is closed again.
        EXPECT_EQ(input.open_streams(), 0) << c.message;

        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(recorder_stop(*recorder.value()).empty());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
        EXPECT_EQ(recorder_level(*recorder.value()), 0.0f);
    }
}

TEST(RecorderFailure, FailedCaptureStillRecordsAndTheWorkerReportsNoAudio)
{
    TempConfigDir config;
    FakeApp fake;
    fake.audio_input.fail_open_with = "no such device";
    ASSERT_TRUE(start_recording(fake.app).ok());
    fake.state.recording_start.set(std::chrono::steady_clock::now() - 500ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(fake.state.is_recording.get());
    ASSERT_TRUE(stop_recording(fake.app).ok());
    BackgroundWork::wait_until_idle();

    EXPECT_EQ(fake.shell.events_named("transcription-error").at(0).payload, R"("No audio recorded.")");
    EXPECT_EQ(fake.shell.events_named("audio-level").back().payload, "0.0");
    EXPECT_FALSE(fake.state.is_transcribing.get());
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
    BackgroundWork::wait_until_idle();
    const auto messages = log_messages(config.path() / "app.log");
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Audio input stopped during the recording: the input device went away"),
              1)
        << read_file(config.path() / "app.log");
}
