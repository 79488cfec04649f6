#pragma once

#include "base/result.h"
#include "state/engine_state.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

// "ggml-<name>.bin" in the configuration folder's "models" folder, then in the resource folder's.
// Creates nothing. None when neither exists, and for a name that could leave those folders
// (empty, or holding a slash, a backslash, a NUL or ".."). Only looks at the file system; any
// thread may call.
std::optional<std::string> find_model_file(std::string_view model_name,
                                           const std::optional<std::filesystem::path>& resource_dir);

// Makes sure `model_cache` holds the model loaded from exactly this path: reuses a cached model
// with the same path text without touching the disk; otherwise loads it on the GPU first (while
// `use_gpu` holds and a GPU device is present), then on the CPU, and records the backend used
// (a model that had to fall back to the CPU turns `use_gpu` off). Blocks for the whole load; the
// model-cache lock is taken only to look and to store, so the load runs beside an inference and
// the store waits for it. Fails with "Model file not found: <path>" or, when every backend failed,
// "Failed to load model with cpu backend: Failed to create a new whisper context." followed by
// the file check's finding or whisper.cpp's complaint when there is one; the cache and `use_gpu`
// are then left as they were. Any thread may call.
Status ensure_model_loaded(EngineState& engine, const std::string& model_path);

// Transcribes 16 kHz mono 16-bit samples with the cached model, holding the model-cache lock for
// the whole inference. The language "auto" lets the engine detect it; any other text is passed on.
// The text is the segments trimmed of white space and joined by spaces, a segment that is not
// valid UTF-8 left out; possibly empty. Fails with "No model loaded. Download a model first." or
// with run_whisper's text. Any thread may call; blocks for the inference.
Result<std::string> transcribe_samples(EngineState& engine, const std::vector<std::int16_t>& samples,
                                       const std::string& language);

// "vulkan" or "cpu": the cached model's backend, or the GPU probe's answer when none is cached.
// Waits for an inference in progress, which holds the model-cache lock.
std::string backend_name(EngineState& engine);

// One inference on a loaded model with the program's fixed parameters. Only transcribe_samples
// calls it in the program; the benchmark measures it against whisper.cpp called directly.
// Samples are scaled by 1/32767. Each call makes and frees its own decoding state, which holds a
// reference to `model`'s context for the run. Fails with "Failed to create whisper state: ..." or
// "Transcription failed on <backend> backend: " followed by the cause (an empty sample buffer, a
// NUL in `language`, or whisper.cpp's error).
Result<std::string> run_whisper(const LoadedModel& model, const std::vector<std::int16_t>& samples,
                                const std::string& language);

// Hands the heap memory that a finished run freed back to the system. Each run creates and frees
// a decoding state with large compute buffers; glibc would otherwise keep the freed pages for the
// life of the process, and a program that runs all day should not hold them. Costs a few
// milliseconds; call it when no result is waiting on it. Does nothing outside glibc. Any thread.
void release_freed_memory();

// whisper.cpp's and ggml's log output goes to standard error, never to standard output (which
// the headless harness keeps for its protocol). Idempotent; the engine calls it itself.
void route_engine_logs_to_stderr();

}
