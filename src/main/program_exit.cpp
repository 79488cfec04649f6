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
    std::fflush(nullptr);
    std::_Exit(code);
}

void exit_fatally(std::string_view message)
{
    print_fatal(message);
    end_process(FATAL_EXIT);
}

}
