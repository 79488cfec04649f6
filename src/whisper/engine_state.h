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
    std::string model_path;
    std::shared_ptr<::whisper_context> whisper_context;
    bool on_gpu = false;
};

// The speech engine's own two fields; engine operations receive this record, never AppState.
struct EngineState {
    explicit EngineState(bool gpu_at_start)
        : use_gpu(gpu_at_start)
    {
    }

    Guarded<std::optional<LoadedModel>> model_cache;
    Guarded<bool> use_gpu;
};

}
