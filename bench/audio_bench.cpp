// Stopping a recording resamples and converts the whole buffer on the main thread; the longest
// recording (120 s at 48 kHz) should take well under 10 ms. Also the device callback's work on
// one 10 ms stereo chunk.
//   ./build/bench/audio_bench
#include "audio/recorder.h"
#include "audio/sample_conversion.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace tamberlyn;

namespace {

std::vector<float> tone(std::size_t count, double rate)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
    return samples;
}

void resample_and_convert_120s(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto samples = tone(std::size_t(120) * rate, rate);
    for (auto _ : state) {
        auto converted = convert_recording(samples, rate);
        benchmark::DoNotOptimize(converted.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(resample_and_convert_120s)->Arg(48000)->Arg(44100)->Arg(16000)->Unit(benchmark::kMillisecond);

void device_callback_10ms_stereo(benchmark::State& state)
{
    const auto chunk = tone(2 * 480, 48000);
    Guarded<std::vector<float>> buffer;
    buffer.with_lock([](std::vector<float>& samples) { samples.reserve(120 * 48000); });
    Guarded<float> level(0.0f);
    std::vector<float> mono(480);
    for (auto _ : state) {
        process_input_chunk(chunk, 2, mono, buffer, level, 120 * 48000);
        buffer.with_lock([](std::vector<float>& samples) {
            if (samples.size() >= 120 * 48000)
                samples.clear();
        });
    }
}
BENCHMARK(device_callback_10ms_stereo)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
