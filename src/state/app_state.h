#pragma once

#include "base/guarded.h"
#include "base/native_window.h"
#include "state/app_settings.h"
#include "state/engine_state.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace tamberlyn {

struct Recorder;

// The one shared state object. Start-up makes it and it is never destroyed: the process ends with
// detached threads still reading it. Each field has its own lock, taken only to copy, store or
// take that field, so any thread may use it.
struct AppState {
    AppState(AppSettings settings, bool gpu_at_start)
        : current_settings(std::move(settings))
        , engine(gpu_at_start)
    {
    }

    Guarded<std::optional<std::vector<std::int16_t>>> pending_audio;
    Guarded<std::shared_ptr<Recorder>> recorder;  // shared with the level thread while it runs
    Guarded<double> recording_duration{0.0};
    Guarded<AppSettings> current_settings;
    Guarded<std::optional<std::chrono::steady_clock::time_point>> recording_start;
    EngineState engine;
    Guarded<std::optional<std::filesystem::path>> resource_dir;
    Guarded<bool> is_recording{false};
    Guarded<bool> is_transcribing{false};
    Guarded<bool> is_downloading{false};
};

// The pill's own window (written once by the setup hook) and the last foreground window other
// than the pill (written by the foreground tracker, read by text delivery).
extern std::atomic<NativeWindow> PILL_HWND;
extern std::atomic<NativeWindow> LAST_FOREGROUND_HWND;

}
