#pragma once

#include "base/guarded.h"

#include <cstdint>
#include <span>
#include <vector>

// The recorder's numeric steps, kept free of any device so that they can be tested and measured
// on their own. Each follows a fixed order of single- and double-precision operations, so the
// same input gives the same samples bit for bit on every machine.
namespace tamberlyn {

// One output sample per frame of `channels` interleaved samples: the frame's sum (in order, single
// precision) divided by the channel count. A short last frame is still divided by the full count.
// A channel count of 0 counts as 1.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::size_t channels);

// Ten times the root mean square of the chunk, capped at 1.0 (NaN counts as the cap, so an empty
// chunk gives 1.0; callers pass none).
float chunk_level(std::span<const float> mono);

// A 16-bit device sample as a float: divided by 32767, so -32768 lands just below -1.
std::vector<float> i16_to_f32(std::span<const std::int16_t> samples);

// Linear interpolation from `rate` (samples per second, not 0) to 16000, without filtering; the
// last input sample is held for output positions beyond it. Gives floor(size / (rate / 16000.0))
// samples in double precision; none for an empty input.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t rate);

// Clamped to [-1, 1], scaled by 32767 and truncated toward zero; NaN gives 0.
std::vector<std::int16_t> f32_to_i16(std::span<const float> samples);

// resample_linear followed by f32_to_i16, fused into one pass: the same samples, bit for bit.
std::vector<std::int16_t> resample_to_i16(std::span<const float> samples, std::uint32_t rate);

// What one data callback does with a chunk: down-mix into `mono`, update the level (an empty chunk
// leaves it), and append to the buffer up to `max_samples`; the rest is dropped without notice.
// `mono` is the callback's own scratch space, reused for every chunk so that the audio thread does
// not allocate; a chunk of more frames than it holds is taken in pieces of its size, each setting
// the level in turn. 16-bit samples are divided by 32767 as `i16_to_f32` does, sample by sample.
// Nothing here allocates once the buffer's capacity covers `max_samples`. A channel count of 0
// counts as 1; an empty `mono` drops the chunk. The recorder calls it on the audio library's
// thread; it holds each cell's lock only for that cell's update.
void process_input_chunk(std::span<const float> interleaved, std::size_t channels, std::span<float> mono,
                         Guarded<std::vector<float>>& sample_buffer, Guarded<float>& input_level,
                         std::uint64_t max_samples);
void process_input_chunk(std::span<const std::int16_t> interleaved, std::size_t channels, std::span<float> mono,
                         Guarded<std::vector<float>>& sample_buffer, Guarded<float>& input_level,
                         std::uint64_t max_samples);

}
