#pragma once

#include "main/app.h"
#include "main/result.h"

#include <string>

namespace tamberlyn {

// The body of the asynchronous command download_model; runs on a task-runtime worker.
Status download_model(App& app, const std::string& model_name);

}
