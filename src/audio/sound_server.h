#pragma once

#include <string>
#include <string_view>

namespace tamberlyn {

// What the PulseAudio server of this session says about its default playback device.
enum class DefaultSink { NoServer, Present, Missing };

// Asks the PulseAudio server that the session's clients reach (PULSE_SERVER and the library's usual
// rules, never starting one) whether it has a default sink. A server that cannot be reached, or
// does not answer within `timeout_ms` milliseconds, counts as none; the call blocks for about that
// long at most. It runs a main loop of its own, so any thread may call.
DefaultSink pulse_default_sink(int timeout_ms);

// The comma-separated audio driver list `drivers` without `name` (compared exactly) and without
// empty entries, the rest in their order; empty when nothing is left.
std::string driver_list_without(std::string_view drivers, std::string_view name);

}
