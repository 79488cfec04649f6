#pragma once

#include "support/temp_config.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tamberlyn::testing {

// The messages of a log file, each line's "[<seconds>] " time stamp removed. A line that does not
// carry a well-formed time stamp is kept whole, so a test comparing messages sees the fault.
inline std::vector<std::string> log_messages(const std::filesystem::path& log_file)
{
    std::vector<std::string> messages;
    std::string text = read_file(log_file);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        std::size_t close = line.find("] ");
        bool stamped = line.starts_with("[") && close != std::string::npos && close > 1
            && line.find_first_not_of("0123456789", 1) == close;
        messages.push_back(stamped ? line.substr(close + 2) : line);
        start = end + 1;
    }
    return messages;
}

}
