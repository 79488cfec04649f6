#pragma once

#include <whisper.h>

namespace tamberlyn {

// The context parameters of every load attempt.
whisper_context_params engine_context_params(bool use_gpu);

// The transcription parameters of one run: greedy, one candidate, no context carried over, no
// timestamps, one segment, nothing printed. `language` null lets the engine detect it; the
// pointer must outlive the run.
whisper_full_params engine_full_params(const char* language);

}
