// The recorder over a fake device whose chunks the test hands over: the stream it asks for, and
// what chunks of each format become once the recording stops.
#include "audio/recorder.h"
#include "support/fake_audio_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using namespace std::chrono_literals;

namespace {

// A started recording from `input`, whose stream is open and takes chunks.
std::shared_ptr<Recorder> started_recording(FakeAudioInput& input, std::uint32_t max_seconds = 120)
{
    input.live = false;
    auto recorder = recorder_start(input, max_seconds);
    EXPECT_TRUE(recorder.ok()) << recorder.error();
    EXPECT_TRUE(input.wait_until_started(5s));
    return recorder.ok() ? recorder.value() : nullptr;
}

}

TEST(Recorder, OpensTheStreamThatTheDeviceFormatCallsFor)
{
    struct Case {
        SampleFormat device;
        StreamFormat stream;
    } cases[] = {
        {SampleFormat::I16, StreamFormat::I16},
        {SampleFormat::F32, StreamFormat::F32},
        // Any other format gets a float stream, which the audio library converts to.
        {SampleFormat::Other, StreamFormat::F32},
    };
    for (const auto& c : cases) {
        FakeAudioInput input;
        input.config = {3, 44100, c.device};
        auto recorder = started_recording(input);
        ASSERT_TRUE(recorder);
        const auto request = input.last_request();
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->format, c.stream);
        EXPECT_EQ(request->channels, 3);
        EXPECT_EQ(request->sample_rate, 44100u);
        // Blocks of 10 ms, so that a stop loses little of the recording's end.
        EXPECT_EQ(request->block_frames, 441u);
        (void)recorder_stop(*recorder);
        EXPECT_EQ(input.open_streams(), 0);
    }
}

TEST(Recorder, SixteenBitChunksAreScaledAndHandedOnAtSixteenKilohertz)
{
    FakeAudioInput input;
    input.config = {1, 16000, SampleFormat::I16};
    auto recorder = started_recording(input);
    ASSERT_TRUE(recorder);
    const std::vector<std::int16_t> chunk{-32768, 0, 32767};
    ASSERT_TRUE(input.deliver(std::span<const std::int16_t>(chunk)));
    EXPECT_EQ(recorder_level(*recorder), 1.0f);
    EXPECT_EQ(recorder_stop(*recorder), (std::vector<std::int16_t>{-32767, 0, 32767}));
}

TEST(Recorder, StereoFloatChunksAreDownMixedLevelledAndResampled)
{
    FakeAudioInput input;
    input.config = {2, 48000, SampleFormat::F32};
    auto recorder = started_recording(input);
    ASSERT_TRUE(recorder);
    // Mono 0.01, -0.01, 0, 0.5, 0, 0: the level of the chunk, then every third sample at 16 kHz.
    const std::vector<float> first{0.02f, 0.0f, -0.02f, 0.0f};
    ASSERT_TRUE(input.deliver(std::span<const float>(first)));
    EXPECT_FLOAT_EQ(recorder_level(*recorder), 0.1f);
    const std::vector<float> second{0.0f, 0.0f, 0.6f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_TRUE(input.deliver(std::span<const float>(second)));
    EXPECT_EQ(recorder_level(*recorder), 1.0f);
    EXPECT_EQ(recorder_stop(*recorder), (std::vector<std::int16_t>{327, 16383}));
}

TEST(Recorder, ChunksLongerThanABlockAreKeptWholeUpToTheCap)
{
    FakeAudioInput input;
    input.config = {1, 16000, SampleFormat::F32};
    auto recorder = started_recording(input, 1);
    ASSERT_TRUE(recorder);
    // 1000 frames against blocks of 160, then past the one second the recording keeps.
    std::vector<float> chunk(1000);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<float>(i) / 1024.0f;
    ASSERT_TRUE(input.deliver(std::span<const float>(chunk)));
    const std::vector<float> long_chunk(20000, 0.25f);
    ASSERT_TRUE(input.deliver(std::span<const float>(long_chunk)));

    const auto samples = recorder_stop(*recorder);
    ASSERT_EQ(samples.size(), 16000u);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[999], 31967);
    EXPECT_EQ(samples[1000], 8191);
    EXPECT_EQ(samples.back(), 8191);
}
