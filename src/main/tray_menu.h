#pragma once

#include "base/result.h"
#include "desktop/shell.h"
#include "state/app.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

// Control, show pill, hide pill and quit, with separators.
std::vector<TrayMenuEntry> tray_menu_entries();

// Makes the tray icon with that menu; main thread only. Fails with the shell's reason. The menu
// handler keeps `app`, which must outlive the tray (the program's handle always does).
Status build_tray(App& app);

// Acts on the chosen menu entry; main thread only. Window operations that fail are ignored and
// an unknown id does nothing.
void tray_menu_handler(App& app, std::string_view id);

// "index.html#settings" or "index.html#settings?tab=<tab>", the tab inserted unchanged.
std::string control_window_url(const std::optional<std::string>& tab);
WindowOptions control_window_options(const std::optional<std::string>& tab);

// Focuses the control window if it is open (keeping its tab), else creates it on `tab`; main
// thread only. Failures are ignored: the window simply does not appear.
void open_control_window(App& app, const std::optional<std::string>& tab);
// The asynchronous command body: hands open_control_window to the main thread and returns at
// once, from any thread. `app` must outlive the hand-over.
void open_control(App& app, std::optional<std::string> tab);

}
