#include "whisper/engine.h"

// Interim until the model lookup lands.
namespace tamberlyn {

std::optional<std::string> find_model_file(std::string_view, const std::optional<std::filesystem::path>&) { return std::nullopt; }

}
