// The recorder's numeric steps: down-mix, level, the sample cap, resampling and 16-bit conversion.
#include "audio/recorder.h"
#include "audio/sample_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

using namespace tamberlyn;

// Counts this thread's allocations, so a test can tell that the device callback's work makes none.
namespace {
// The counter is thread_local, so only allocations made on the test's own thread are counted, not
// those of other threads.
thread_local std::size_t allocations_on_this_thread = 0;
}

// Replaces the global operator new for the whole test binary. A zero size asks malloc for 1 byte
// so that success always yields a non-null pointer, and failure throws std::bad_alloc as operator
// new must.
void* operator new(std::size_t size)
{
    ++allocations_on_this_thread;
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// Both deletes free with free() because the replacement new allocates with malloc().
void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

TEST(DownmixToMono, AveragesEachFrameAndDividesAShortLastFrameByTheFullCount)
{
    const std::vector<float> stereo{0.2f, 0.4f, -0.6f, 0.0f};
    auto mono = downmix_to_mono(stereo, 2);
    ASSERT_EQ(mono.size(), 2u);
    EXPECT_EQ(mono[0], (0.2f + 0.4f) / 2.0f);
    EXPECT_EQ(mono[1], (-0.6f + 0.0f) / 2.0f);

    const std::vector<float> three{0.3f, 0.3f, 0.3f, 0.9f, 0.0f, 0.0f, 0.6f};
    // Seven samples over 3 channels give the frames [0.3,0.3,0.3], [0.9,0,0] and [0.6]. The short
    // last frame is still divided by 3, so it gives 0.2.
    mono = downmix_to_mono(three, 3);
    ASSERT_EQ(mono.size(), 3u);
    EXPECT_EQ(mono[1], 0.9f / 3.0f);
    EXPECT_EQ(mono[2], 0.6f / 3.0f);

    EXPECT_TRUE(downmix_to_mono({}, 2).empty());
}

TEST(ChunkLevel, IsTenTimesTheRootMeanSquareCappedAtOne)
{
    struct Case {
        std::vector<float> mono;
        float level;
    } cases[] = {
        {{0.01f, -0.01f}, std::sqrt((0.01f * 0.01f + 0.01f * 0.01f) / 2.0f) * 10.0f},
        {{0.1f, -0.1f, 0.1f}, 1.0f},
        {{0.5f}, 1.0f},
        {{0.0f, 0.0f, 0.0f}, 0.0f},
        {{0.0f, std::numeric_limits<float>::quiet_NaN()}, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chunk_level(c.mono), c.level);
    // The float square root is not exactly 0.1, so only near-equality holds here.
    EXPECT_FLOAT_EQ(chunk_level(std::vector<float>{0.01f, -0.01f}), 0.1f);
}

TEST(ProcessInputChunk, StopsAppendingAtTheCapWhileTheLevelKeepsFollowing)
{
    // The buffer already holds 8 samples and the cap is 10, so only 2 of the 5 loud samples fit;
    // the level is still taken from the whole chunk.
    Guarded<std::vector<float>> buffer(std::vector<float>(8, 0.0f));
    Guarded<float> level(0.0f);
    std::vector<float> mono(16);

    const std::vector<float> loud{0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    process_input_chunk(loud, 1, mono, buffer, level, 10);
    auto samples = buffer.get();
    ASSERT_EQ(samples.size(), 10u);
    EXPECT_EQ(samples[8], 0.5f);
    EXPECT_EQ(samples[9], 0.5f);
    EXPECT_EQ(level.get(), 1.0f);

    // At the cap a silent chunk adds nothing, but the level still drops to 0.
    process_input_chunk(std::vector<float>{0.0f, 0.0f}, 1, mono, buffer, level, 10);
    EXPECT_EQ(buffer.get().size(), 10u);
    EXPECT_EQ(level.get(), 0.0f);

    // An empty chunk changes neither the buffer nor the level.
    level.set(0.25f);
    process_input_chunk(std::span<const float>{}, 2, mono, buffer, level, 10);
    EXPECT_EQ(level.get(), 0.25f);
    EXPECT_EQ(buffer.get().size(), 10u);
}

TEST(ProcessInputChunk, DownMixesBeforeBuffering)
{
    Guarded<std::vector<float>> buffer;
    Guarded<float> level(0.0f);
    std::vector<float> mono(2);
    process_input_chunk(std::vector<float>{0.2f, 0.4f, -0.6f, 0.0f}, 2, mono, buffer, level, 100);
    EXPECT_EQ(buffer.get(), (std::vector<float>{(0.2f + 0.4f) / 2.0f, -0.6f / 2.0f}));
}

TEST(ProcessInputChunk, SixteenBitChunksMatchConvertingFirstAndLargeChunksGoInPieces)
{
    const std::vector<std::int16_t> device{-32768, 32767, 1000, -1000, 12345, 7, -3, 0, 32000, -5};
    const auto floats = i16_to_f32(device);
    // 10 samples over 2 channels are 5 frames. Room for 2 frames splits them 2+2+1 and room for 1
    // gives pieces of 1; in every case the level comes from the last piece only.
    const auto expected = downmix_to_mono(floats, 2);
    struct Case {
        std::size_t room;  // frames of down-mix space the callback has
        std::size_t last_piece;  // frames in the last piece, whose level stands
    } cases[] = {{5, 5}, {8, 5}, {2, 1}, {1, 1}};
    for (const auto& c : cases) {
        Guarded<std::vector<float>> buffer;
        Guarded<float> level(0.0f);
        std::vector<float> mono(c.room);
        process_input_chunk(device, 2, mono, buffer, level, 100);
        EXPECT_EQ(buffer.get(), expected) << c.room;
        EXPECT_EQ(level.get(), chunk_level(std::span<const float>(expected).last(c.last_piece))) << c.room;
    }
}

TEST(ProcessInputChunk, AllocatesNothingOnceTheBufferIsReserved)
{
    Guarded<std::vector<float>> buffer;
    // Reserving 48000 up front lets appends stay within capacity. 60 rounds of two 480-frame
    // chunks offer 57600 frames, so the cap is reached and later frames are dropped without
    // allocating.
    buffer.with_lock([](std::vector<float>& samples) { samples.reserve(48000); });
    Guarded<float> level(0.0f);
    std::vector<float> mono(480);
    const std::vector<float> stereo(960, 0.25f);
    const std::vector<std::int16_t> stereo16(960, 1000);

    const auto before = allocations_on_this_thread;
    for (int block = 0; block < 60; ++block) {
        process_input_chunk(stereo, 2, mono, buffer, level, 48000);
        process_input_chunk(stereo16, 2, mono, buffer, level, 48000);
    }
    EXPECT_EQ(allocations_on_this_thread, before);
    EXPECT_EQ(buffer.get().size(), 48000u);
}

TEST(ResampleLinear, FortyEightKilohertzTakesEveryThirdSample)
{
    std::vector<float> input(48000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
    const auto output = resample_linear(input, 48000);
    ASSERT_EQ(output.size(), 16000u);
    // Every output position 3·i is a whole input index, so no interpolation takes place and the
    // samples match exactly.
    for (std::size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ(output[i], input[3 * i]) << i;
}

TEST(ResampleLinear, OneSecondAtFortyFourPointOneKilohertzGivesOneSecondAtSixteen)
{
    std::vector<float> input(44100, 0.25f);
    const auto output = resample_linear(input, 44100);
    // 44100 input samples at a step of 44100/16000 give exactly 16000 outputs, and a constant
    // input stays constant.
    ASSERT_EQ(output.size(), 16000u);
    EXPECT_EQ(output.front(), 0.25f);
    EXPECT_EQ(output.back(), 0.25f);
    // Position 1 lies 2.75625 samples in: between input 2 and 3.
    std::vector<float> ramp(44100);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 65536.0f;
    const auto resampled = resample_linear(ramp, 44100);
    // Output 1 sits at 2.75625, so it blends inputs 2 and 3 with a fraction of 0.75625.
    const float f = static_cast<float>(44100.0 / 16000.0 - 2.0);
    EXPECT_EQ(resampled[1], ramp[2] * (1.0f - f) + ramp[3] * f);
}

TEST(ResampleLinear, EightKilohertzInterpolatesAndHoldsTheLastSample)
{
    const float a = 0.5f, b = -0.25f, c = 1.0f, d = 0.125f;
    const auto output = resample_linear(std::vector<float>{a, b, c, d}, 8000);
    // At 8 kHz the step is 0.5, so the positions are 0, 0.5, …, 3.5. Position 3.5 has no next
    // sample and repeats d, so 4 inputs become 8 outputs.
    const std::vector<float> expected{a, a * 0.5f + b * 0.5f, b, b * 0.5f + c * 0.5f, c, c * 0.5f + d * 0.5f, d, d};
    EXPECT_EQ(output, expected);
    EXPECT_TRUE(resample_linear({}, 8000).empty());
}

TEST(SixteenBitConversion, ClampsScalesAndTruncatesTowardZero)
{
    const std::vector<float> input{
        0.5f, -1.0f, 1.0f, 1.5f, -2.0f, 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 0.99999f};
    // Samples are clamped to [-1, 1], scaled by 32767 and truncated: 0.5 gives 16383.5, which
    // becomes 16383, and 0.99999 gives 32766.67, which becomes 32766. NaN becomes 0.
    const std::vector<std::int16_t> expected{16383, -32767, 32767, 32767, -32767, 0, -16383, 0, 32766};
    EXPECT_EQ(f32_to_i16(input), expected);
}

TEST(SixteenBitConversion, DeviceMinimumRoundTripsToMinusFullScale)
{
    const auto floats = i16_to_f32(std::vector<std::int16_t>{-32768, 32767, 0});
    EXPECT_LT(floats[0], -1.0f);
    // Division by 32767 maps 32767 to exactly 1 and -32768 to just below -1, which the clamp turns
    // back into -32767.
    EXPECT_FLOAT_EQ(floats[0], -1.0000305f);
    EXPECT_EQ(floats[1], 1.0f);
    EXPECT_EQ(f32_to_i16(floats), (std::vector<std::int16_t>{-32767, 32767, 0}));
}

TEST(ConvertRecording, SkipsResamplingAtSixteenKilohertzAndKeepsEmptyBuffersEmpty)
{
    const std::vector<float> samples{0.5f, 0.25f, -0.5f};
    EXPECT_EQ(convert_recording(samples, 16000), (std::vector<std::int16_t>{16383, 8191, -16383}));
    // At 48 kHz three samples leave room for one output, and at 16 kHz the samples pass through
    // unresampled.
    EXPECT_EQ(convert_recording(samples, 48000), (std::vector<std::int16_t>{16383}));
    for (std::uint32_t rate : {8000u, 16000u, 44100u, 48000u})
        EXPECT_TRUE(convert_recording({}, rate).empty()) << rate;
}

TEST(ConvertRecording, FusedPassMatchesResamplingThenConvertingBitForBit)
{
    std::vector<float> noise(44100 + 17);
    std::uint32_t seed = 12345;
    for (auto& sample : noise) {
        seed = seed * 1664525u + 1013904223u;
        // The 24 high bits of the congruential seed, divided by 2^23 and shifted down by 1, give
        // noise in [-1, 1).
        sample = static_cast<float>(seed >> 8) / static_cast<float>(1u << 23) - 1.0f;
    }
    // An out-of-range sample and a NaN make the fused pass's clamping path match the separate
    // conversion as well.
    noise[100] = 3.0f;
    noise[200] = std::numeric_limits<float>::quiet_NaN();
    for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u})
        EXPECT_EQ(resample_to_i16(noise, rate), f32_to_i16(resample_linear(noise, rate))) << rate;
}
