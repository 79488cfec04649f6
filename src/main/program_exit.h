#pragma once

#include <string_view>

// How the program ends, in one place for the desktop program and the headless harness: exit code
// 0 when the event loop ends, 101 after a fatal failure whose one-line message went to standard
// error.
namespace tamberlyn {

inline constexpr int NORMAL_EXIT = 0;
inline constexpr int FATAL_EXIT = 101;

// The beginnings of the fatal messages; the error text follows each.
inline constexpr std::string_view SETUP_FAILED = "Failed to setup app: ";
inline constexpr std::string_view RUN_FAILED = "error while running tamberlyn application: ";
inline constexpr std::string_view CONTEXT_THREAD_FAILED = "unable to create thread with 8MiB stack: ";
inline constexpr std::string_view CONTEXT_BUILD_FAILED = "the generated shell context failed during its creation: ";
inline constexpr std::string_view SPAWN_FAILED = "failed to spawn thread: ";

// Writes `message` and a line feed to standard error.
void print_fatal(std::string_view message);

// Flushes standard output and error and ends the process with `code` at once. Detached threads (the foreground
// tracker never ends) still use the state and the services, so no destructor may run under them.
[[noreturn]] void end_process(int code);

// print_fatal, then end_process(FATAL_EXIT).
[[noreturn]] void exit_fatally(std::string_view message);

}
