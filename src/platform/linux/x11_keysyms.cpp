/*
 * Maps hotkey key names to X11 keysyms: letters, digits, numpad digits and function keys are
 * computed from the first keysym of their family, and the remaining names are looked up in a fixed
 * table; any other name gives 0.
 */
#include "platform/linux/x11_keysyms.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <charconv>

namespace tamberlyn::linux_desktop {

namespace {

struct NamedKeysym {
    std::string_view name;
    unsigned long keysym;
};

// "MediaPlay" and "MediaPlayPause" share one keysym, so both with the same modifiers resolve to
// the same key.
constexpr std::array<NamedKeysym, 47> NAMED_KEYSYMS = {{
    {"Backquote", XK_grave},
    {"Backslash", XK_backslash},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Comma", XK_comma},
    {"Equal", XK_equal},
    {"Minus", XK_minus},
    {"Period", XK_period},
    {"Quote", XK_apostrophe},
    {"Semicolon", XK_semicolon},
    {"Slash", XK_slash},
    {"Backspace", XK_BackSpace},
    {"CapsLock", XK_Caps_Lock},
    {"Enter", XK_Return},
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Delete", XK_Delete},
    {"End", XK_End},
    {"Home", XK_Home},
    {"Insert", XK_Insert},
    {"PageDown", XK_Page_Down},
    {"PageUp", XK_Page_Up},
    {"PrintScreen", XK_Print},
    {"ScrollLock", XK_Scroll_Lock},
    {"NumLock", XK_Num_Lock},
    {"Pause", XK_Pause},
    {"Escape", XK_Escape},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadSubtract", XK_KP_Subtract},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"MediaPlay", XF86XK_AudioPlay},
    {"MediaPause", XF86XK_AudioPause},
    // X11 has no separate play/pause keysym: keyboards' play/pause key sends XF86AudioPlay.
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
}};

// The number after a family prefix ("F12" -> 12), or -1.
int family_number(std::string_view name, std::string_view prefix)
{
    // A name without the prefix, with nothing after it, or with more than two characters after it
    // gives -1, so "F" and "F123" are refused.
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 2)
        return -1;
    std::string_view digits = name.substr(prefix.size());
    // A leading zero in two digits, as in "F01", is refused so each key has one spelling; "Digit0"
    // still passes as one digit.
    if (digits.size() == 2 && digits[0] == '0')
        return -1;
    int value = -1;
    // Every character after the prefix must be parsed, so "F1a" gives -1.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return -1;
    return value;
}

}

unsigned long x11_keysym_for(std::string_view name)
{
    // Only "KeyA" to "KeyZ" with a capital letter match, giving lowercase keysyms: "KeyC" gives
    // XK_a + 2.
    if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z')
        return XK_a + static_cast<unsigned long>(name[3] - 'A');
    // "Digit10" parses as 10, fails the range check, falls through to the table and ends as 0.
    if (int digit = family_number(name, "Digit"); digit >= 0 && digit <= 9)
        return XK_0 + static_cast<unsigned long>(digit);
    // "NumpadAdd" has three characters after the prefix, so family_number refuses it and the table
    // supplies its keysym.
    if (int digit = family_number(name, "Numpad"); digit >= 0 && digit <= 9)
        return XK_KP_0 + static_cast<unsigned long>(digit);
    // "F12" gives XK_F1 + 11; "F0" and "F25" fall through and give 0.
    if (int number = family_number(name, "F"); number >= 1 && number <= 24)
        return XK_F1 + static_cast<unsigned long>(number - 1);
    for (const NamedKeysym& entry : NAMED_KEYSYMS)
        if (entry.name == name)
            return entry.keysym;
    return 0;
}

}
