#include "platform/linux/services/linux_services.h"

#include "base/atomic_file.h"
#include "base/config_dir.h"
#include "base/text.h"
#include "platform/linux/services/command_program.h"
#include "platform/linux/services/desktop_entry.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

// Start at login through the XDG autostart folders. The session starts, at login, every entry of
// $XDG_CONFIG_HOME/autostart and of each $XDG_CONFIG_DIRS/autostart (default /etc/xdg) that is not
// hidden nor meant for another desktop; an entry in the user's folder takes the place of a
// system-wide one of the same file name, but only when the session can load it. The entries
// themselves are the only record of the choice: start at login is on when one of them would start
// this program.
namespace tamberlyn::linux_services {

namespace {

// Written into every entry we create, so that what we wrote can be told from what the user did.
constexpr std::string_view OWNER_KEY = "X-Tamberlyn-Autostart";
constexpr std::string_view ENTRY_NAME = "tamberlyn.desktop";
// The name the program is installed under, which a copy of its desktop entry runs from PATH.
constexpr std::string_view INSTALLED_NAME = "tamberlyn";
// What the kernel appends to /proc/self/exe once the running file has been removed or replaced.
constexpr std::string_view DELETED_SUFFIX = " (deleted)";

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        auto end = text.find(separator);
        if (end != 0)
            parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// Whether the session would start this entry at login and it would run this program: its Exec
// names this executable, or a program installed under the program's name.
bool starts_this_program(const EntryReading& entry, const std::filesystem::path& executable)
{
    return entry.starts_at_login && entry.program
        && (entry.program->filename() == INSTALLED_NAME || same_file(*entry.program, executable));
}

std::vector<std::filesystem::path> system_config_dirs()
{
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::vector<std::filesystem::path> folders;
    for (std::string_view dir : split(dirs && dirs[0] ? dirs : "/etc/xdg", ':'))
        if (dir.starts_with('/'))
            folders.emplace_back(dir);
    return folders;
}

// A link that leads nowhere or to a folder, a file that cannot be read and one that GLib does not
// load are all entries that the session cannot load, as they are for us.
EntryReading read_entry(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return EntryReading{};
    auto text = read_whole_file(path);
    if (!text)
        return EntryReading{};
    return read_desktop_entry(*text, OWNER_KEY);
}

// The autostart files of one name. The session takes, for each name, the first file that GLib
// loads, the user's folder first and then the system-wide folders in their order; one that it
// cannot load takes nobody's place, while one that loads does, even when it starts nothing.
// (systemd's autostart generator lets a regular file that fails to load take the place as well;
// the hidden entry that turning off writes stops the system-wide one under either rule.)
struct EntriesOfAName {
    // The user's file of this name, whether GLib loads it or not, and whether it is a link.
    std::optional<EntryReading> user;
    bool user_is_link = false;
    // The one the session takes.
    std::optional<EntryReading> in_force;
    // A system-wide file of this name, which would come back if the user's file were removed.
    bool system_wide = false;
};

std::map<std::string, EntriesOfAName> autostart_entries(const std::filesystem::path& user_folder)
{
    std::map<std::string, EntriesOfAName> by_name;
    auto add_folder = [&](const std::filesystem::path& folder, bool user) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename().string();
            if (!name.ends_with(".desktop"))
                continue;
            EntriesOfAName& entries = by_name[name];
            entries.system_wide = entries.system_wide || !user;
            if (entries.in_force)
                continue;
            EntryReading reading = read_entry(it->path());
            if (reading.loads)
                entries.in_force = reading;
            if (user) {
                entries.user = std::move(reading);
                std::error_code link_error;
                entries.user_is_link = it->is_symlink(link_error);
            }
        }
    };
    add_folder(user_folder, true);
    for (const auto& dir : system_config_dirs())
        add_folder(dir / "autostart", false);
    return by_name;
}

bool in_force_starts_program(const EntriesOfAName& entries, const std::filesystem::path& executable)
{
    return entries.in_force && starts_this_program(*entries.in_force, executable);
}

// Our own visible entry counts even when it would not start the program: its program is missing
// for a moment during an upgrade, and would start again once it is back.
bool our_visible_entry(const EntriesOfAName& entries)
{
    return entries.user && entries.user->has_marker_key && !entries.user->hidden;
}

// Off may remove or write over, in the user's folder, the program's own entry (the file under its
// name, which turning on writes, or one that carries its mark) and a link that the session cannot
// load, whose target stays as it was. Any other file there is the user's own: one that starts the
// program, and one that the session cannot load, which leaves a system-wide entry of its name to
// start the program; hiding that entry would mean writing over the user's file, with their Exec
// line and notes. For those, off refuses and names the file.
Status check_ours_to_stop(const std::string& name, const EntriesOfAName& entries, const std::filesystem::path& path)
{
    if (!entries.user || entries.user->has_marker_key || name == ENTRY_NAME)
        return Status::success();
    if (entries.user->loads)
        return make_error(path.string()
                          + " starts the program at login and was not made by it; remove that file or turn it off "
                            "in the desktop's start-up settings");
    if (entries.user_is_link)
        return Status::success();
    return make_error(path.string()
                      + " was not made by the program and the desktop cannot load it, so the system-wide entry of "
                        "the same name starts the program at login; remove or repair that file, or turn that entry "
                        "off in the desktop's start-up settings");
}

// An entry that stands in the place of one of the same name and switches it off.
std::string hidden_entry_text()
{
    return "[Desktop Entry]\nType=Application\nName=Tamberlyn\nHidden=true\n" + std::string(OWNER_KEY) + "=true\n";
}

// A half-written entry could start something odd at the next login, so it is replaced whole. An
// entry that is a link, often to the user's own launcher, is replaced as a link: what it points
// to is not ours to change. A link in place of the folder is followed only to a folder.
Status write_replacing(const std::filesystem::path& path, const std::string& text)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return make_error("could not create " + path.parent_path().string() + ": " + error.message());

    if (Status written = write_file_atomically(path, text, AtLink::replace_link); !written)
        return make_error("could not write " + path.string() + ": " + written.error());
    return Status::success();
}

// An entry that the desktop would not run is refused rather than written: the switch would show
// on while nothing starts.
Status check_entry_runs(const std::string& text, const std::filesystem::path& executable)
{
    EntryReading reading = read_desktop_entry(text, OWNER_KEY);
    if (reading.starts_at_login && reading.program && same_file(*reading.program, executable))
        return Status::success();
    const std::string path = executable.string();
    // The desktop looks the program up before it undoes the "%%" that stands for a "%".
    if (path.find('%') != std::string::npos)
        return make_error(path
                          + " cannot start at login: the desktop does not find a program whose path holds a \"%\"");
    if (!valid_utf8(path))
        return make_error(path + " cannot start at login: the desktop reads only UTF-8 text in an autostart entry");
    return make_error(path + " cannot start at login: the desktop would not run an entry for it");
}

class XdgAutostart final : public AutostartFacility {
public:
    explicit XdgAutostart(std::function<Result<std::filesystem::path>()> read_executable_link)
        : m_read_executable_link(std::move(read_executable_link))
    {
    }

    Result<bool> is_enabled() override
    {
        auto path = xdg_autostart_entry_path();
        if (!path)
            return make_error(path.error());
        const std::filesystem::path executable = executable_to_compare();
        for (const auto& [name, entries] : autostart_entries(path.value().parent_path()))
            if (in_force_starts_program(entries, executable))
                return true;
        return false;
    }

    Status enable() override
    {
        auto path = xdg_autostart_entry_path();
        if (!path)
            return make_error(path.error());
        auto link = m_read_executable_link();
        if (!link)
            return make_error(link.error());
        auto executable = executable_from_link(link.value());
        if (!executable)
            return make_error(executable.error());
        auto text = xdg_autostart_entry_text(executable.value());
        if (!text)
            return make_error(text.error());
        if (Status runnable = check_entry_runs(text.value(), executable.value()); !runnable)
            return runnable;
        return write_replacing(path.value(), text.value());
    }

    Status disable() override
    {
        auto path = xdg_autostart_entry_path();
        if (!path)
            return make_error(path.error());
        const std::filesystem::path user_folder = path.value().parent_path();
        const std::filesystem::path executable = executable_to_compare();
        std::vector<std::pair<std::filesystem::path, bool>> to_stop;  // the user's path, and whether to hide
        for (const auto& [name, entries] : autostart_entries(user_folder)) {
            bool starts = in_force_starts_program(entries, executable);
            if (!starts && !our_visible_entry(entries))
                continue;
            const auto user_path = user_folder / name;
            // Check everything before changing anything, so that a refusal leaves all as it was.
            if (Status ours = check_ours_to_stop(name, entries, user_path); !ours)
                return ours;
            // Removing the user's file would bring a system-wide one back, so that is hidden instead,
            // in the place of whatever the user's file was.
            to_stop.emplace_back(user_path, entries.system_wide);
        }
        for (const auto& [user_path, hide] : to_stop) {
            if (hide) {
                if (Status hidden = write_replacing(user_path, hidden_entry_text()); !hidden)
                    return hidden;
                continue;
            }
            std::error_code error;
            if (!std::filesystem::remove(user_path, error) && error)
                return make_error("could not remove " + user_path.string() + ": " + error.message());
        }
        return Status::success();
    }

private:
    // The executable that entries are compared with. One that has been removed since the program
    // started can still be named by its path, so a failure here is no error.
    std::filesystem::path executable_to_compare() const
    {
        auto link = m_read_executable_link();
        if (!link)
            return {};
        auto executable = executable_from_link(link.value());
        return executable ? executable.value() : link.value();
    }

    std::function<Result<std::filesystem::path>()> m_read_executable_link;
};

}

Result<std::filesystem::path> xdg_config_home()
{
    if (auto base = user_config_home())
        return *base;
    // The entry must land in the user's real folder even when HOME is missing from the
    // environment, as it can be for a program started by a session manager.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && user->pw_dir[0] == '/')
        return std::filesystem::path(user->pw_dir) / ".config";
    return make_error("could not find the configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
}

Result<std::filesystem::path> xdg_autostart_entry_path()
{
    auto base = xdg_config_home();
    if (!base)
        return make_error(base.error());
    return base.value() / "autostart" / "tamberlyn.desktop";
}

Result<std::filesystem::path> read_own_executable_link()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return make_error("could not find the program's own executable: " + error.message());
    return path;
}

Result<std::filesystem::path> executable_from_link(const std::filesystem::path& link)
{
    std::error_code error;
    if (std::filesystem::exists(link, error))
        return link;
    std::string text = link.string();
    if (!text.ends_with(DELETED_SUFFIX))
        return make_error("the program's executable " + text + " is missing");
    text.resize(text.size() - DELETED_SUFFIX.size());
    if (!is_executable_file(text))
        return make_error(
            "the program's executable " + text
            + " was removed while it was running; start the program again from where it is now installed");
    return std::filesystem::path(text);
}

Result<std::filesystem::path> own_executable_path()
{
    auto link = read_own_executable_link();
    if (!link)
        return link;
    return executable_from_link(link.value());
}

Result<std::string> desktop_exec_quote(std::string_view argument)
{
    // The Desktop Entry specification: inside double quotes, '"', '`', '$' and '\' take a
    // backslash; then the whole value is a string value, whose own escaping doubles every
    // backslash; and '%' starts a field code unless doubled. A line break cannot be expressed.
    std::string quoted = "\"";
    for (char c : argument) {
        switch (c) {
        case '\n':
        case '\r':
        case '\0':
            return make_error("the executable's path cannot stand in an autostart entry: it holds a line break or NUL");
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

Result<std::string> xdg_autostart_entry_text(const std::filesystem::path& executable)
{
    auto exec = desktop_exec_quote(executable.string());
    if (!exec)
        return make_error(exec.error());
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Tamberlyn\n"
         << "Comment=Private, offline dictation\n"
         << "Exec=" << exec.value() << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n"
         << OWNER_KEY << "=true\n";
    return text.str();
}

std::unique_ptr<AutostartFacility>
make_xdg_autostart(std::function<Result<std::filesystem::path>()> read_executable_link)
{
    return std::make_unique<XdgAutostart>(std::move(read_executable_link));
}

}
