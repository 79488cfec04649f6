#include "main/tray_menu.h"

// Interim until the tray menu lands.
namespace tamberlyn {

std::vector<TrayMenuEntry> tray_menu_entries() { return {}; }
Status build_tray(App&) { return Status::success(); }
void tray_menu_handler(App&, std::string_view) { }
std::string control_window_url(const std::optional<std::string>&) { return "index.html#settings"; }
WindowOptions control_window_options(const std::optional<std::string>&) { return {}; }
void open_control_window(App&, const std::optional<std::string>&) { }
void open_control(App&, std::optional<std::string>) { }

}
