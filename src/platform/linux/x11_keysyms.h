#pragma once

#include <string_view>

namespace tamberlyn::linux_desktop {

// The X11 keysym of a hotkey key name (main/hotkey_keys.h: "KeyA", "Space", "F9", ...), or 0 when
// the name is not one of them.
unsigned long x11_keysym_for(std::string_view key_name);

}
