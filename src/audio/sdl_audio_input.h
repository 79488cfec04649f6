#pragma once

#include "audio/audio_input.h"

#include <memory>

namespace tamberlyn {

// The system's audio input through SDL 2. SDL's audio subsystem is process-wide: it starts at the
// first call of any such input and is kept for the life of the process, its driver chosen then
// (SDL_AUDIODRIVER, or SDL's own order). Never returns null.
std::unique_ptr<AudioInput> make_sdl_audio_input();

}
