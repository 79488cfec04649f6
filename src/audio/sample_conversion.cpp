#include "audio/sample_conversion.h"

#include "audio/recorder.h"

#include <algorithm>
#include <cmath>

namespace tamberlyn {

namespace {

inline float sample_as_float(float sample) { return sample; }

inline float sample_as_float(std::int16_t sample) { return static_cast<float>(sample) / 32767.0f; }

// Down-mixes whole and partial frames into `mono`, which must hold ceil(size / channels) samples;
// returns how many it wrote.
template <class Sample> std::size_t downmix_into(std::span<const Sample> interleaved, std::size_t channels, float* mono)
{
    const auto divisor = static_cast<float>(channels);
    std::size_t written = 0;
    for (std::size_t start = 0; start < interleaved.size(); start += channels) {
        const std::size_t end = std::min(start + channels, interleaved.size());
        float sum = 0.0f;
        for (std::size_t i = start; i < end; ++i)
            sum += sample_as_float(interleaved[i]);
        mono[written++] = sum / divisor;
    }
    return written;
}

}

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels)
{
    channels = std::max<std::size_t>(channels, 1);
    std::vector<float> mono((interleaved.size() + channels - 1) / channels);
    downmix_into(interleaved, channels, mono.data());
    return mono;
}

float chunk_level(std::span<const float> mono)
{
    float sum_of_squares = 0.0f;
    for (float sample : mono)
        sum_of_squares += sample * sample;
    const float rms = std::sqrt(sum_of_squares / static_cast<float>(mono.size()));
    const float level = rms * 10.0f;
    // A NaN (from a NaN sample) pins the meter at full scale rather than poisoning it.
    return std::isnan(level) ? 1.0f : std::min(level, 1.0f);
}

std::vector<float> i16_to_f32(std::span<const std::int16_t> samples)
{
    std::vector<float> out;
    out.reserve(samples.size());
    for (auto sample : samples)
        out.push_back(sample_as_float(sample));
    return out;
}

namespace {

inline double resample_step(std::uint32_t rate)
{
    return static_cast<double>(rate) / static_cast<double>(TARGET_SAMPLE_RATE);
}

inline std::size_t resampled_length(std::size_t input_length, double step)
{
    const double length = std::floor(static_cast<double>(input_length) / step);
    return length > 0.0 ? static_cast<std::size_t>(length) : 0;
}

inline std::int16_t to_i16(float sample)
{
    // Written without branches so the compiler can convert several samples at once: NaN fails
    // the self-comparison and becomes 0; the product is whole-number safe, and the conversion
    // truncates toward zero.
    const float clamped = std::min(std::max(sample, -1.0f), 1.0f);
    const float scaled = sample == sample ? clamped * 32767.0f : 0.0f;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(scaled));
}

// Linear resampling: output i sits at position i × step (double precision) with its fraction in
// single precision; positions on or past the last input sample hold it. `emit` receives each
// output sample in order.
template <class Emit>
inline void resample_each(std::span<const float> samples, double step, std::size_t count, Emit&& emit)
{
    // Signed 64-bit indices: converting them to and from double is one instruction each, where
    // unsigned ones take a branchy sequence on x86-64. Recordings are far below 2^63 samples.
    const auto size = static_cast<std::int64_t>(samples.size());
    const auto total = static_cast<std::int64_t>(count);
    const float* in = samples.data();
    for (std::int64_t i = 0; i < total; ++i) {
        const double position = static_cast<double>(i) * step;
        // The position is never negative, so truncation is the floor.
        const auto k = static_cast<std::int64_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(k));
        if (k + 1 < size) [[likely]]
            emit(static_cast<std::size_t>(i), in[k] * (1.0f - fraction) + in[k + 1] * fraction);
        else
            emit(static_cast<std::size_t>(i), in[std::min(k, size - 1)]);
    }
}

}

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t rate)
{
    if (samples.empty())
        return {};
    const double step = resample_step(rate);
    std::vector<float> out(resampled_length(samples.size(), step));
    resample_each(samples, step, out.size(), [&out](std::size_t i, float value) { out[i] = value; });
    return out;
}

std::vector<std::int16_t> f32_to_i16(std::span<const float> samples)
{
    std::vector<std::int16_t> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = to_i16(samples[i]);
    return out;
}

std::vector<std::int16_t> resample_to_i16(std::span<const float> samples, std::uint32_t rate)
{
    // The same two steps as resample_linear then f32_to_i16, in one pass without the float copy.
    if (samples.empty())
        return {};
    const double step = resample_step(rate);
    std::vector<std::int16_t> out(resampled_length(samples.size(), step));
    resample_each(samples, step, out.size(), [&out](std::size_t i, float value) { out[i] = to_i16(value); });
    return out;
}

namespace {

template <class Sample>
void process_chunk(std::span<const Sample> interleaved, std::size_t channels, std::span<float> mono,
                   Guarded<std::vector<float>>& sample_buffer, Guarded<float>& input_level, std::uint64_t max_samples)
{
    channels = std::max<std::size_t>(channels, 1);
    if (mono.empty())
        return;
    const std::size_t piece = mono.size() * channels;
    for (std::size_t start = 0; start < interleaved.size(); start += piece) {
        const auto part = interleaved.subspan(start, std::min(piece, interleaved.size() - start));
        const auto frames = mono.first(downmix_into(part, channels, mono.data()));
        input_level.set(chunk_level(frames));
        sample_buffer.with_lock([&](std::vector<float>& buffer) {
            if (buffer.size() >= max_samples)
                return;
            const auto room = max_samples - buffer.size();
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(room, frames.size()));
            buffer.insert(buffer.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(take));
        });
    }
}

}

void process_input_chunk(std::span<const float> interleaved, std::size_t channels, std::span<float> mono,
                         Guarded<std::vector<float>>& sample_buffer, Guarded<float>& input_level,
                         std::uint64_t max_samples)
{
    process_chunk(interleaved, channels, mono, sample_buffer, input_level, max_samples);
}

void process_input_chunk(std::span<const std::int16_t> interleaved, std::size_t channels, std::span<float> mono,
                         Guarded<std::vector<float>>& sample_buffer, Guarded<float>& input_level,
                         std::uint64_t max_samples)
{
    process_chunk(interleaved, channels, mono, sample_buffer, input_level, max_samples);
}

}
