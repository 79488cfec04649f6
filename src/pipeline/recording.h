#pragma once

#include "main/app.h"
#include "main/result.h"

namespace tamberlyn {

inline constexpr unsigned MAX_RECORDING_SECONDS = 120;
inline constexpr double MIN_TRANSCRIBE_SECONDS = 0.35;

Status start_recording(App& app);
Status stop_recording(App& app);

}
