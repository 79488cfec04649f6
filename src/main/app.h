#pragma once

#include "main/app_state.h"
#include "platform/services.h"
#include "platform/shell.h"

namespace tamberlyn {

// The application handle: the shared state and every desktop service, chosen once at start-up
// (platform/linux for the desktop program, platform/headless for the test harness).
struct App {
    AppState& state;
    Shell& shell;
    HotkeyFacility& hotkeys;
    AutostartFacility& autostart;
    Clipboard& clipboard;
    KeySynthesizer& keys;
    ForegroundWindows& foreground;
    SystemSettings& system_settings;
};

}
