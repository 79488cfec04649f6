#pragma once

#include "base/result.h"
#include "state/app.h"
#include "state/app_state.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tamberlyn {

// What the core's start-up produces, shared by the desktop program and the headless harness.
struct CoreStartup {
    std::filesystem::path config_folder;
    // The hotkey text of the loaded settings, bound to the setup hook (not re-read from the state).
    std::string hotkey;
    // Lives until the process ends; the shell keeps it as the managed state.
    std::unique_ptr<AppState> state;
};

// The choices for the whole process that both programs make first, before any thread starts: a
// write past the file size limit fails with "File too large" instead of ending the process.
void set_up_process();

// The first half of the core's start-up: resolves and creates the configuration folder, loads
// settings.json into `settings` (or the defaults, silently) and copies the hotkey text. The state
// is not made yet. Never fails.
CoreStartup load_core_settings(AppSettings& settings);

// The second half: probes for a GPU and creates AppState from the settings and the probe. Never
// fails; without a GPU the engine runs on the CPU.
void create_core_state(CoreStartup& startup, AppSettings settings);

// Both of the above, for a program that registers no desktop facilities in between.
CoreStartup start_core();

// The setup hook, run on the main thread once the shell has created the pill window: preloads
// the model, registers the hotkey, builds the tray and starts the foreground tracker. Fails with
// the tray's error or when the tracker thread cannot start (the program then ends); a model or
// hotkey that fails is only logged. The tracker keeps `app` for the rest of the process.
Status setup_app(App& app, const std::string& hotkey);

}
