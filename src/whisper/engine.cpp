/*
 * Loads a whisper.cpp model into EngineState's cache and transcribes 16-bit samples against it.
 * ensure_model_loaded must succeed first; transcribe_samples fails with "No model loaded" while
 * the cache is empty. A load tries the GPU backend before the CPU one, and the backend that
 * succeeds sets use_gpu for the next load. transcribe_samples holds model_cache's lock for the
 * whole run, so a cache check or replacement waits until decoding ends.
 */
#include "whisper/engine.h"

#include "base/gpu_probe.h"
#include "base/text.h"
#include "whisper/model_file_check.h"
#include "whisper/whisper_params.h"

#include <ggml.h>
#include <whisper.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tamberlyn {

namespace {

const char* backend_of(bool on_gpu) { return on_gpu ? "vulkan" : "cpu"; }

// Level and user data are ignored, and a null text is skipped.
void log_to_stderr(ggml_log_level, const char* text, void*)
{
    if (text)
        std::fputs(text, stderr);
}

constexpr const char* NO_CONTEXT = "Failed to create a new whisper context.";

// The engine's own description of a failed load: our file check's finding when the file would
// not survive whisper.cpp's loader, else whisper.cpp's null result.
Result<std::shared_ptr<whisper_context>> load_context(const std::string& path, bool use_gpu)
{
    // The file check runs before whisper.cpp's loader, and its finding follows NO_CONTEXT in the
    // returned message.
    if (auto checked = check_model_file(path); !checked)
        return make_error(std::string(NO_CONTEXT) + " " + checked.error());
    whisper_context* raw = nullptr;
    // An exception from the loader becomes an error result instead of leaving this function.
    try {
        raw = whisper_init_from_file_with_params_no_state(path.c_str(), engine_context_params(use_gpu));
    } catch (const std::exception& e) {
        return make_error(std::string(NO_CONTEXT) + " " + e.what());
    }
    if (!raw)
        return make_error(NO_CONTEXT);
    // The deleter is whisper_free, so the context goes when the last LoadedModel or running
    // transcription holding it lets go.
    return std::shared_ptr<whisper_context>(raw, whisper_free);
}

std::string full_error_description(int code)
{
    switch (code) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    // Any code other than the three named ones, say 3, gives the generic text ending in "Error
    // code: 3".
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
    }
}

}

whisper_context_params engine_context_params(bool use_gpu)
{
    // Starts from whisper.cpp's defaults and overrides only the fields below: first GPU device, no
    // flash attention, no DTW token timestamps.
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = use_gpu;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_n_top = -1;
    params.dtw_aheads = {0, nullptr};
    params.dtw_mem_size = 134217728;  // 128 MiB
    return params;
}

whisper_full_params engine_full_params(const char* language)
{
    // Every other field keeps whisper.cpp's greedy default (threads, temperatures, thresholds).
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.language = language;
    params.translate = false;
    // Each call decodes alone, without text from earlier calls, into one segment and prints
    // nothing.
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    return params;
}

void route_engine_logs_to_stderr()
{
    // call_once installs the two hooks once even when several threads make their first call
    // together.
    static std::once_flag once;
    std::call_once(once, [] {
        ggml_log_set(log_to_stderr, nullptr);
        whisper_log_set(log_to_stderr, nullptr);
    });
}

Status ensure_model_loaded(EngineState& engine, const std::string& model_path)
{
    route_engine_logs_to_stderr();
    // A hit needs the same path text; another spelling of the same file loads it again.
    const bool cached = engine.model_cache.with_lock(
        [&](const std::optional<LoadedModel>& model) { return model && model->model_path == model_path; });
    if (cached)
        return Status::success();

    std::error_code error;
    // The error_code form does not throw; an error reads as a missing file.
    if (!std::filesystem::exists(model_path, error))
        return make_error("Model file not found: " + model_path);

    std::vector<bool> attempts;
    // Attempts are [GPU, CPU] when use_gpu is set and a device is present, else [CPU]; when both
    // fail, only the CPU failure is returned.
    if (engine.use_gpu.get() && gpu_device_present())
        attempts.push_back(true);
    attempts.push_back(false);

    std::string last_failure;
    for (bool on_gpu : attempts) {
        auto context = load_context(model_path, on_gpu);
        if (!context) {
            last_failure = std::string("Failed to load model with ") + backend_of(on_gpu)
                + " backend: " + context.error();
            continue;
        }
        // Replacing the cache drops the old model's reference; use_gpu follows the backend that
        // worked, so after a CPU fallback later loads skip the GPU.
        engine.model_cache.set(LoadedModel{model_path, std::move(context).value(), on_gpu});
        engine.use_gpu.set(on_gpu);
        return Status::success();
    }
    return make_error(last_failure);
}

Result<std::string> run_whisper(const LoadedModel& model, const std::vector<std::int16_t>& samples,
                                const std::string& language)
{
    const std::string failed_on = std::string("Transcription failed on ") + backend_of(model.on_gpu) + " backend: ";
    // whisper.cpp takes the language as a C string: an embedded NUL would silently cut it short.
    if (language.find('\0') != std::string::npos)
        return make_error(failed_on + "the language setting contains a NUL character.");

    std::vector<float> audio;
    audio.reserve(samples.size());
    // Dividing by 32767 maps 32767 to 1.0 and -32768 to about -1.00003.
    for (auto sample : samples)
        audio.push_back(static_cast<float>(sample) / 32767.0f);

    // The state holds its own reference to the context, so the context outlives it even if the
    // cache lets go during the run.
    std::shared_ptr<whisper_context> context = model.whisper_context;
    whisper_state* raw_state = nullptr;
    try {
        raw_state = whisper_init_state(context.get());
    } catch (const std::exception&) {
        raw_state = nullptr;
    }
    if (!raw_state)
        return make_error(std::string("Failed to create whisper state: ") + NO_CONTEXT);
    // The state is freed on every return below.
    std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state(raw_state, whisper_free_state);

    // "auto" is passed as a null pointer; any other value points into language, which outlives the
    // call.
    const whisper_full_params params = engine_full_params(language == "auto" ? nullptr : language.c_str());

    if (audio.empty())
        return make_error(failed_on + "Input sample buffer was empty.");
    int code = 0;
    try {
        // The sample count is narrowed to int for whisper.cpp.
        code = whisper_full_with_state(context.get(), state.get(), params, audio.data(),
                                       static_cast<int>(audio.size()));
    } catch (const std::exception& e) {
        return make_error(failed_on + e.what());
    }
    if (code != 0)
        return make_error(failed_on + full_error_description(code));

    std::string text;
    const int segments = whisper_full_n_segments_from_state(state.get());
    for (int i = 0; i < segments; ++i) {
        const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
        // A null or non-UTF-8 segment is skipped; for "a", a bad one, "c" the text is "a c", and a
        // trailing space left by a skipped last segment is trimmed below.
        if (!segment || !valid_utf8(segment))
            continue;
        text += trim_unicode_whitespace(segment);
        if (i + 1 < segments)
            text += ' ';
    }
    return std::string(trim_unicode_whitespace(text));
}

Result<std::string> transcribe_samples(EngineState& engine, const std::vector<std::int16_t>& samples,
                                       const std::string& language)
{
    route_engine_logs_to_stderr();
    // The lock is held through run_whisper, so the model cannot be replaced while decoding.
    return engine.model_cache.with_lock([&](const std::optional<LoadedModel>& model) -> Result<std::string> {
        if (!model)
            return make_error("No model loaded. Download a model first.");
        return run_whisper(*model, samples, language);
    });
}

void release_freed_memory()
{
#if defined(__GLIBC__)
    // Gives freed heap back to the system under glibc; elsewhere this does nothing.
    malloc_trim(0);
#endif
}

std::string backend_name(EngineState& engine)
{
    const auto on_gpu = engine.model_cache.with_lock(
        [](const std::optional<LoadedModel>& model) -> std::optional<bool> {
            if (!model)
                return std::nullopt;
            return model->on_gpu;
        });
    // Without a loaded model this reports what the next load would try first, judged only by
    // whether a GPU device is present.
    return backend_of(on_gpu ? *on_gpu : gpu_device_present());
}

}
