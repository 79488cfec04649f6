#pragma once

#include "base/result.h"

#include <string>

namespace tamberlyn {

// whisper.cpp's loader trusts its input: short reads go unnoticed, an unknown weight type ends
// the process through GGML_ASSERT, and out-of-range sizes index past arrays. Before a file is
// handed to it, this walks the whole ggml layout (magic, hyper-parameters, mel filters,
// vocabulary, every tensor header and that tensor's bytes) without loading any weights.
// On failure the text, one sentence, says what is wrong with the file (or that it cannot be
// read). Only reads the file; any thread may call.
Status check_model_file(const std::string& path);

}
