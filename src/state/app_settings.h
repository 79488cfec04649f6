#pragma once

#include <cstdint>
#include <string>

namespace tamberlyn {

enum class OutputMode : std::uint8_t {
    AutoPaste,
    ClipboardOnly,
};

// "autoPaste" or "clipboardOnly", as the settings file and the page spell them. Static text.
const char* output_mode_name(OutputMode mode);

// The user's settings, fields in their written order.
struct AppSettings {
    std::string model = "tiny.en";
    std::string language = "en";
    std::string hotkey = "CommandOrControl+Shift+Space";
    bool showNotification = true;
    OutputMode outputMode = OutputMode::AutoPaste;
    bool restoreClipboard = false;

    bool operator==(const AppSettings&) const = default;
};

}
