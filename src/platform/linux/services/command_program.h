#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The program that a command line starts, for an autostart entry's Exec line once the desktop has
// expanded its field codes and split it into words. Any thread may call.
namespace tamberlyn::linux_services {

// The first word found on PATH, as the desktop looks it up. When that program is env, it is the
// program env runs instead, read as GNU env reads its arguments: the options (-i, -u NAME, -C DIR,
// -S STRING, -v, their long forms, shortened as env allows, and "--"), a lone "-" and the NAME=value
// words are skipped, and the next word is found on the PATH that env hands on: the session's, the
// one it is given, or /bin:/usr/bin once PATH is unset, as execvp does. The words of -S are taken
// as GLib splits a command line, and only when they hold no backslash or "$", since env gives
// those its own meaning (escapes, variables); such a string, an option env does not know, -0 or
// --help and --version, after which env runs nothing, and env without a program all give nothing.
// The folder of -C is not looked at.
std::optional<std::filesystem::path> program_of_command(const std::vector<std::string>& words);

// A regular file, reached through links or not, that this user may run.
bool is_executable_file(const std::filesystem::path& path);

}
