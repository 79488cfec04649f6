#pragma once

#include "base/result.h"
#include "desktop/services.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Linux desktop services that need no display server connection. They keep no state between
// calls (the environment and the files are read each time), so any thread may call them. The
// factories return a new object that the caller owns; neither returns null.
namespace tamberlyn::linux_services {

// The link text of /proc/self/exe, which ends in " (deleted)" once the running file is gone.
// Fails with "could not find the program's own executable: <reason>".
Result<std::filesystem::path> read_own_executable_link();

// Start at login through XDG autostart entries: on when an entry in force would start this
// program, judged as GLib's desktop-entry loader reads it; enabling writes
// $XDG_CONFIG_HOME/autostart/tamberlyn.desktop (in place of a link there, never through it) for the
// running executable, found through `read_executable_link`, which the facility keeps and calls on
// every check. Failures name the file: "could not read <path>", "could not create <folder>:
// <reason>", "could not write <path>: <reason>", "could not remove <path>: <reason>", "<path>
// starts the program at login and was not made by it; ...", "<path> was not made by the program and
// the desktop cannot load it, ...", "<executable> cannot start at login: <why>" for an entry the
// desktop would not run, or the texts of the functions below.
std::unique_ptr<AutostartFacility>
make_xdg_autostart(std::function<Result<std::filesystem::path>()> read_executable_link = read_own_executable_link);
// Starts the desktop's sound settings (gnome-control-center sound, else pavucontrol), found on
// PATH, with standard input from /dev/null; a detached thread reaps the child.
std::unique_ptr<SystemSettings> make_system_settings();

// The pieces of the autostart entry, for tests.
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the passwd entry's home
// when HOME is unset). Fails with "could not find the configuration folder: neither
// XDG_CONFIG_HOME nor HOME is set".
Result<std::filesystem::path> xdg_config_home();
// <xdg_config_home>/autostart/tamberlyn.desktop; fails as xdg_config_home does.
Result<std::filesystem::path> xdg_autostart_entry_path();
// The running program's executable, from /proc/self/exe: when the file was removed or replaced
// since the start (an upgrade), the path without the kernel's " (deleted)" if a program is there
// again, else an error naming the path.
Result<std::filesystem::path> own_executable_path();
// The executable a link text of /proc/self/exe names: the text itself when that path exists.
// Fails with "the program's executable <path> is missing", or "... was removed while it was
// running; start the program again from where it is now installed" when the " (deleted)" path
// holds no executable file.
Result<std::filesystem::path> executable_from_link(const std::filesystem::path& link);
// One argument of an Exec line, double-quoted and escaped as the Desktop Entry specification asks.
// Fails for a line break or NUL, which an entry cannot hold: "the executable's path cannot stand
// in an autostart entry: it holds a line break or NUL".
Result<std::string> desktop_exec_quote(std::string_view argument);
// The whole entry that starts `executable` without arguments; fails as desktop_exec_quote does.
Result<std::string> xdg_autostart_entry_text(const std::filesystem::path& executable);

}
