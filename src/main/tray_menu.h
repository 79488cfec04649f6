#pragma once

#include "main/app.h"
#include "base/result.h"
#include "platform/shell.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

std::vector<TrayMenuEntry> tray_menu_entries();
Status build_tray(App& app);
void tray_menu_handler(App& app, std::string_view id);

// "index.html#settings" or "index.html#settings?tab=<tab>", the tab inserted unchanged.
std::string control_window_url(const std::optional<std::string>& tab);
WindowOptions control_window_options(const std::optional<std::string>& tab);
void open_control_window(App& app, const std::optional<std::string>& tab);
// The asynchronous command body: hands the work to the main thread and returns at once.
void open_control(App& app, std::optional<std::string> tab);

}
