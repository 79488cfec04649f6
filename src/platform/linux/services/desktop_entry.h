#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// Reading freedesktop.org .desktop files, as far as start at login needs them.
namespace tamberlyn::linux_services {

// The keys of the [Desktop Entry] group with their string values unescaped (\s, \n, \t, \r, \\).
// Other groups, comments and lines that are not key=value are skipped; of a key given twice the
// first value counts. Localised keys keep their suffix ("Name[de]").
using DesktopEntry = std::map<std::string, std::string, std::less<>>;
DesktopEntry parse_desktop_entry(std::string_view text);

// The program an Exec value runs: its first argument with the Exec quoting and "%%" undone. None
// for an empty value or an unterminated quote.
std::optional<std::string> exec_program(std::string_view exec);

}
