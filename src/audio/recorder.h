#pragma once

#include "audio/audio_input.h"
#include "base/guarded.h"
#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tamberlyn {

// Samples per second of what recorder_stop returns, the rate the speech engine takes.
inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

// One recording in progress. Each field is its own reference-counted cell, so the capture thread
// and the device callback keep the cells they use alive without holding the Recorder itself.
struct Recorder {
    // Mono samples at the device rate, nominally in [-1, 1]; appended by the device callback.
    std::shared_ptr<Guarded<std::vector<float>>> sample_buffer = std::make_shared<Guarded<std::vector<float>>>();
    // The last chunk's level, 0 to 1.
    std::shared_ptr<Guarded<float>> input_level = std::make_shared<Guarded<float>>(0.0f);
    // Samples per second of `sample_buffer`, set before the capture thread exists.
    std::shared_ptr<Guarded<std::uint32_t>> device_sample_rate = std::make_shared<Guarded<std::uint32_t>>(
        TARGET_SAMPLE_RATE);
    // True from creation, so nobody mistakes a capture that has not started yet for one that ended.
    // The capture thread clears it as its last act, once its stream is closed or failed to open.
    std::shared_ptr<std::atomic<bool>> capture_running = std::make_shared<std::atomic<bool>>(true);
    // Set by recorder_stop; the capture thread looks every 10 ms.
    std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
    // How many chunks with samples the device has handed on, so that a reader of the level can tell
    // a device that went quiet (or away) from one that goes on delivering.
    std::shared_ptr<std::atomic<std::uint64_t>> chunks_received = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The first failure the stream reported while it ran (its device or the sound server went
    // away); empty while there is none. Set by the error callback.
    std::shared_ptr<Guarded<std::string>> stream_failure = std::make_shared<Guarded<std::string>>();
};

// Opens nothing itself: finds the default input device and its format, then starts the capture
// thread, which opens a stream from `input` and closes it again before it ends. Fails with "No
// input device available", "No input config: <the input's text>" or "Failed to start the capture
// thread: <reason>". A stream that cannot be opened or started fails later, inside the capture
// thread, and only on standard error ("Audio capture thread error: Failed to build stream: ..."
// or "... Failed to start stream: ..."); capture_running then turns false and the recording stays
// empty. Samples beyond `max_seconds` are dropped without notice. The capture thread keeps its own
// references to the cells it uses and runs until recorder_stop; `input` must outlive it, which
// recorder_stop ensures by returning only once it has ended. Any thread may call.
Result<std::shared_ptr<Recorder>> recorder_start(AudioInput& input, std::uint32_t max_seconds);
// Asks the capture thread to stop, waits for it to end, then returns 16 kHz mono 16-bit samples;
// empty when the capture failed. Called once per recorder, from any thread.
std::vector<std::int16_t> recorder_stop(Recorder& recorder);
// The last chunk's level, 0 to 1; 0 before the first chunk and after a stream failure. Any thread.
float recorder_level(Recorder& recorder);
// The level of what arrived since the last call with the same `chunks_seen` (start it at 0): the
// last chunk's level, or 0 when no chunk arrived since. Updates `chunks_seen`. Any thread.
float recorder_level_since(Recorder& recorder, std::uint64_t& chunks_seen);
// The first failure the stream reported while it ran; empty when none. Any thread.
std::string recorder_stream_failure(Recorder& recorder);
// False once the capture thread has ended, whether stopped or failed. Any thread.
bool recorder_capture_running(Recorder& recorder);

// The 16 kHz 16-bit form of a buffer captured at `rate` samples per second (not 0): resampled
// unless already at 16 kHz, then clamped to [-1, 1] and scaled as f32_to_i16 does.
std::vector<std::int16_t> convert_recording(const std::vector<float>& samples, std::uint32_t rate);

}
