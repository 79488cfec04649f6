#pragma once

#include "base/result.h"
#include "desktop/services.h"
#include "state/app.h"

#include <optional>
#include <string_view>

namespace tamberlyn {

// Reads a hotkey text such as "CommandOrControl+Shift+Space": modifiers and one key, joined by
// "+", case ignored, white space around the parts of a combination allowed. None when the text is
// not a hotkey.
std::optional<ParsedHotkey> parse_hotkey(std::string_view text);

// Replaces the program's one system-wide hotkey with `text`; main thread only. Any earlier hotkey
// is released first, so after a failure there is none. Fails with "Invalid hotkey: <text>" or
// "Failed to register hotkey '<text>': <the facility's reason>". The registered handler keeps
// `app`, which must outlive the registration (the program's handle always does).
Status register_hotkey(App& app, std::string_view text);

// The registered hotkey's handler, called on the main thread: a press starts or stops the
// recording, a release does nothing. A failure is logged and reported as an "error" status,
// never returned.
void hotkey_handler(App& app, const ParsedHotkey& hotkey, HotkeyEvent event);

}
