#pragma once

#include "base/native_window.h"
#include "base/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The desktop facilities the core uses, each behind an interface with a Linux implementation and
// an in-memory one for the headless harness. The program owns one of each, made before the App
// that borrows them and kept as long as it.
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

// Registers shortcuts system-wide and calls their handler on the main thread. Main thread only.
class HotkeyFacility {
public:
    virtual ~HotkeyFacility() = default;
    // Releases every registered shortcut and drops its handler. Fails only when the desktop cannot
    // be reached (the X11 one: "no X11 display").
    virtual Status unregister_all() = 0;
    // Takes the combination and keeps `handler` until unregister_all. The program releases the
    // old shortcut first, so an implementation may hold just one. Fails with "HotKey already
    // registered: <combination>" when another program holds it, else with the desktop's reason.
    virtual Status register_hotkey(const ParsedHotkey& hotkey, std::function<void(HotkeyEvent)> handler) = 0;
};

// Start at login for the current user, for the program's own executable without arguments.
// Called on the main thread (the page's commands); each call reads or writes the desktop's own
// record, nothing is cached. Failures are one sentence naming the file or the cause.
class AutostartFacility {
public:
    virtual ~AutostartFacility() = default;
    // Whether the next login would start the program.
    virtual Result<bool> is_enabled() = 0;
    virtual Status enable() = 0;
    // Refuses, changing nothing, when it would have to remove a start-up entry of the user's that
    // the program did not make.
    virtual Status disable() = 0;
};

// Plain text on the system clipboard. Any thread may call.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Fails when the clipboard holds no text or its owner does not answer in time (the GTK one
    // waits 500 ms); callers treat any failure as "nothing to read".
    virtual Result<std::string> read_text() = 0;
    // Makes the program the clipboard's owner, holding a copy of `text`. Fails when the desktop
    // refuses the ownership or cannot be reached (the GTK one, called off the main thread, waits
    // up to 10 s for the main loop to take the write).
    virtual Status write_text(std::string_view text) = 0;
};

enum class SynthKey {
    Control,
    V,  // the key that types "v" in the current keyboard layout
};

// One keystroke session, used by one thread at a time. Destroying it releases every key it still
// holds down. Each call fails with one sentence naming the key and why the desktop refused it.
class KeySession {
public:
    virtual ~KeySession() = default;
    virtual Status press(SynthKey key) = 0;
    // Press and release.
    virtual Status click(SynthKey key) = 0;
    virtual Status release(SynthKey key) = 0;
};

// Synthetic keystrokes, as if typed on the keyboard. Any thread may call.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;
    // A new session the caller owns. Fails when the desktop cannot be reached or offers no
    // synthetic keystrokes.
    virtual Result<std::unique_ptr<KeySession>> create_session() = 0;
};

// The desktop's notion of the foreground (active) window. Any thread may call; the tracker thread
// and the transcription worker both do.
class ForegroundWindows {
public:
    virtual ~ForegroundWindows() = default;
    // 0 when there is none or the desktop cannot be reached.
    virtual NativeWindow foreground_window() = 0;
    // Brings the window to the foreground; false when it did not become the active window. May
    // block a moment while the window manager acts (the X11 one waits up to 250 ms).
    virtual bool set_foreground_window(NativeWindow window) = 0;
};

// Opens the desktop's own settings pages. Called on the main thread (the page's commands).
class SystemSettings {
public:
    virtual ~SystemSettings() = default;
    // Starts the sound-input settings without waiting; failures are ignored, silently.
    virtual void open_microphone_settings() = 0;
};

}
