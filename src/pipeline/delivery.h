#pragma once

#include "base/result.h"
#include "state/app.h"
#include "state/app_settings.h"

#include <atomic>
#include <string>
#include <string_view>

namespace tamberlyn {

// The body of the tracker thread that start-up runs once: remembers the last foreground window
// other than the pill in LAST_FOREGROUND_HWND, every 200 ms, forever. `app` must live as long as
// the process, as the program's handle does.
void foreground_tracker_thread(App& app);
// The tracker's loop; returns within 200 ms once `stop` is set (the program never sets it, tests
// do). A window of 0 (none known) is not remembered.
void track_foreground_windows(App& app, const std::atomic<bool>& stop);

// Pastes the text into the last foreground window with Ctrl+V, or leaves it on the clipboard, and
// gives the message to show: "Transcription pasted." or "Copied transcription to clipboard.
// Paste manually." (clipboard-only mode, no window remembered, the window could not be brought
// back, or the user moved to another window meanwhile). Runs on the transcription worker and
// blocks it for about half a second while pasting. With `restore_clipboard`, text that was on
// the clipboard is put back 400 ms after the keystroke, when the paste succeeded. Fails with
// "Failed to set clipboard: <reason>", "Failed to create the key synthesiser: <reason>", or "Key
// press failed: ", "Key click failed: " or "Key release failed: " and the reason; the
// transcription is then left on the clipboard if it got there.
Result<std::string> deliver_text(App& app, const std::string& text, OutputMode mode, bool restore_clipboard);
// Puts the text on the clipboard; also the whole body of the command copy_history_text. Any
// thread. Fails with "Failed to set clipboard: <the clipboard's reason>".
Status copy_to_clipboard(App& app, std::string_view text);

// "Key release failed: <description>", the message for a refused release of Control.
std::string format_key_release_error(const std::string& description);

}
