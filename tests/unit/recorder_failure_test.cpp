// A capture whose device cannot be opened fails inside the capture thread: standard error gets
// the message, the recorder ends with no audio, and the worker reports "No audio recorded.".
#include "audio/recorder.h"
#include "base/background_work.h"
#include "pipeline/recording.h"
#include "support/sdl_leak_suppressions.h"
#include "support/fake_app.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using namespace std::chrono_literals;

namespace {

// SDL's disk driver reads its "microphone" from a file; a missing file makes opening fail.
const bool disk_audio = [] {
    return ::setenv("SDL_AUDIODRIVER", "disk", 1) == 0
        && ::setenv("SDL_DISKAUDIOFILEIN", "/nonexistent/tamberlyn-capture.raw", 1) == 0;
}();

}

TEST(RecorderFailure, StreamThatCannotBeBuiltLeavesAnEmptyRecording)
{
    ASSERT_TRUE(disk_audio);
    ::testing::internal::CaptureStderr();
    auto recorder = recorder_start(MAX_RECORDING_SECONDS);
    ASSERT_TRUE(recorder.ok()) << recorder.error();
    while (recorder_capture_running(*recorder.value()))
        std::this_thread::sleep_for(1ms);
    const auto stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(stderr_text.find("Audio capture thread error: Failed to build stream: "), std::string::npos) << stderr_text;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(recorder_stop(*recorder.value()).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(recorder_level(*recorder.value()), 0.0f);
}

TEST(RecorderFailure, FailedCaptureStillRecordsAndTheWorkerReportsNoAudio)
{
    TempConfigDir config;
    FakeApp fake;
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
