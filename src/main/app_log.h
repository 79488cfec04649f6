#pragma once

#include <string_view>

namespace tamberlyn {

// Appends "[<unix seconds>] <message>\n" to <config_dir>/<category>.log. Never fails its caller.
void append_log(std::string_view category, std::string_view message);

}
