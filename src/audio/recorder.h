#pragma once

#include "audio/audio_input.h"
#include "base/guarded.h"
#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tamberlyn {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

// One recording in progress. Each field is its own reference-counted cell, so the capture thread
// and the device callback keep the cells they use alive without holding the Recorder itself.
struct Recorder {
    // Mono samples at the device rate, nominally in [-1, 1]; appended by the device callback.
    std::shared_ptr<Guarded<std::vector<float>>> sample_buffer = std::make_shared<Guarded<std::vector<float>>>();
    // The last chunk's level, 0 to 1.
    std::shared_ptr<Guarded<float>> input_level = std::make_shared<Guarded<float>>(0.0f);
    std::shared_ptr<Guarded<std::uint32_t>> device_sample_rate = std::make_shared<Guarded<std::uint32_t>>(
        TARGET_SAMPLE_RATE);
    // True from creation, so nobody mistakes a capture that has not started yet for one that ended.
    std::shared_ptr<std::atomic<bool>> capture_running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
};

// Opens nothing itself: finds the default input device and its format, then starts the capture
// thread, which opens a stream from `input` and closes it again before it ends. Fails with "No
// input device available" or "No input config: ..."; a stream that cannot be opened or started
// fails later, inside the capture thread, and only on standard error. `input` must outlive the
// capture thread: `recorder_stop` returns only once it has ended.
Result<std::shared_ptr<Recorder>> recorder_start(AudioInput& input, std::uint32_t max_seconds);
// Asks the capture thread to stop, waits for it to end, then returns 16 kHz mono 16-bit samples.
// Called once per recorder.
std::vector<std::int16_t> recorder_stop(Recorder& recorder);
float recorder_level(Recorder& recorder);
bool recorder_capture_running(Recorder& recorder);

// The 16 kHz 16-bit form of a buffer captured at `rate`: resampled unless already at 16 kHz.
std::vector<std::int16_t> convert_recording(const std::vector<float>& samples, std::uint32_t rate);

}
