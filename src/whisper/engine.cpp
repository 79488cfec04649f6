#include "whisper/engine.h"

// Interim: the speech engine arrives with the dictation pipeline.
namespace tamberlyn {

Status ensure_model_loaded(EngineState&, const std::string& model_path)
{
    return make_error("Failed to load model with cpu backend: the speech engine is not available in this build yet (" + model_path + ")");
}

Result<std::string> transcribe_samples(EngineState&, const std::vector<std::int16_t>&, const std::string&)
{
    return make_error("No model loaded. Download a model first.");
}

std::string backend_name(EngineState&) { return "cpu"; }

}
