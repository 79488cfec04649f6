#pragma once

#include "audio/audio_input.h"

#include <optional>
#include <string>
#include <string_view>

namespace tamberlyn {

// What the PulseAudio-compatible sound server of this session (PulseAudio itself, or PipeWire's
// pipewire-pulse) says about its sources.
struct PulseSources {
    // The server answered in time; the two fields after `silent` are meaningful only then.
    bool answered = false;
    // A server took the connection (or was still being reached) and did not answer in time: one is
    // there and hangs. Anything else that reaches it, such as ALSA's PulseAudio plugin, hangs too.
    // False when there is no server at all: no socket, or the connection was refused.
    bool silent = false;
    // At least one source records from a device rather than from a speaker (a sink's monitor).
    bool has_microphone = false;
    // The default source's own format, when there is a default source.
    std::optional<InputConfig> default_source;
};

// Asks the server that the session's clients reach (PULSE_SERVER and the library's usual rules,
// never starting one). A server that cannot be reached, or does not answer within `timeout_ms`
// milliseconds, has not answered; the call blocks for about that long at most, and only a silent
// server makes it wait that long. It runs a main loop of its own and keeps no connection, so any
// thread may call.
PulseSources pulse_sources(int timeout_ms);

// The default source's format from an answer of pulse_sources. Fails with "the sound server did
// not answer in time" or "the sound server has no default source".
Result<InputConfig> default_source_config(const PulseSources& sources);

// True for the names SDL takes for its PulseAudio driver: "pulseaudio" and the older "pulse", in
// any case, as SDL compares them.
bool is_pulseaudio_driver(std::string_view driver);

// The comma-separated audio driver list `drivers` without the entries `drop` picks and without
// empty entries, the rest in their order; empty when nothing is left.
std::string driver_list_without(std::string_view drivers, bool (*drop)(std::string_view driver));

// True when an entry of the comma-separated audio driver list `drivers` is one `pick` picks.
bool driver_list_has(std::string_view drivers, bool (*pick)(std::string_view driver));

}
