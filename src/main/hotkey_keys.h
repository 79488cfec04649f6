#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace tamberlyn {

// Every key name a ParsedHotkey can carry, in the W3C KeyboardEvent.code style. parse_hotkey
// produces only these names; each platform's hotkey facility maps them to its own key codes.
inline constexpr std::array<std::string_view, 117> HOTKEY_KEY_NAMES = {
    // Letters.
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL",
    "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX",
    "KeyY", "KeyZ",
    // Digits of the main row.
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8",
    "Digit9",
    // Punctuation.
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period",
    "Quote", "Semicolon", "Slash",
    // Function keys.
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15",
    "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    // Editing and navigation.
    "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End", "Home", "Insert", "PageDown",
    "PageUp", "PrintScreen", "ScrollLock", "NumLock", "Pause", "Escape", "ArrowUp", "ArrowDown",
    "ArrowLeft", "ArrowRight",
    // Numeric keypad.
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter",
    "NumpadEqual", "NumpadMultiply", "NumpadSubtract",
    // Media.
    "AudioVolumeDown", "AudioVolumeUp", "AudioVolumeMute", "MediaPlay", "MediaPause",
    "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious",
};

inline constexpr bool is_hotkey_key_name(std::string_view name)
{
    return std::find(HOTKEY_KEY_NAMES.begin(), HOTKEY_KEY_NAMES.end(), name) != HOTKEY_KEY_NAMES.end();
}

}
