#pragma once

#include "main/app.h"
#include "base/result.h"

#include <cstdint>
#include <string>

namespace tamberlyn {

// The body of the asynchronous command download_model; runs on a task-runtime worker. One
// download at a time; reports its start and end through "app-status".
Status download_model(App& app, const std::string& model_name);

// Fetches one catalogue model into the models folder through the partial file
// "ggml-<name>.bin.tmp", sending "model-download-progress" per chunk. A model file that is
// already present succeeds at once without a request.
Status download_model_file(App& app, const std::string& model_name);

// The whole percentage of `received` out of `total`, truncated toward zero (0.29 * 100 in double
// precision lies just below 29, so 29 of 100 bytes gives 28).
std::uint32_t download_progress_percent(std::uint64_t received, std::uint64_t total);

}
