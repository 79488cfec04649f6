/*
 * Runs one transcription on a worker thread. run_transcription takes the pending samples, finds
 * and loads the model, transcribes, and hands non-empty text to delivery, returning either an
 * outcome or an error string. transcription_worker wraps that in catch-all handlers, clears
 * is_transcribing, and then reports through report_failure or report_success, which log, emit
 * events and set the app status. Every outside step goes through a TranscriptionServices value, so
 * it can be swapped. start_transcription_thread launches the worker detached; if no thread starts,
 * it ends the run itself so the flag is not left set.
 */
#include "pipeline/transcription_worker.h"

#include "base/background_work.h"
#include "base/clock.h"
#include "base/json_writer.h"
#include "pipeline/delivery.h"
#include "state/app_log.h"
#include "state/app_status.h"
#include "state/history.h"
#include "whisper/engine.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

namespace tamberlyn {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, the remainder dropped.
std::string millis_since(Clock::time_point start)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void emit(App& app, std::string_view name, std::string_view payload)
{
    // An event that cannot be sent is lost; the run goes on.
    (void)app.shell.emit_event(name, payload);
}

// Empty text means no speech was found. duration is the transcription time in seconds, not the
// recording length, which report_success reads from the state.
struct RunOutcome {
    std::string message;  // the status message of a successful run
    std::string text;
    double duration = 0.0;
};

// Everything from taking the audio to delivering the text: the run's outcome, or the reason it
// failed. Reporting the outcome is the caller's.
Result<RunOutcome> run_transcription(App& app, const TranscriptionServices& services, Clock::time_point started)
{
    // Taking the samples empties the shared slot, so a later run cannot transcribe the same audio
    // again.
    auto samples = app.state.pending_audio.take();
    if (!samples || samples->empty())
        return make_error("No audio recorded.");
    append_log("perf",
               "[perf] " + std::to_string(samples->size()) + " samples acquired in " + millis_since(started) + "ms");

    // One snapshot of the settings serves the whole run: model, language, output mode and
    // clipboard restore. A change made during the run applies only to the next one.
    const AppSettings settings = app.state.current_settings.get();
    const auto resource_dir = app.state.resource_dir.get();

    const auto model_path = services.find_model_file(settings.model, resource_dir);
    if (!model_path)
        return make_error("Model '" + settings.model + "' not found. Download it from Settings > Models.");

    const auto load_started = Clock::now();
    if (auto loaded = services.ensure_model_loaded(app.state.engine, *model_path); !loaded)
        return make_error(loaded.error());
    const auto load_backend = services.backend_name(app.state.engine);
    append_log("perf", "[perf] model load (" + load_backend + "): " + millis_since(load_started) + "ms");

    const auto transcribe_started = Clock::now();
    auto text = services.transcribe_samples(app.state.engine, *samples, settings.language);
    if (!text)
        return make_error(text.error());
    // The backend is read again after transcribing, so the log names whatever the engine reports
    // at that point.
    const auto transcribe_backend = services.backend_name(app.state.engine);
    const auto transcribe_elapsed = Clock::now() - transcribe_started;
    RunOutcome outcome;
    outcome.duration = elapsed_seconds(transcribe_elapsed);
    append_log("perf",
               "[perf] transcribe (" + transcribe_backend + "): "
                   + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(transcribe_elapsed).count())
                   + "ms");
    outcome.text = std::move(text).value();
    // The audio is freed before delivery, which can block for about half a second.
    samples.reset();

    // Nothing is pasted or copied here, and report_success writes no history entry for empty text.
    if (outcome.text.empty()) {
        outcome.message = "No speech detected.";
        return outcome;
    }

    const auto inject_started = Clock::now();
    // The delivery message becomes the idle status, for example "Transcription pasted.". A
    // delivery failure fails the whole run, so no history entry is written even though the text
    // was transcribed.
    auto delivered = services.deliver_text(app, outcome.text, settings.outputMode, settings.restoreClipboard);
    if (!delivered)
        return make_error(delivered.error());
    append_log("perf", "[perf] inject: " + millis_since(inject_started) + "ms");
    outcome.message = std::move(delivered).value();
    return outcome;
}

void report_failure(App& app, const std::string& error)
{
    append_log("app", "Transcription error: " + error);
    emit(app, "transcription-error", json_string(error));
    emit_app_status(app, StatusKind::Error, error);
}

void report_success(App& app, const RunOutcome& outcome, Clock::time_point started)
{
    append_log("perf", "[perf] total pipeline: " + millis_since(started) + "ms");
    const double timestamp = unix_seconds_now();
    // This is set by stop_recording before the worker starts. The history entry keeps both this
    // and the transcription time, and shares one timestamp with the event.
    const double recording_duration = app.state.recording_duration.get();
    if (!outcome.text.empty()) {
        append_history_entry(
            HistoryEntry{outcome.text, timestamp, outcome.duration, recording_duration, count_words(outcome.text)});
    }
    // This is sent even for empty text, so the page also hears about runs that found no speech.
    emit(app, "transcription-result",
         transcription_result_serialize(TranscriptionResult{outcome.text, timestamp, outcome.duration}));
    emit_app_status(app, StatusKind::Idle, outcome.message);
}

}

TranscriptionServices TranscriptionServices::real()
{
    // These are positional: the order must match the field order of TranscriptionServices.
    return TranscriptionServices{
        ::tamberlyn::find_model_file, ::tamberlyn::ensure_model_loaded, ::tamberlyn::transcribe_samples,
        ::tamberlyn::backend_name,    ::tamberlyn::deliver_text,
    };
}

std::string transcription_result_serialize(const TranscriptionResult& result)
{
    JsonWriter json;
    json.begin_object()
        .key("text")
        .string(result.text)
        .key("timestamp")
        .f64(result.timestamp)
        .key("duration")
        .f64(result.duration)
        .end_object();
    return json.take();
}

void transcription_worker(App app, const TranscriptionServices& services)
{
    // This starts the "total pipeline" time, so it includes taking the samples as well as loading,
    // transcribing and delivering.
    const auto started = Clock::now();
    emit(app, "transcription-progress", R"({"status":"transcribing"})");

    // Each branch below fills this optional, so it is always engaged when the reports dereference
    // it.
    std::optional<Result<RunOutcome>> outcome;
    try {
        outcome.emplace(run_transcription(app, services, started));
    } catch (const std::exception& e) {
        // A thrown exception becomes an ordinary failure whose message carries what() after the
        // prefix.
        outcome.emplace(make_error(std::string("Transcription failed unexpectedly: ") + e.what()));
    } catch (...) {
        outcome.emplace(make_error("Transcription failed unexpectedly."));
    }

    // Before any report, so the page may start the next recording as soon as it hears the outcome.
    app.state.is_transcribing.set(false);

    try {
        if (!outcome->ok())
            report_failure(app, outcome->error());
        else
            report_success(app, outcome->value(), started);
    } catch (...) {
        // Reporting is best effort; nothing may leave the thread.
    }
    // The samples and the decoding state are gone by now; once the outcome is out, give back the
    // memory they held.
    outcome.reset();
    release_freed_memory();
}

void start_transcription_thread(App app)
{
    // This is created before the thread. If the launch throws, it is destroyed here and never
    // counts work that no thread will do.
    auto work = std::make_unique<BackgroundWork>();
    try {
        // The lambda holds its own copy of app and runs with the default real services.
        std::thread([app, work = std::move(work)]() mutable { transcription_worker(app); }).detach();
    } catch (const std::system_error& error) {
        // Without a worker nobody would ever clear the flag: end the run here, as a failure.
        (void)app.state.pending_audio.take();
        // This follows the worker's order: the flag is cleared first, then the failure is
        // reported.
        app.state.is_transcribing.set(false);
        report_failure(app, std::string("Failed to start the transcription: ") + error.what());
    }
}

}
