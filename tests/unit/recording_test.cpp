// Recording control over a fake device that delivers silence in real time: a real capture thread
// and data callback, the events of a start and a stop, the 0.35 s rule and the worker hand-off.
#include "audio/recorder.h"
#include "base/background_work.h"
#include "pipeline/recording.h"
#include "support/fake_app.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> names(const std::vector<RecordedEvent>& events)
{
    std::vector<std::string> out;
    for (const auto& event : events)
        if (event.name != "audio-level")
            out.push_back(event.name);
    return out;
}

// Reads the last "recording-status" event, checks that it is a stop payload such as
// {"isRecording":false,"duration":0.61}, and returns the number after the prefix. std::stod stops
// at the closing brace, so 0.61 comes back without cutting the brace off first.
double stopped_duration(FakeShell& shell)
{
    const auto payload = shell.events_named("recording-status").back().payload;
    const std::string prefix = R"({"isRecording":false,"duration":)";
    EXPECT_EQ(payload.rfind(prefix, 0), 0u) << payload;
    EXPECT_EQ(payload.back(), '}') << payload;
    // stod parses the leading number of "0.61}" and ignores what follows it.
    return std::stod(payload.substr(prefix.size()));
}

}

TEST(RecordingControl, StartAndStopSendTheirEventsAndHandTheAudioToTheWorker)
{
    TempConfigDir config;
    FakeApp fake;

    // A start sets the recording flag, the start instant and the recorder together; the repeated
    // start below must leave all three as they are.
    ASSERT_TRUE(start_recording(fake.app).ok());
    EXPECT_TRUE(fake.state.is_recording.get());
    EXPECT_TRUE(fake.state.recording_start.get().has_value());
    auto recorder = fake.state.recorder.get();
    ASSERT_TRUE(recorder);
    // A second start while recording changes nothing.
    const auto events_after_start = fake.shell.events();
    ASSERT_TRUE(start_recording(fake.app).ok());
    EXPECT_EQ(fake.state.recorder.get(), recorder);
    EXPECT_EQ(names(fake.shell.events()), names(events_after_start));

    // 600 ms is well above the 0.35 s minimum, so the stop hands the audio to the worker instead
    // of dropping it.
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(stop_recording(fake.app).ok());
    EXPECT_FALSE(fake.state.is_recording.get());
    EXPECT_FALSE(fake.state.recorder.get());
    EXPECT_FALSE(fake.state.recording_start.get().has_value());
    // The run was handed on before stop returned; the worker may have ended it since, so its flag
    // is not a steady witness, but the transcribing status is already out.
    const auto statuses_at_stop = fake.shell.events_named("app-status");
    // Status 0 is the "recording" status from the start and status 1 is the one the stop sent, so
    // index 1 is checked for "transcribing".
    ASSERT_GE(statuses_at_stop.size(), 2u);
    EXPECT_NE(statuses_at_stop[1].payload.find(R"("state":"transcribing")"), std::string::npos);
    // Waits for the capture, level and worker threads to end, so the events and logs read below
    // are complete.
    ASSERT_TRUE(BackgroundWork::wait_until_idle_for(30s)) << "the recording's threads did not end";

    const auto duration = stopped_duration(fake.shell);
    EXPECT_GE(duration, 0.6);
    EXPECT_LT(duration, 2.0);
    EXPECT_EQ(fake.state.recording_duration.get(), duration);

    const auto events = fake.shell.events();
    // The start sends two events and the stop sends two more. The worker then reports progress,
    // fails because the temporary config directory has no model, and returns to idle.
    EXPECT_EQ(names(events),
              (std::vector<std::string>{"recording-status", "app-status", "recording-status", "app-status",
                                        "transcription-progress", "transcription-error", "app-status"}));
    EXPECT_EQ(events_after_start[0].payload, R"({"isRecording":true,"duration":0.0})");
    EXPECT_EQ(
        events_after_start[1].payload,
        R"({"state":"recording","message":"Recording started.","recordingDuration":0.0,"canAutoPaste":true,"outputMode":"autoPaste"})");
    const auto statuses = fake.shell.events_named("app-status");
    EXPECT_NE(
        statuses[1].payload.find(R"("state":"transcribing","message":"Transcribing audio...","recordingDuration":)"),
        std::string::npos);
    EXPECT_EQ(fake.shell.events_named("transcription-error")[0].payload,
              R"("Model 'tiny.en' not found. Download it from Settings > Models.")");
    EXPECT_FALSE(fake.state.is_transcribing.get());

    // The level thread sent levels while capturing and a final zero.
    const auto levels = fake.shell.events_named("audio-level");
    ASSERT_GE(levels.size(), 3u);
    // Whatever levels came during capture, the level thread's last event resets the meter to zero.
    EXPECT_EQ(levels.back().payload, "0.0");

    // The worker took the samples: about 16000 per second of the recording.
    const auto perf = read_file(config.path() / "perf.log");
    const auto at = perf.find("] [perf] ");
    ASSERT_NE(at, std::string::npos) << perf;
    ASSERT_NE(perf.find(" samples acquired in ", at), std::string::npos) << perf;
    // at + 9 skips the 9 characters of "] [perf] ", and stod reads the sample count that leads the
    // message. For a 0.62 s recording the count must lie in (5120, 11520]: up to 0.3 s may be lost
    // around start and stop, and 0.1 s of slack is allowed above.
    const double samples = std::stod(perf.substr(at + 9));
    EXPECT_GT(samples, 16000 * (duration - 0.3));
    EXPECT_LE(samples, 16000 * (duration + 0.1));
    EXPECT_NE(read_file(config.path() / "app.log").find("] Recording started\n"), std::string::npos);
}

TEST(RecordingControl, TooShortRecordingIsDroppedWithoutAWorker)
{
    TempConfigDir config;
    FakeApp fake;
    ASSERT_TRUE(start_recording(fake.app).ok());
    // 100 ms is below the 0.35 s minimum, so the stop drops the audio and no worker starts.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(stop_recording(fake.app).ok());
    ASSERT_TRUE(BackgroundWork::wait_until_idle_for(30s)) << "the recording's threads did not end";

    EXPECT_LT(stopped_duration(fake.shell), 0.35);
    EXPECT_EQ(names(fake.shell.events()),
              (std::vector<std::string>{"recording-status", "app-status", "recording-status", "app-status"}));
    EXPECT_NE(fake.shell.events_named("app-status")
                  .back()
                  .payload.find(R"("state":"idle","message":"Recording was too short to transcribe.")"),
              std::string::npos);
    EXPECT_FALSE(fake.state.pending_audio.get().has_value());
    EXPECT_FALSE(fake.state.is_transcribing.get());
}

TEST(RecordingControl, RefusalsAndNoOpsSendNothing)
{
    TempConfigDir config;
    FakeApp fake;

    // Stopping when nothing is recording succeeds and sends no event.
    EXPECT_TRUE(stop_recording(fake.app).ok());

    fake.state.is_transcribing.set(true);
    EXPECT_EQ(start_recording(fake.app).error(), "Transcription is still in progress.");
    EXPECT_FALSE(fake.state.is_recording.get());
    fake.state.is_transcribing.set(false);

    // Recording without a recorder: the duration is kept, the flag cleared, nothing sent.
    fake.state.is_recording.set(true);
    fake.state.recording_start.set(std::chrono::steady_clock::now() - 1s);
    // The recording flag and a start instant one second back are set, but no recorder. The stop
    // reports the missing handle, yet it still clears the flag and keeps the elapsed time.
    EXPECT_EQ(stop_recording(fake.app).error(), "Recording handle was missing.");
    EXPECT_FALSE(fake.state.is_recording.get());
    EXPECT_GE(fake.state.recording_duration.get(), 1.0);

    EXPECT_TRUE(fake.shell.events().empty());
    // Nothing was started, so nothing was logged and the log file was never created.
    EXPECT_FALSE(std::filesystem::exists(config.path() / "app.log"));
}

TEST(RecordingControl, DurationIsWallTimeFromTheStoredStartInstant)
{
    TempConfigDir config;
    struct Case {
        std::optional<std::chrono::steady_clock::duration> started_ago;
        bool transcribed;
    } cases[] = {{std::nullopt, false}, {349ms, false}, {350ms, true}, {150s, true}};
    for (const auto& c : cases) {
        FakeApp fake;
        // The recorder is started directly and the state is filled in by hand, so the start
        // instant can be set in the past without waiting.
        auto recorder = recorder_start(fake.audio_input, MAX_RECORDING_SECONDS);
        ASSERT_TRUE(recorder.ok()) << recorder.error();
        fake.state.recorder.set(recorder.value());
        fake.state.is_recording.set(true);
        if (c.started_ago)
            fake.state.recording_start.set(std::chrono::steady_clock::now() - *c.started_ago);
        ASSERT_TRUE(stop_recording(fake.app).ok());
        ASSERT_TRUE(BackgroundWork::wait_until_idle_for(30s)) << "the recording's threads did not end";

        const double expected = c.started_ago ? std::chrono::duration<double>(*c.started_ago).count() : 0.0;
        const auto duration = stopped_duration(fake.shell);
        EXPECT_GE(duration, expected);
        // 0.3 s covers the time between setting the start instant and the stop reading the clock.
        EXPECT_LT(duration, expected + 0.3);
        if (!c.started_ago) {
            EXPECT_EQ(duration, 0.0);
        }
        // "transcription-progress" is the worker's first event, so its count shows whether the
        // audio was handed on.
        EXPECT_EQ(fake.shell.events_named("transcription-progress").size(), c.transcribed ? 1u : 0u) << expected;
    }
}

TEST(RecordingControl, ElapsedSecondsAreWholeSecondsPlusNanosecondsOverABillion)
{
    struct Case {
        std::chrono::nanoseconds elapsed;
        double seconds;
    } cases[] = {
        {0ns, 0.0},
        {350ms, 0.35},
        {150s, 150.0},
        // Here the sum and a single division of the nanosecond count round to neighbouring doubles.
        {2371210732ns, 2.3712107319999998},
        {25953415970ns, 25.953415970000002},
    };
    for (const auto& c : cases)
        EXPECT_EQ(elapsed_seconds(c.elapsed), c.seconds) << c.elapsed.count();
    // For the same input, 2.371210732 computed as one division lands on a different double than 2
    // + 0.371210732, which the case above expects.
    EXPECT_NE(2.3712107319999998, 2371210732 / 1e9);
}
