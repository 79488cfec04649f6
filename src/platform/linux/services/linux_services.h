#pragma once

#include "base/result.h"
#include "platform/services.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// Linux desktop services that need no display server connection.
namespace tamberlyn::linux_services {

// A per-user XDG autostart entry ($XDG_CONFIG_HOME/autostart/tamberlyn.desktop).
std::unique_ptr<AutostartFacility> make_xdg_autostart();
// Starts the desktop's sound settings (gnome-control-center sound, else pavucontrol).
std::unique_ptr<SystemSettings> make_system_settings();

// The pieces of the autostart entry, for tests.
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the passwd entry's home
// when HOME is unset).
Result<std::filesystem::path> xdg_config_home();
Result<std::filesystem::path> xdg_autostart_entry_path();
// The running program's executable, from /proc/self/exe.
Result<std::filesystem::path> own_executable_path();
// One argument of an Exec line, double-quoted and escaped as the Desktop Entry specification asks.
Result<std::string> desktop_exec_quote(std::string_view argument);
// The whole entry that starts `executable` without arguments.
Result<std::string> xdg_autostart_entry_text(const std::filesystem::path& executable);

}
