#include "main/hotkey.h"

// Interim until the hotkey grammar lands.
namespace tamberlyn {

std::optional<ParsedHotkey> parse_hotkey(std::string_view) { return std::nullopt; }
Status register_hotkey(App&, std::string_view text) { return make_error("Invalid hotkey: " + std::string(text)); }
void hotkey_handler(App&, const ParsedHotkey&, HotkeyEvent) { }

}
