#pragma once

#include <string_view>

namespace tamberlyn {

// Appends "[<unix seconds>] <message>\n" to <config_dir>/<category>.log. Never fails its caller:
// a line that cannot be written is lost, and so is one for a log that is the same file as
// settings.json or history.json. Any thread may call; lines from racing threads stay whole.
void append_log(std::string_view category, std::string_view message);

}
