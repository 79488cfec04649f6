#include "audio/recorder.h"

#include "audio/sample_conversion.h"
#include "base/background_work.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tamberlyn {

namespace {

using namespace std::chrono_literals;

// What each device callback carries: the recorder's buffer and level cells, the limits, and the
// space each chunk is down-mixed into, made once before the stream starts.
struct InputCallbackState {
    std::shared_ptr<Guarded<std::vector<float>>> sample_buffer;
    std::shared_ptr<Guarded<float>> input_level;
    std::shared_ptr<std::atomic<std::uint64_t>> chunks_received;
    std::shared_ptr<Guarded<std::string>> stream_failure;
    std::size_t channels = 1;
    std::uint64_t max_samples = 0;
    std::vector<float> mono;
};

// The device hands over audio in blocks of this length, and closing it drops the block being
// filled: a stop loses up to one block of the recording's end. Audio libraries' own defaults on
// Linux are 64 to 85 ms; 10 ms keeps the loss below what a listener notices.
constexpr std::uint32_t BLOCKS_PER_SECOND = 100;

// A start answers within about a second, the questions about the device included, however the
// sound system behaves: a server or device that does not answer (a hung PulseAudio server, reached
// directly or through ALSA's PulseAudio plugin, whose own wait is half a minute) fails the start
// rather than holding the main thread. A stream that opens normally takes a few milliseconds, and
// it always gets MIN_OPEN_WAIT, however long the questions took.
constexpr auto START_BUDGET = 1000ms;
constexpr auto MIN_OPEN_WAIT = 250ms;
// Closing a stream takes milliseconds; one that takes longer is left to close on its own.
constexpr auto STOP_WAIT = 1000ms;

std::uint32_t block_frames(std::uint32_t sample_rate)
{
    return std::max<std::uint32_t>(sample_rate / BLOCKS_PER_SECOND, 1);
}

// The audio library calls these on its own thread. They down-mix into the state's own space and
// append within the capacity reserved when the recording started, so they neither allocate nor
// throw.
template <class Sample> void input_callback(InputCallbackState& state, std::span<const Sample> samples) noexcept
{
    if (samples.empty())
        return;
    process_input_chunk(samples, state.channels, state.mono, *state.sample_buffer, *state.input_level,
                        state.max_samples);
    state.chunks_received->fetch_add(1);
}

// Reported, and kept for the level thread, which tells the user, and for the log; the capture
// thread waits for the stop all the same, and the recording keeps what came before. A failed
// stream delivers nothing more, so its last level is no longer what the microphone hears.
void stream_error_callback(InputCallbackState& state, std::string_view text) noexcept
{
    std::fprintf(stderr, "Audio stream error: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    state.input_level->set(0.0f);
    try {
        state.stream_failure->with_lock([text](std::string& failure) {
            if (failure.empty())
                failure = text;
        });
    } catch (...) {
        // Out of memory: the failure still went to standard error.
    }
}

void set_stage(CaptureReport& report, CaptureStage stage)
{
    {
        std::lock_guard lock(report.mutex);
        report.stage = stage;
    }
    report.changed.notify_all();
}

std::optional<std::string> capture_thread_main(AudioInput& input, const InputConfig& config,
                                               InputCallbackState& callback_state,
                                               const std::atomic<bool>& stop_requested, CaptureReport& report)
{
    StreamRequest request;
    request.channels = config.channels;
    request.sample_rate = config.sample_rate;
    request.block_frames = block_frames(config.sample_rate);
    // The library hands the callback at most one block at a time.
    callback_state.mono.assign(request.block_frames, 0.0f);
    // The whole recording's room is taken before the stream starts, so the callback never grows
    // the buffer. Pages that no sample reaches are never touched: a short recording costs little.
    callback_state.sample_buffer->with_lock(
        [&](std::vector<float>& samples) { samples.reserve(static_cast<std::size_t>(callback_state.max_samples)); });

    StreamCallbacks callbacks;
    callbacks.on_error = [&callback_state](std::string_view text) { stream_error_callback(callback_state, text); };
    if (config.format == SampleFormat::I16) {
        request.format = StreamFormat::I16;
        callbacks.on_i16 = [&callback_state](std::span<const std::int16_t> samples) {
            input_callback(callback_state, samples);
        };
    } else {
        // Float for every other format: the library converts whatever the device delivers.
        request.format = StreamFormat::F32;
        callbacks.on_f32 = [&callback_state](std::span<const float> samples) {
            input_callback(callback_state, samples);
        };
    }

    auto stream = input.open_stream(request, std::move(callbacks));
    if (!stream)
        return "Failed to build stream: " + stream.error();
    // A stream that opened after its start gave up waiting is closed again unheard.
    if (stop_requested.load())
        return std::nullopt;
    set_stage(report, CaptureStage::Starting);
    if (Status started = stream.value()->start(); !started)
        return "Failed to start stream: " + started.error();
    set_stage(report, CaptureStage::Running);

    while (!stop_requested.load())
        std::this_thread::sleep_for(10ms);

    // Once the stream is destroyed, no callback runs any more and the buffer is ours alone.
    stream.value().reset();
    return std::nullopt;
}

void capture_thread(AudioInput& input, InputConfig config, InputCallbackState callback_state,
                    std::shared_ptr<std::atomic<bool>> stop_requested,
                    std::shared_ptr<std::atomic<bool>> capture_running, std::shared_ptr<CaptureReport> report)
{
    std::optional<std::string> error;
    try {
        error = capture_thread_main(input, config, callback_state, *stop_requested, *report);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unexpected failure";
    }
    bool left_behind = false;
    std::unique_ptr<BackgroundWork> work;
    {
        std::lock_guard lock(report->mutex);
        left_behind = report->abandoned;
        report->stage = error ? CaptureStage::Failed : CaptureStage::Ended;
        if (error)
            report->error = *error;
        work = std::move(report->work);
    }
    report->changed.notify_all();
    // The start that waited for this capture says why it failed; once it gave up, nobody else will.
    if (error && left_behind) {
        std::fprintf(stderr, "Audio capture thread error: %s\n", error->c_str());
        std::fflush(stderr);
    }
    capture_running->store(false);
}

// Lets a capture thread that does not answer go on alone: it is asked to stop, counts as ended,
// and no longer holds the harness's exit. `lock` holds the report's lock, the very hold under which
// the caller saw the time run out, and is released here: marked in the same hold, a capture that
// ends from then on finds itself left behind and says why on standard error, whereas one that
// ended between a released lock and the marking would have ended unheard, its real error lost.
void leave_behind(Recorder& recorder, std::unique_lock<std::mutex>& lock)
{
    recorder.stop_requested->store(true);
    recorder.capture->abandoned = true;
    std::unique_ptr<BackgroundWork> work = std::move(recorder.capture->work);
    lock.unlock();
    work.reset();
    recorder.capture_running->store(false);
}

// Waits until the capture's stream has started or failed; an error text unless it started. A
// started stream is one the audio library accepted; its audio may come later, or never.
std::optional<std::string> wait_until_started(Recorder& recorder, std::chrono::steady_clock::time_point deadline)
{
    CaptureReport& report = *recorder.capture;
    std::unique_lock lock(report.mutex);
    report.changed.wait_until(lock, deadline, [&] {
        return report.stage != CaptureStage::Opening && report.stage != CaptureStage::Starting;
    });
    switch (report.stage) {
    case CaptureStage::Running: return std::nullopt;
    case CaptureStage::Failed: return report.error;
    case CaptureStage::Ended: return "the capture ended before it began";
    case CaptureStage::Opening:
    case CaptureStage::Starting: break;
    }
    const char* step = report.stage == CaptureStage::Opening ? "Failed to build stream: " : "Failed to start stream: ";
    leave_behind(recorder, lock);
    return std::string(step) + "the input device did not answer in time";
}

}

Result<std::shared_ptr<Recorder>> recorder_start(AudioInput& input, std::uint32_t max_seconds)
{
    const auto began = std::chrono::steady_clock::now();
    auto recorder = std::make_shared<Recorder>();
    if (!input.has_default_device())
        return make_error("No input device available");
    auto config = input.default_config();
    if (!config)
        return make_error("No input config: " + config.error());

    recorder->device_sample_rate->set(config.value().sample_rate);
    InputCallbackState callback_state{
        recorder->sample_buffer,
        recorder->input_level,
        recorder->chunks_received,
        recorder->stream_failure,
        std::max<std::size_t>(config.value().channels, 1),
        static_cast<std::uint64_t>(max_seconds) * static_cast<std::uint64_t>(config.value().sample_rate),
        {},
    };

    // The work token is taken here, before the thread exists, so the harness cannot find the
    // process idle between this call and the thread's first instruction.
    recorder->capture->work = std::make_unique<BackgroundWork>();
    try {
        std::thread(capture_thread, std::ref(input), config.value(), std::move(callback_state),
                    recorder->stop_requested, recorder->capture_running, recorder->capture)
            .detach();
    } catch (const std::system_error& error) {
        // Out of threads: nothing was opened, so the recording simply does not start.
        recorder->capture->work.reset();
        return make_error(std::string("Failed to start the capture thread: ") + error.what());
    }
    const auto deadline = std::max(began + START_BUDGET, std::chrono::steady_clock::now() + MIN_OPEN_WAIT);
    if (auto failure = wait_until_started(*recorder, deadline))
        return make_error(*failure);
    return recorder;
}

std::vector<std::int16_t> recorder_stop(Recorder& recorder)
{
    recorder.stop_requested->store(true);
    CaptureReport& report = *recorder.capture;
    std::unique_lock lock(report.mutex);
    const bool ended = report.changed.wait_for(
        lock, STOP_WAIT, [&] { return report.stage == CaptureStage::Ended || report.stage == CaptureStage::Failed; });
    if (ended) {
        lock.unlock();
    } else {
        leave_behind(recorder, lock);
        std::fprintf(stderr,
                     "Audio capture thread error: the input device did not close in time; the recording "
                     "keeps what it had\n");
        std::fflush(stderr);
    }

    return recorder.sample_buffer->with_lock(
        [&](std::vector<float>& samples) { return convert_recording(samples, recorder.device_sample_rate->get()); });
}

float recorder_level(Recorder& recorder) { return recorder.input_level->get(); }

float recorder_level_since(Recorder& recorder, std::uint64_t& chunks_seen)
{
    const std::uint64_t received = recorder.chunks_received->load();
    if (received == std::exchange(chunks_seen, received))
        return 0.0f;
    return recorder.input_level->get();
}

std::string recorder_stream_failure(Recorder& recorder) { return recorder.stream_failure->get(); }

bool recorder_capture_running(Recorder& recorder) { return recorder.capture_running->load(); }

std::vector<std::int16_t> convert_recording(const std::vector<float>& samples, std::uint32_t rate)
{
    if (rate == TARGET_SAMPLE_RATE)
        return f32_to_i16(samples);
    return resample_to_i16(samples, rate);
}

}
