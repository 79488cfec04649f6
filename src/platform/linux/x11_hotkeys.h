#pragma once

#include "platform/services.h"

#include <memory>

namespace tamberlyn::linux_desktop {

// System-wide hotkeys through passive key grabs on the X root window of GTK's display. Needs GTK
// initialised on an X11 display; every call, and every handler call, is on the main thread.
std::unique_ptr<HotkeyFacility> make_x11_hotkeys();

// The text after "HotKey already registered: ", e.g. "Control+Shift+Space".
std::string describe_hotkey(const ParsedHotkey& hotkey);

}
