#pragma once

#include "base/result.h"
#include "state/app.h"

#include <cstdint>
#include <string>

namespace tamberlyn {

// The body of the asynchronous command download_model; runs on a task-runtime worker and blocks
// it for the whole transfer. One download at a time: a second one fails at once with "Another
// model download is already in progress."; otherwise fails with download_model_file's text.
// Reports its start and end through "app-status". `app` must outlive the call.
Status download_model(App& app, const std::string& model_name);

// Fetches one catalogue model into the models folder through the partial file
// "ggml-<name>.bin.tmp", sending "model-download-progress" per chunk. A model file that is
// already present succeeds at once without a request. Fails with one sentence that names the
// stage ("Unknown model: ...", "Download request failed: ...", "Download failed with status:
// 404 Not Found", "Write error: ...", ...); a failed transfer leaves the partial file behind, and
// the next attempt starts it afresh.
Status download_model_file(App& app, const std::string& model_name);

// The whole percentage of `received` out of `total`, truncated toward zero (0.29 * 100 in double
// precision lies just below 29, so 29 of 100 bytes gives 28). 0 when `total` is 0.
std::uint32_t download_progress_percent(std::uint64_t received, std::uint64_t total);

}
