#include "platform/linux/services/desktop_entry.h"

namespace tamberlyn::linux_services {

namespace {

std::string_view trim(std::string_view text)
{
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string unescape_string(std::string_view value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        default: text += '\\'; text += value[i];
        }
    }
    return text;
}

}

DesktopEntry parse_desktop_entry(std::string_view text)
{
    DesktopEntry entry;
    bool in_main_group = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        auto equals = line.find('=');
        if (!in_main_group || equals == std::string_view::npos)
            continue;
        entry.emplace(std::string(trim(line.substr(0, equals))), unescape_string(trim(line.substr(equals + 1))));
    }
    return entry;
}

std::optional<std::string> exec_program(std::string_view exec)
{
    exec = trim(exec);
    std::string program;
    if (exec.starts_with('"')) {
        // Inside quotes a backslash takes away the meaning of the next '"', '`', '$' or '\'.
        std::size_t i = 1;
        for (; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            program += exec[i];
        }
        if (i == exec.size())
            return std::nullopt;
    } else {
        program = exec.substr(0, exec.find_first_of(" \t"));
    }
    for (std::size_t at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1))
        program.erase(at, 1);
    if (program.empty())
        return std::nullopt;
    return program;
}

}
