#include "pipeline/recording.h"

#include "audio/recorder.h"
#include "base/background_work.h"
#include "base/json_writer.h"
#include "pipeline/transcription_worker.h"
#include "state/app_log.h"
#include "state/app_status.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace tamberlyn {

namespace {

constexpr auto LEVEL_INTERVAL = std::chrono::milliseconds(80);

// What the pill says when the stream stops during a recording: the microphone was unplugged, a
// headset went, or the sound server ended. The recording goes on until the user stops it, and the
// stop transcribes what came before.
constexpr const char* INPUT_LOST_MESSAGE = "The microphone went away; what it heard before is kept.";

void emit_recording_status(App& app, RecordingStatus status)
{
    // A lost event does not change the recording.
    (void)app.shell.emit_event("recording-status", recording_status_serialize(status));
}

// Said on the main thread, where recordings start and stop, and only while this recording is still
// the one running: a stop that came first has already said "Transcribing audio...", which a
// "recording" status after it would contradict on the pill.
void tell_input_lost(App app, std::shared_ptr<Recorder> recorder)
{
    (void)app.shell.run_on_main_thread([app, recorder = std::move(recorder)]() mutable {
        if (app.state.recorder.get() == recorder)
            emit_app_status(app, StatusKind::Recording, INPUT_LOST_MESSAGE);
    });
}

}

std::string recording_status_serialize(const RecordingStatus& status)
{
    JsonWriter json;
    json.begin_object()
        .key("isRecording")
        .boolean(status.isRecording)
        .key("duration")
        .f64(status.duration)
        .end_object();
    return json.take();
}

// The meter shows what arrived since the last tick: 0 when nothing did, so that a device that went
// away, a server that died or stalls, shows as silence rather than as its last level held. A
// stream that failed is told to the user once, within a tick of its failure.
void audio_level_loop(App app, std::shared_ptr<Recorder> recorder)
{
    std::uint64_t chunks_seen = 0;
    bool loss_told = false;
    while (recorder_capture_running(*recorder)) {
        std::this_thread::sleep_for(LEVEL_INTERVAL);
        if (!loss_told && !recorder_stream_failure(*recorder).empty()) {
            loss_told = true;
            tell_input_lost(app, recorder);
        }
        (void)app.shell.emit_event("audio-level", json_f32(recorder_level_since(*recorder, chunks_seen)));
    }
    (void)app.shell.emit_event("audio-level", json_f32(0.0f));
}

Status start_recording(App& app)
{
    if (app.state.is_transcribing.get())
        return make_error("Transcription is still in progress.");
    if (app.state.is_recording.get())
        return Status::success();

    auto started = recorder_start(app.audio_input, MAX_RECORDING_SECONDS);
    if (!started)
        return make_error(started.error());
    std::shared_ptr<Recorder> recorder = std::move(started).value();

    app.state.recorder.set(recorder);
    app.state.is_recording.set(true);
    app.state.recording_start.set(std::chrono::steady_clock::now());
    app.state.recording_duration.set(0.0);

    try {
        auto work = std::make_unique<BackgroundWork>();
        std::thread([app, recorder, work = std::move(work)]() mutable {
            try {
                audio_level_loop(app, std::move(recorder));
            } catch (...) {
                // Nothing may leave a detached thread; the meter simply stops.
            }
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads: the recording goes on without a level meter.
    }

    append_log("app", "Recording started");
    emit_recording_status(app, RecordingStatus{true, 0.0});
    emit_app_status(app, StatusKind::Recording, "Recording started.");
    return Status::success();
}

Status stop_recording(App& app)
{
    if (!app.state.is_recording.get())
        return Status::success();
    app.state.is_recording.set(false);

    const auto started = app.state.recording_start.take();
    double duration = 0.0;
    if (started)
        duration = elapsed_seconds(std::chrono::steady_clock::now() - *started);
    app.state.recording_duration.set(duration);

    auto recorder = app.state.recorder.take();
    if (!recorder)
        return make_error("Recording handle was missing.");
    auto samples = recorder_stop(*recorder);
    // The recorder sits below the logs and only keeps what ended its stream; every recording ends
    // here, so this is where it is written.
    if (const std::string failure = recorder_stream_failure(*recorder); !failure.empty())
        append_log("app", "Audio input stopped during the recording: " + failure);
    recorder.reset();

    emit_recording_status(app, RecordingStatus{false, duration});

    if (duration < MIN_TRANSCRIBE_SECONDS) {
        emit_app_status(app, StatusKind::Idle, "Recording was too short to transcribe.");
        return Status::success();
    }

    app.state.pending_audio.set(std::move(samples));
    app.state.is_transcribing.set(true);
    emit_app_status(app, StatusKind::Transcribing, "Transcribing audio...");
    start_transcription_thread(app);
    return Status::success();
}

Status start_recording_command(App app) { return start_recording(app); }

Status stop_recording_command(App app) { return stop_recording(app); }

}
