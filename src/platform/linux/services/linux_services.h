#pragma once

#include "base/result.h"
#include "platform/services.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Linux desktop services that need no display server connection.
namespace tamberlyn::linux_services {

// The link text of /proc/self/exe, which ends in " (deleted)" once the running file is gone.
Result<std::filesystem::path> read_own_executable_link();

// Start at login through XDG autostart entries: on when an entry in force would start this
// program; enabling writes $XDG_CONFIG_HOME/autostart/tamberlyn.desktop for the running executable,
// found through `read_executable_link`.
std::unique_ptr<AutostartFacility> make_xdg_autostart(
    std::function<Result<std::filesystem::path>()> read_executable_link = read_own_executable_link);
// Starts the desktop's sound settings (gnome-control-center sound, else pavucontrol).
std::unique_ptr<SystemSettings> make_system_settings();

// The pieces of the autostart entry, for tests.
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the passwd entry's home
// when HOME is unset).
Result<std::filesystem::path> xdg_config_home();
Result<std::filesystem::path> xdg_autostart_entry_path();
// The running program's executable, from /proc/self/exe: when the file was removed or replaced
// since the start (an upgrade), the path without the kernel's " (deleted)" if a program is there
// again, else an error naming the path.
Result<std::filesystem::path> own_executable_path();
Result<std::filesystem::path> executable_from_link(const std::filesystem::path& link);
// One argument of an Exec line, double-quoted and escaped as the Desktop Entry specification asks.
Result<std::string> desktop_exec_quote(std::string_view argument);
// The whole entry that starts `executable` without arguments.
Result<std::string> xdg_autostart_entry_text(const std::filesystem::path& executable);

}
