#pragma once

#include "base/result.h"
#include "state/app.h"
#include "state/app_settings.h"
#include "state/engine_state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

// What the worker calls to turn samples into delivered text. The program uses the real speech
// engine and text delivery; tests swap in their own to reach every path without whisper.cpp.
// Each reports failure as a value (find_model_file: none when the model is missing); a throw is
// caught by the worker and reported as an unexpected failure. All are called on the worker thread.
struct TranscriptionServices {
    std::function<std::optional<std::string>(std::string_view model, const std::optional<std::filesystem::path>&)>
        find_model_file;
    std::function<Status(EngineState&, const std::string& path)> ensure_model_loaded;
    std::function<Result<std::string>(EngineState&, const std::vector<std::int16_t>&, const std::string& language)>
        transcribe_samples;
    std::function<std::string(EngineState&)> backend_name;
    std::function<Result<std::string>(App&, const std::string& text, OutputMode, bool restore_clipboard)> deliver_text;

    static TranscriptionServices real();
};

// The payload of "transcription-result".
struct TranscriptionResult {
    std::string text;
    double timestamp = 0.0;
    double duration = 0.0;
};

// Compact JSON of the payload.
std::string transcription_result_serialize(const TranscriptionResult& result);

// One run: takes `pending_audio`, transcribes and delivers it, appends the history entry and
// reports the outcome. Clears `is_transcribing` on every path before the final reports. Never
// throws: a failure is logged and reported as "transcription-error" and an "error" status.
// `services` is borrowed for the run.
void transcription_worker(App app, const TranscriptionServices& services = TranscriptionServices::real());

// Starts the worker on a detached thread of its own, counted as background work. When no thread
// can be started, the run ends at once as a reported failure and `is_transcribing` is cleared.
void start_transcription_thread(App app);

}
