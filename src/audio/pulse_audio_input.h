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
// default source" and open_stream with "no callback for the stream's format" and "the sound server
// has no microphone" too.
//
// A stream records from a microphone, never from a speaker's monitor: the default source when it is
// one, else the first microphone the server lists. It is asked for on the stream's own connection,
// and the stream takes that source's own channels, so that the server passes them on unchanged
// whatever their names (aux0, aux1... on a sound card's pro-audio profile) and whether or not it
// remixes; when the request names as many channels, the data callbacks get them as they are, else
// each frame's average in every channel asked for. The server converts the sample format and rate.
// Each data callback carries exactly `block_frames` frames (clamped to 1..4096), on the stream's
// libpulse thread, from a block made when the stream opened, except for the last one: closing the
// stream hands on, from the closing thread, what the server had sent so far, the last block shorter.
//
// The stream stays on its microphone: when the default source changes it does not follow, and when
// the microphone goes away the stream ends there rather than being moved to what is left. A stream
// that fails while it runs is reported once through `on_error` ("the input device went away: ...",
// "the sound server went away: ..." or "the input stream failed: ...") and delivers nothing more; one
// that fails while `start` waits for it is reported by `start` alone. Never returns null.
std::unique_ptr<AudioInput> make_pulse_audio_input();

}
