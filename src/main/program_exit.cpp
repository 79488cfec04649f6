#include "main/program_exit.h"

#include <cstdio>
#include <cstdlib>

namespace tamberlyn {

void print_fatal(std::string_view message)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

void end_process(int code)
{
    // Only the output streams: flushing every stream would wait for standard input's lock, which
    // the harness's reader thread holds while it waits for a line.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void exit_fatally(std::string_view message)
{
    print_fatal(message);
    end_process(FATAL_EXIT);
}

}
