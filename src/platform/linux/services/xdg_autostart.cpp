#include "platform/linux/services/linux_services.h"

#include "base/atomic_file.h"
#include "base/config_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <system_error>
#include <unistd.h>

// Start at login through the per-user XDG autostart folder: a .desktop entry that runs the
// program's own executable. The entry's existence is the only record of the choice.
namespace tamberlyn::linux_services {

namespace {

// Written into every entry we create, so that a file of the same name that someone else wrote
// is never mistaken for ours nor deleted by us.
constexpr std::string_view OWNER_KEY = "X-Tamberlyn-Autostart";

std::string trim(std::string_view text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The [Desktop Entry] group's keys that decide whether the entry is ours and active.
struct EntryFacts {
    bool has_owner_key = false;
    bool hidden = false;
};

EntryFacts read_entry_facts(std::istream& in)
{
    EntryFacts facts;
    bool in_main_group = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        if (trimmed[0] == '[') {
            in_main_group = trimmed == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group)
            continue;
        auto equals = trimmed.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = trim(std::string_view(trimmed).substr(0, equals));
        std::string value = trim(std::string_view(trimmed).substr(equals + 1));
        if (key == OWNER_KEY && value == "true")
            facts.has_owner_key = true;
        else if (key == "Hidden")
            facts.hidden = value == "true";
    }
    return facts;
}

Result<EntryFacts> entry_facts(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return make_error("could not read " + path.string() + ": " + system_error_text(errno));
    return read_entry_facts(in);
}

// A missing entry is an answer, not an error; any other failure to look is an error.
bool entry_exists(const std::filesystem::path& path, std::error_code& error)
{
    auto type = std::filesystem::symlink_status(path, error).type();
    if (type == std::filesystem::file_type::not_found) {
        error.clear();
        return false;
    }
    return !error;
}

class XdgAutostart final : public AutostartFacility {
public:
    Result<bool> is_enabled() override
    {
        auto path = xdg_autostart_entry_path();
        if (!path)
            return make_error(path.error());
        std::error_code error;
        if (!entry_exists(path.value(), error))
            return error ? Result<bool>(make_error("could not check " + path.value().string() + ": " + error.message()))
                         : Result<bool>(false);
        auto facts = entry_facts(path.value());
        if (!facts)
            return make_error(facts.error());
        return facts.value().has_owner_key && !facts.value().hidden;
    }

    Status enable() override
    {
        auto path = xdg_autostart_entry_path();
        if (!path)
            return make_error(path.error());
        auto executable = own_executable_path();
        if (!executable)
            return make_error(executable.error());
        auto text = xdg_autostart_entry_text(executable.value());
        if (!text)
            return make_error(text.error());
        return write_replacing(path.value(), text.value());
    }

    Status disable() override
    {
        auto path = xdg_autostart_entry_path();
        if (!path)
            return make_error(path.error());
        std::error_code error;
        if (!entry_exists(path.value(), error))
            return error ? Status(make_error("could not check " + path.value().string() + ": " + error.message()))
                         : Status::success();
        auto facts = entry_facts(path.value());
        if (!facts)
            return make_error(facts.error());
        // Someone else's entry of the same name is theirs to keep.
        if (!facts.value().has_owner_key)
            return Status::success();
        if (!std::filesystem::remove(path.value(), error) && error)
            return make_error("could not remove " + path.value().string() + ": " + error.message());
        return Status::success();
    }

private:
    // A half-written entry could start something odd at the next login, so it is replaced whole.
    static Status write_replacing(const std::filesystem::path& path, const std::string& text)
    {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return make_error("could not create " + path.parent_path().string() + ": " + error.message());

        if (Status written = write_file_atomically(path, text); !written)
            return make_error("could not write " + path.string() + ": " + written.error());
        return Status::success();
    }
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

Result<std::filesystem::path> own_executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return make_error("could not find the program's own executable: " + error.message());
    return path;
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
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        default:
            quoted += c;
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

std::unique_ptr<AutostartFacility> make_xdg_autostart() { return std::make_unique<XdgAutostart>(); }

}
