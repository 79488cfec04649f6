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

// True for the names SDL takes for its PulseAudio driver: "pulseaudio" and the older "pulse", in
// any case, as SDL compares them.
bool is_pulseaudio_driver(std::string_view driver);

// The comma-separated audio driver list `drivers` without the entries `drop` picks and without
// empty entries, the rest in their order; empty when nothing is left.
std::string driver_list_without(std::string_view drivers, bool (*drop)(std::string_view driver));

// True when an entry of the comma-separated audio driver list `drivers` is one `pick` picks.
bool driver_list_has(std::string_view drivers, bool (*pick)(std::string_view driver));

}
