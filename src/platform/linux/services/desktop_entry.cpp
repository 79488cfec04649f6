#include "platform/linux/services/desktop_entry.h"

#include "platform/linux/services/command_program.h"

#include <gio/gdesktopappinfo.h>
#include <string>
#include <vector>

namespace tamberlyn::linux_services {

namespace {

constexpr const char* AUTOSTART_ENABLED_KEY = "X-GNOME-Autostart-enabled";

// The Exec line as GLib expands it for a launch without files, which is what the session makes:
// "%%" gives "%", %i the icon option, %c the name and %k the entry's location, each quoted for the
// shell, and every other code nothing. The location is not known here: a stand-in path takes its
// place, which like the real one is neither an option nor an assignment.
std::string expanded_exec(std::string_view exec, GKeyFile* key_file)
{
    auto quoted_value = [&](const char* key) -> std::string {
        g_autofree char* value = g_key_file_get_locale_string(key_file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr,
                                                              nullptr);
        if (!value)
            return {};
        g_autofree char* quoted = g_shell_quote(value);
        return quoted;
    };
    std::string expanded;
    for (std::size_t at = 0; at < exec.size(); ++at) {
        if (exec[at] != '%' || at + 1 == exec.size()) {
            expanded += exec[at];
            continue;
        }
        switch (exec[++at]) {
        case '%': expanded += '%'; break;
        case 'i':
            if (std::string icon = quoted_value(G_KEY_FILE_DESKTOP_KEY_ICON); !icon.empty())
                expanded += "--icon " + icon;
            break;
        case 'c': expanded += quoted_value(G_KEY_FILE_DESKTOP_KEY_NAME); break;
        case 'k': expanded += "/autostart-entry.desktop"; break;
        default: break;
        }
    }
    return expanded;
}

// The program that the session starts for an Exec value: its words as GLib splits the expanded
// line, and the program they run, also through env.
std::optional<std::filesystem::path> program_of(const char* exec, GKeyFile* key_file)
{
    if (!exec)
        return std::nullopt;
    g_auto(GStrv) argv = nullptr;
    if (!g_shell_parse_argv(expanded_exec(exec, key_file).c_str(), nullptr, &argv, nullptr))
        return std::nullopt;
    return program_of_command(std::vector<std::string>(argv, argv + g_strv_length(argv)));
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
    reading.program = program_of(exec, key_file);
    return reading;
}

}
