#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Autostart entries read as the desktop session reads them: by GLib's key-file reader and its
// desktop-entry loader, which the GNOME session uses. Any thread may call.
namespace tamberlyn::linux_services {

struct EntryReading {
    // The main group holds the key asked for, whatever its value.
    bool has_marker_key = false;
    // Hidden reads as true.
    bool hidden = false;
    // GLib loads the entry as an application: a key file of type Application whose TryExec and
    // program are found. Only such an entry takes the place, for the session, of one of the same
    // name further down the folders, whether it starts or not.
    bool loads = false;
    // The session would run the entry at login: GLib loads it as an application (its TryExec and
    // its program found), and it is neither hidden, nor switched off by X-GNOME-Autostart-enabled,
    // nor kept from the current desktop by OnlyShowIn or NotShowIn.
    bool starts_at_login = false;
    // The program the entry runs, as found on PATH, also when it runs it through env (see
    // program_of_command); only when it starts at login.
    std::optional<std::filesystem::path> program;
};

// Reads the bytes of an entry. Bytes that GLib does not read as a key file start nothing. The
// current desktop comes from XDG_CURRENT_DESKTOP, which GLib reads once per process, as the
// session does; PATH is read on each call.
EntryReading read_desktop_entry(std::string_view bytes, std::string_view marker_key);

}
