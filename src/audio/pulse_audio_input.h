#pragma once

#include "audio/audio_input.h"

#include <memory>

namespace tamberlyn {

// The system's audio input through a PulseAudio-compatible sound server (PulseAudio itself, or
// PipeWire's pipewire-pulse), with libpulse. Nothing is kept between calls: each question asks the
// server afresh over a connection of its own, and each stream has its own connection and libpulse
// thread, so no change on the server (sinks, sources, the defaults, the server ending) meets code
// of ours that outlives it.
//
// The default device is the server's default source; there is one when the server has a source
// that is not a speaker's monitor. has_default_device and default_config wait for the server about
// a second at most, open_stream two. Failures carry libpulse's text ("the sound server did not
// answer in time" when it stays silent); default_config fails with "the sound server has no
// default source" and open_stream with "no callback for the stream's format" too.
//
// A stream records from the default source in the requested format, the server converting. Each
// data callback carries exactly `block_frames` frames (clamped to 1..4096), on the stream's libpulse
// thread, from a block made when the stream opened, except for the last one: closing the stream
// hands on, from the closing thread, what the server had sent so far, the last block shorter. A
// stream that fails while it runs (its source removed with nowhere to move it, the server gone) is
// reported once through `on_error` and delivers nothing more. Never returns null.
std::unique_ptr<AudioInput> make_pulse_audio_input();

}
