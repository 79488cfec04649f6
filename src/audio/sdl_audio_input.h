#pragma once

#include "audio/audio_input.h"

#include <memory>

namespace tamberlyn {

// The system's audio input through SDL 2. SDL's audio subsystem is process-wide: it starts at the
// first call of any such input and is kept for the life of the process, its driver chosen then
// (SDL_AUDIODRIVER, or SDL's own order). SDL's PulseAudio driver is never used: it ends the
// process when the sound server has no speaker (ALSA's PulseAudio plugin reaches such a server,
// and audio/pulse_audio_input.h records from it directly); with nothing else named there is no
// device. A failed start is tried again at the next call. Calls from different threads take one
// process-wide lock in turn.
//
// Failures carry SDL's own text ("unknown audio error" when it has none); default_config also
// fails with "the device reported no sample rate or channel count", open_stream with "no callback
// for the stream's format". While an earlier stream's device hangs in SDL (opening, starting or
// closing), has_default_device answers true and default_config fails, each within about 400 ms,
// with "the audio device did not answer in time (an earlier recording's device is still closing)",
// naming the step it hangs in. A driver that cannot name the default device's rate or channel count
// gets 48 kHz or stereo in their place. Each data callback carries exactly `block_frames` frames
// (clamped to 1..4096), on SDL's audio thread. A device that goes away is reported once through
// `on_error`; SDL then goes on calling with silence. Streams do not refer back to the input that
// opened them. Never returns null.
std::unique_ptr<AudioInput> make_sdl_audio_input();

}
