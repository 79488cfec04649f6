#pragma once

#include "main/app.h"
#include "main/app_state.h"
#include "base/result.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tamberlyn {

// What the first start-up steps produce, shared by the desktop program and the headless harness.
struct CoreStartup {
    std::filesystem::path config_folder;
    // The hotkey text of the loaded settings, bound to the setup hook (not re-read from the state).
    std::string hotkey;
    // Lives until the process ends; the shell keeps it as the managed state.
    std::unique_ptr<AppState> state;
};

// Start-up's first steps: resolves and creates the configuration folder, loads settings.json (or
// the defaults, silently) and copies the hotkey text. The state is not made yet.
CoreStartup load_core_settings(AppSettings& settings);

// Start-up's later steps: probes for a GPU and creates AppState from the settings and the probe.
void create_core_state(CoreStartup& startup, AppSettings settings);

// Both of the above, for a program that registers no desktop facilities in between.
CoreStartup start_core();

// The setup hook, run on the main thread once the shell has created the pill window.
Status setup_app(App& app, const std::string& hotkey);

}
