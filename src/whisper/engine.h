#pragma once

#include "base/result.h"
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

// Makes sure `model_cache` holds the model loaded from exactly this path: reuses a cached model
// with the same path text without touching the disk; otherwise loads it on the GPU first (while
// `use_gpu` holds and a GPU device is present), then on the CPU, and records the backend used.
Status ensure_model_loaded(EngineState& engine, const std::string& model_path);

// Transcribes 16 kHz mono 16-bit samples with the cached model, holding the model-cache lock for
// the whole inference. The language "auto" lets the engine detect it; any other text is passed on.
Result<std::string> transcribe_samples(EngineState& engine, const std::vector<std::int16_t>& samples,
                                       const std::string& language);

// "vulkan" or "cpu": the cached model's backend, or the GPU probe's answer when none is cached.
std::string backend_name(EngineState& engine);

// One inference on a loaded model with the program's fixed parameters. Only transcribe_samples
// calls it in the program; the benchmark measures it against whisper.cpp called directly.
Result<std::string> run_whisper(const LoadedModel& model, const std::vector<std::int16_t>& samples,
                                const std::string& language);

// Hands the heap memory that a finished run freed back to the system. Each run creates and frees
// a decoding state with large compute buffers; glibc would otherwise keep the freed pages for the
// life of the process, and a program that runs all day should not hold them. Costs a few
// milliseconds; call it when no result is waiting on it.
void release_freed_memory();

// whisper.cpp's and ggml's log output goes to standard error, never to standard output (which
// the headless harness keeps for its protocol). Idempotent; the engine calls it itself.
void route_engine_logs_to_stderr();

}
