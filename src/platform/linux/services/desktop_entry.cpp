#include "platform/linux/services/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <string>

namespace tamberlyn::linux_services {

namespace {

constexpr const char* AUTOSTART_ENABLED_KEY = "X-GNOME-Autostart-enabled";

// The program that GLib runs for an Exec value: its first argument in GLib's own shell quoting,
// with "%%" undone as GLib does when it expands the field codes at launch, found on PATH.
std::optional<std::filesystem::path> program_of(const char* exec)
{
    g_auto(GStrv) argv = nullptr;
    if (!exec || !g_shell_parse_argv(exec, nullptr, &argv, nullptr) || !argv[0])
        return std::nullopt;
    std::string program = argv[0];
    for (auto at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1))
        program.erase(at, 1);
    g_autofree char* found = g_find_program_in_path(program.c_str());
    if (!found)
        return std::nullopt;
    return std::filesystem::path(found);
}

bool switched_off(GDesktopAppInfo* info)
{
    return g_desktop_app_info_has_key(info, AUTOSTART_ENABLED_KEY)
        && !g_desktop_app_info_get_boolean(info, AUTOSTART_ENABLED_KEY);
}

}

EntryReading read_desktop_entry(std::string_view bytes, std::string_view marker_key)
{
    EntryReading reading;
    g_autoptr(GKeyFile) key_file = g_key_file_new();
    if (!g_key_file_load_from_data(key_file, bytes.data(), bytes.size(), G_KEY_FILE_NONE, nullptr))
        return reading;
    reading.has_marker_key = g_key_file_has_key(key_file, G_KEY_FILE_DESKTOP_GROUP, std::string(marker_key).c_str(),
                                                nullptr);
    // A value that is not a boolean reads as false, as it does for the session.
    reading.hidden = g_key_file_get_boolean(key_file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);

    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_keyfile(key_file);
    reading.loads = info != nullptr;
    if (!info || g_desktop_app_info_get_is_hidden(info) || switched_off(info)
        || !g_desktop_app_info_get_show_in(info, nullptr))
        return reading;
    reading.starts_at_login = true;
    g_autofree char* exec = g_desktop_app_info_get_string(info, G_KEY_FILE_DESKTOP_KEY_EXEC);
    reading.program = program_of(exec);
    return reading;
}

}
