#pragma once

#include "audio/audio_input.h"
#include "base/background_work.h"
#include "base/guarded.h"
#include "base/result.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tamberlyn {

// Samples per second of what recorder_stop returns, the rate the speech engine takes.
inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

// How far the capture thread got, shared between it, recorder_start and recorder_stop.
enum class CaptureStage {
    Opening,  // opening the stream
    Starting,  // the stream is open; starting it
    Running,  // the stream has started, until the stop request
    Failed,  // the stream could not be opened or started; `error` says why
    Ended,  // the capture thread has ended
};

// The capture thread's report to whoever waits for it, and the thread's count in BackgroundWork.
// A capture that does not answer in time is left behind: its waiter marks it `abandoned`, so that
// a failure it meets later goes to standard error, and drops `work`, so that the harness does not
// wait at exit for a thread stuck in a sound library.
struct CaptureReport {
    std::mutex mutex;
    std::condition_variable changed;
    CaptureStage stage = CaptureStage::Opening;
    std::string error;
    bool abandoned = false;
    std::unique_ptr<BackgroundWork> work;
};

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
    // The capture thread clears it as its last act, once its stream is closed or failed to open;
    // recorder_stop clears it when it leaves a capture that does not end behind.
    std::shared_ptr<std::atomic<bool>> capture_running = std::make_shared<std::atomic<bool>>(true);
    // Set by recorder_stop, or by recorder_start when it gives up; the capture thread looks every
    // 10 ms.
    std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
    // How far the capture thread got.
    std::shared_ptr<CaptureReport> capture = std::make_shared<CaptureReport>();
    // How many chunks with samples the device has handed on, so that a reader of the level can tell
    // a device that went quiet (or away) from one that goes on delivering.
    std::shared_ptr<std::atomic<std::uint64_t>> chunks_received = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The first failure the stream reported while it ran (its device or the sound server went
    // away); empty while there is none. Set by the error callback.
    std::shared_ptr<Guarded<std::string>> stream_failure = std::make_shared<Guarded<std::string>>();
};

// Finds the default input device and its format, starts the capture thread, which opens a stream
// from `input`, and waits until that stream has been opened and started: a recording is never
// reported started on a stream that would not open or start. It does not wait for the first audio:
// a device that starts and sends nothing records nothing. Fails with "No input device available",
// "No input config: <the input's text>", "Failed to build stream: <text>", "Failed to start stream:
// <text>" (the text being "the input device did not answer in time" when the stream neither opened
// nor failed within about a second of the call, counting the questions about the device) or "Failed
// to start the capture thread: <reason>". A capture thread that did not answer in time is asked to
// stop and left behind; it closes what it opened once its library lets it go. Samples beyond
// `max_seconds` are dropped without notice. The capture thread keeps its own references to the
// cells it uses and runs until recorder_stop; `input` must outlive it, and since a thread left
// behind may wait in the library for long, `input` should live as long as the process. Any thread
// may call.
Result<std::shared_ptr<Recorder>> recorder_start(AudioInput& input, std::uint32_t max_seconds);
// Asks the capture thread to stop, waits for it to end (about a second at most: a thread that has
// not ended by then is left behind, capture counts as ended, and the audio buffered so far is
// taken), then returns 16 kHz mono 16-bit samples; empty when the capture failed. Called once per
// recorder, from any thread.
std::vector<std::int16_t> recorder_stop(Recorder& recorder);
// The last chunk's level, 0 to 1; 0 before the first chunk and after a stream failure. Any thread.
float recorder_level(Recorder& recorder);
// The level of what arrived since the last call with the same `chunks_seen` (start it at 0): the
// last chunk's level, or 0 when no chunk arrived since. Updates `chunks_seen`. Any thread.
float recorder_level_since(Recorder& recorder, std::uint64_t& chunks_seen);
// The first failure the stream reported while it ran; empty when none. Any thread.
std::string recorder_stream_failure(Recorder& recorder);
// False once the capture thread has ended, whether stopped or failed, or was left behind. Any
// thread.
bool recorder_capture_running(Recorder& recorder);

// The 16 kHz 16-bit form of a buffer captured at `rate` samples per second (not 0): resampled
// unless already at 16 kHz, then clamped to [-1, 1] and scaled as f32_to_i16 does.
std::vector<std::int16_t> convert_recording(const std::vector<float>& samples, std::uint32_t rate);

}
