#pragma once

#include "main/app.h"
#include "main/app_settings.h"
#include "main/result.h"

#include <string>
#include <string_view>

namespace tamberlyn {

// Remembers the last foreground window other than the pill, every 200 ms, forever.
void foreground_tracker_thread(App& app);
Result<std::string> deliver_text(App& app, const std::string& text, OutputMode mode, bool restore_clipboard);
Status copy_to_clipboard(App& app, std::string_view text);

}
