/*
 * Builds the "app-status" event from the given kind and message plus the recording duration and
 * output mode that AppState holds at send time.
 */
#include "state/app_status.h"

#include "base/json_writer.h"

namespace tamberlyn {

const char* status_kind_name(StatusKind kind)
{
    switch (kind) {
    case StatusKind::Idle: return "idle";
    case StatusKind::Recording: return "recording";
    case StatusKind::Transcribing: return "transcribing";
    case StatusKind::Error: return "error";
    }
    // Reached only for a value outside the four enumerators.
    return "idle";
}

void emit_app_status(App& app, StatusKind kind, std::string message)
{
    // Each field is copied under its own lock, so the two reads may come from different moments.
    auto output_mode = app.state.current_settings.get().outputMode;
    auto duration = app.state.recording_duration.get();

    JsonWriter json;
    json.begin_object()
        .key("state")
        .string(status_kind_name(kind))
        .key("message")
        .string(message)
        .key("recordingDuration")
        .f64(duration)
        .key("canAutoPaste")
        .boolean(true)
        .key("outputMode")
        .string(output_mode_name(output_mode))
        .end_object();
    // A status that cannot be sent is lost; the operation that reported it goes on.
    (void)app.shell.emit_event("app-status", json.text());
}

}
