#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace tamberlyn::headless {

// The harness's standard output: one compact JSON object per line, flushed at once. Every line
// goes through one lock, so lines written by different threads never interleave.
class ProtocolOutput {
public:
    // Takes the process's standard output for the protocol alone: anything else that writes to
    // file descriptor 1 afterwards (a library's log, a child process) lands on standard error.
    // Call once, before any thread starts. The object is static and never destroyed. Ends the
    // process with the fatal exit code when the descriptors cannot be rearranged.
    static ProtocolOutput& take_stdout();

    // Writes `json` and a line feed. Any thread may call; a failed write is not reported.
    void write_line(std::string_view json);

private:
    explicit ProtocolOutput(std::FILE* stream)
        : m_stream(stream)
    {
    }

    std::mutex m_mutex;
    std::FILE* m_stream;
};

}
