/*
 * Moves the protocol stream to a duplicate of descriptor 1, points descriptor 1 at standard error,
 * and writes each line to the duplicate under one mutex.
 */
#include "platform/headless/protocol_output.h"

#include "main/program_exit.h"

#include <cstdlib>
#include <unistd.h>

namespace tamberlyn::headless {

ProtocolOutput& ProtocolOutput::take_stdout()
{
    // Buffered standard output goes to its old destination before descriptor 1 is redirected.
    std::fflush(stdout);
    std::FILE* stream = nullptr;
    int protocol_fd = ::dup(STDOUT_FILENO);
    if (protocol_fd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0)
        stream = ::fdopen(protocol_fd, "w");
    if (!stream) {
        exit_fatally("tamberlyn-harness: could not set up the protocol output");
    }
    // A later call rearranges the descriptors again but still returns this first object.
    static ProtocolOutput output(stream);
    return output;
}

void ProtocolOutput::write_line(std::string_view json)
{
    std::lock_guard lock(m_mutex);
    std::fwrite(json.data(), 1, json.size(), m_stream);
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
}

}
