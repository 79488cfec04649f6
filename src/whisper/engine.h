#pragma once

#include "main/result.h"
#include "whisper/engine_state.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

// "ggml-<name>.bin" in the configuration folder's "models" folder, then in the resource folder's.
// Creates nothing. A name that could leave those folders is never found.
std::optional<std::string> find_model_file(std::string_view model_name,
                                           const std::optional<std::filesystem::path>& resource_dir);

Status ensure_model_loaded(EngineState& engine, const std::string& model_path);
Result<std::string> transcribe_samples(EngineState& engine, const std::vector<std::int16_t>& samples,
                                       const std::string& language);
std::string backend_name(EngineState& engine);

}
