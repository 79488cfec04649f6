#pragma once

#include "base/native_window.h"
#include "base/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tamberlyn {

// A parsed system-wide shortcut. `key` is a key code name in the W3C KeyboardEvent.code style
// ("KeyA", "Digit1", "Space", "F9", "Backquote", "Numpad0", "AudioVolumeUp", ...).
struct ParsedHotkey {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;  // the Windows key, Mod4 on X11
    std::string key;

    bool operator==(const ParsedHotkey&) const = default;
};

enum class HotkeyEvent {
    Pressed,
    Released,
};

// Registers shortcuts system-wide and calls their handler on the main thread.
class HotkeyFacility {
public:
    virtual ~HotkeyFacility() = default;
    virtual Status unregister_all() = 0;
    virtual Status register_hotkey(const ParsedHotkey& hotkey,
                                   std::function<void(HotkeyEvent)> handler) = 0;
};

// Start at login for the current user, for the program's own executable without arguments.
class AutostartFacility {
public:
    virtual ~AutostartFacility() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
};

// Plain text on the system clipboard.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual Result<std::string> read_text() = 0;
    virtual Status write_text(std::string_view text) = 0;
};

enum class SynthKey {
    Control,
    V,  // the key that types "v" in the current keyboard layout
};

// One keystroke session. Destroying it releases every key it still holds down.
class KeySession {
public:
    virtual ~KeySession() = default;
    virtual Status press(SynthKey key) = 0;
    virtual Status click(SynthKey key) = 0;
    virtual Status release(SynthKey key) = 0;
};

class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;
    virtual Result<std::unique_ptr<KeySession>> create_session() = 0;
};

// The desktop's notion of the foreground (active) window.
class ForegroundWindows {
public:
    virtual ~ForegroundWindows() = default;
    virtual NativeWindow foreground_window() = 0;
    // Brings the window to the foreground; false when it did not become the active window.
    virtual bool set_foreground_window(NativeWindow window) = 0;
};

// Opens the desktop's own settings pages.
class SystemSettings {
public:
    virtual ~SystemSettings() = default;
    // Starts the sound-input settings without waiting; failures are ignored.
    virtual void open_microphone_settings() = 0;
};

}
