#pragma once

#include "desktop/services.h"

#include <memory>

namespace tamberlyn::linux_desktop {

// System-wide hotkeys through passive key grabs on the X root window of GTK's display. Needs GTK
// initialised on an X11 display; every call, and every handler call, is on the main thread. The
// caller owns the facility; it is never null, but without an X11 display every call fails with
// "no X11 display". Registering fails with "HotKey already registered: <combination>" when
// another client holds the combination, or "Unable to register hotkey: <key>" for a key that
// this keyboard lacks.
std::unique_ptr<HotkeyFacility> make_x11_hotkeys();

// The text after "HotKey already registered: ", e.g. "Control+Shift+Space".
std::string describe_hotkey(const ParsedHotkey& hotkey);

}
