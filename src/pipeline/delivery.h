#pragma once

#include "main/app.h"
#include "main/app_settings.h"
#include "base/result.h"

#include <atomic>
#include <string>
#include <string_view>

namespace tamberlyn {

// Remembers the last foreground window other than the pill, every 200 ms, forever.
void foreground_tracker_thread(App& app);
// The tracker's loop; returns once `stop` is set (the program never sets it, tests do).
void track_foreground_windows(App& app, const std::atomic<bool>& stop);

// Pastes the text into the last foreground window, or leaves it on the clipboard; gives the
// message to show.
Result<std::string> deliver_text(App& app, const std::string& text, OutputMode mode, bool restore_clipboard);
// Puts the text on the clipboard; also the whole body of the command copy_history_text.
Status copy_to_clipboard(App& app, std::string_view text);

std::string format_key_release_error(const std::string& description);

}
