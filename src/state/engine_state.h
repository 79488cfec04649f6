#pragma once

#include "base/guarded.h"

#include <memory>
#include <optional>
#include <string>

struct whisper_context;

namespace tamberlyn {

// The cached speech model. The context is shared with every decoding state made from it and
// freed with whisper_free when the last holder lets go.
struct LoadedModel {
    std::string model_path;  // as given to ensure_model_loaded, compared as text
    std::shared_ptr<::whisper_context> whisper_context;
    bool on_gpu = false;  // loaded on the Vulkan backend
};

// The speech engine's own two fields; engine operations receive this record, never AppState,
// which owns the program's one. Any thread may use it; the two locks are never held together.
struct EngineState {
    explicit EngineState(bool gpu_at_start)
        : use_gpu(gpu_at_start)
    {
    }

    // Replaced only by a successful load of another path; never emptied once filled.
    Guarded<std::optional<LoadedModel>> model_cache;
    // Whether the next load tries the GPU first: the GPU probe's answer at start, then the backend
    // of the last successful load.
    Guarded<bool> use_gpu;
};

}
