#include "platform/linux/services/command_program.h"

#include <deque>
#include <glib.h>
#include <string_view>
#include <unistd.h>

namespace tamberlyn::linux_services {

namespace {

constexpr std::string_view ENV_NAME = "env";
// Where glibc's execvp, which env runs its program with, looks when PATH is unset.
constexpr std::string_view DEFAULT_SEARCH_PATH = "/bin:/usr/bin";

// The PATH that the next program is looked up in: the session's until an env changes it.
struct SearchPath {
    bool changed = false;
    std::optional<std::string> value;  // none once unset
};

std::optional<std::filesystem::path> find_program(const std::string& name, const SearchPath& search)
{
    if (!search.changed) {
        // The session's own PATH, looked up as the desktop looks up an Exec line's program.
        g_autofree char* found = g_find_program_in_path(name.c_str());
        if (!found)
            return std::nullopt;
        return std::filesystem::path(found);
    }
    if (name.find('/') != std::string::npos)
        return is_executable_file(name) ? std::optional(std::filesystem::path(name)) : std::nullopt;
    std::string_view dirs = search.value ? std::string_view(*search.value) : DEFAULT_SEARCH_PATH;
    while (true) {
        const auto end = dirs.find(':');
        const std::string_view dir = dirs.substr(0, end);
        // An empty entry stands for the working folder, as it does for execvp.
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (is_executable_file(candidate))
            return candidate;
        if (end == std::string_view::npos)
            return std::nullopt;
        dirs.remove_prefix(end + 1);
    }
}

enum class EnvOption { IgnoreEnvironment, Null, Unset, Chdir, SplitString, NoEffect, Exits };
enum class Argument { None, Required, Optional };

struct LongOption {
    std::string_view name;
    EnvOption option;
    Argument argument;
};

// GNU env's long options.
constexpr LongOption LONG_OPTIONS[] = {
    {"ignore-environment", EnvOption::IgnoreEnvironment, Argument::None},
    {"null", EnvOption::Null, Argument::None},
    {"unset", EnvOption::Unset, Argument::Required},
    {"chdir", EnvOption::Chdir, Argument::Required},
    {"split-string", EnvOption::SplitString, Argument::Required},
    {"debug", EnvOption::NoEffect, Argument::None},
    {"default-signal", EnvOption::NoEffect, Argument::Optional},
    {"ignore-signal", EnvOption::NoEffect, Argument::Optional},
    {"block-signal", EnvOption::NoEffect, Argument::Optional},
    {"list-signal-handling", EnvOption::NoEffect, Argument::None},
    {"help", EnvOption::Exits, Argument::None},
    {"version", EnvOption::Exits, Argument::None},
};

// The long option a name stands for, whole or shortened to a prefix of only one option.
const LongOption* long_option(std::string_view name)
{
    const LongOption* match = nullptr;
    for (const LongOption& option : LONG_OPTIONS) {
        if (option.name == name)
            return &option;
        if (option.name.starts_with(name)) {
            if (match)
                return nullptr;  // ambiguous, which env refuses
            match = &option;
        }
    }
    return match;
}

// What env's arguments have done so far.
struct EnvReading {
    std::deque<std::string> words;  // not read yet
    SearchPath search;
    bool null = false;
};

// The words that env -S makes of a string, put before the words not read yet, where env reads
// them on as its arguments. False when env would run nothing, or for a string that env reads
// otherwise than GLib splits it.
bool split_string(const std::string& text, EnvReading& env)
{
    if (text.find_first_of("\\$") != std::string::npos)
        return false;
    g_auto(GStrv) split = nullptr;
    g_autoptr(GError) error = nullptr;
    if (!g_shell_parse_argv(text.c_str(), nullptr, &split, &error))
        return g_error_matches(error, G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING);
    for (auto count = g_strv_length(split); count > 0; --count)
        env.words.emplace_front(split[count - 1]);
    return true;
}

// Applies one option; false when env would run nothing.
bool apply(EnvOption option, const std::string& value, EnvReading& env)
{
    switch (option) {
    case EnvOption::IgnoreEnvironment: env.search = {true, std::nullopt}; return true;
    case EnvOption::Null: env.null = true; return true;
    case EnvOption::Unset:
        // env refuses a name that cannot be unset.
        if (value.empty() || value.find('=') != std::string::npos)
            return false;
        if (value == "PATH")
            env.search = {true, std::nullopt};
        return true;
    case EnvOption::SplitString: return split_string(value, env);
    case EnvOption::Chdir:
    case EnvOption::NoEffect: return true;
    case EnvOption::Exits: return false;
    }
    return false;
}

// The value of an option that takes one: the rest of its word, else the next word.
std::optional<std::string> option_value(std::string rest, EnvReading& env)
{
    if (!rest.empty())
        return rest;
    if (env.words.empty())
        return std::nullopt;
    std::string next = std::move(env.words.front());
    env.words.pop_front();
    return next;
}

bool read_long_option(const std::string& word, EnvReading& env)
{
    const auto equals = word.find('=');
    const LongOption* option = long_option(std::string_view(word).substr(2, equals - 2));
    if (!option)
        return false;
    const bool given = equals != std::string::npos;
    const std::string inline_value = given ? word.substr(equals + 1) : std::string();
    switch (option->argument) {
    case Argument::None: return !given && apply(option->option, {}, env);
    case Argument::Optional: return apply(option->option, inline_value, env);
    case Argument::Required:
        if (given)
            return apply(option->option, inline_value, env);
        if (auto value = option_value({}, env))
            return apply(option->option, *value, env);
        return false;
    }
    return false;
}

// A word of short options run together, such as -iv or -uNAME.
bool read_short_options(const std::string& word, EnvReading& env)
{
    for (std::size_t at = 1; at < word.size(); ++at) {
        switch (word[at]) {
        case 'i':
            if (!apply(EnvOption::IgnoreEnvironment, {}, env))
                return false;
            break;
        case '0':
            if (!apply(EnvOption::Null, {}, env))
                return false;
            break;
        case 'v': break;
        case 'u':
        case 'C':
        case 'S': {
            const EnvOption option = word[at] == 'u' ? EnvOption::Unset
                : word[at] == 'C'                    ? EnvOption::Chdir
                                                     : EnvOption::SplitString;
            auto value = option_value(word.substr(at + 1), env);
            return value && apply(option, *value, env);
        }
        default: return false;
        }
    }
    return true;
}

// Reads env's arguments up to the program it runs; false when it would run none.
bool read_env_arguments(EnvReading& env)
{
    // Options come first; the first word that is not one ends them, as "--" does.
    while (!env.words.empty()) {
        std::string word = env.words.front();
        if (word == "-" || !word.starts_with('-'))
            break;
        env.words.pop_front();
        if (word == "--")
            break;
        if (!(word.starts_with("--") ? read_long_option(word, env) : read_short_options(word, env)))
            return false;
    }
    // A lone "-" is the old spelling of -i.
    if (!env.words.empty() && env.words.front() == "-") {
        env.words.pop_front();
        env.search = {true, std::nullopt};
    }
    for (; !env.words.empty() && env.words.front().find('=') != std::string::npos; env.words.pop_front())
        if (env.words.front().starts_with("PATH="))
            env.search = {true, env.words.front().substr(5)};
    // env refuses to end its output with NUL when it has a program to run instead.
    return !env.words.empty() && !env.null;
}

}

std::optional<std::filesystem::path> program_of_command(const std::vector<std::string>& words)
{
    if (words.empty())
        return std::nullopt;
    EnvReading env{{words.begin() + 1, words.end()}, {}, false};
    auto program = find_program(words.front(), env.search);
    // env may run env in its turn, which reads the environment the first one hands on.
    while (program && program->filename() == ENV_NAME) {
        env.null = false;
        if (!read_env_arguments(env))
            return std::nullopt;
        program = find_program(env.words.front(), env.search);
        env.words.pop_front();
    }
    return program;
}

bool is_executable_file(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}
