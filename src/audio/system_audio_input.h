#pragma once

#include "audio/audio_input.h"

#include <memory>

namespace tamberlyn {

// The microphone both programs record from; the one place that chooses how. When SDL_AUDIODRIVER
// names SDL drivers other than its PulseAudio one, SDL records, with those (the user's choice for
// SDL programs). Otherwise, when a PulseAudio-compatible sound server answers, libpulse records
// from its default source (audio/pulse_audio_input.h); when none answers, SDL does, with any of
// its drivers but the PulseAudio one (audio/sdl_audio_input.h). A server that is there and does
// not answer is no reason to turn to SDL, whose ALSA driver would reach the same server through
// ALSA's PulseAudio plugin and hang there: libpulse stays chosen, and the default_config that
// follows fails with "the sound server did not answer in time". The choice is made again at every
// has_default_device, which the recorder asks before each recording, so a server that starts or
// ends while the program runs is followed; default_config and open_stream use the last choice,
// and the default_config right after it takes the server's format from the same answer. Asking
// the server may block a call for about a second. Any thread may call. Never returns null.
std::unique_ptr<AudioInput> make_system_audio_input();

}
