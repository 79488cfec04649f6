#pragma once

#include "main/app.h"
#include "main/result.h"

#include <string>

namespace tamberlyn {

// The setup hook, run on the main thread once the shell has created the pill window.
Status setup_app(App& app, const std::string& hotkey);

}
