#pragma once

#include "main/app.h"
#include "base/result.h"
#include "platform/services.h"

#include <optional>
#include <string_view>

namespace tamberlyn {

std::optional<ParsedHotkey> parse_hotkey(std::string_view text);
Status register_hotkey(App& app, std::string_view text);
void hotkey_handler(App& app, const ParsedHotkey& hotkey, HotkeyEvent event);

}
