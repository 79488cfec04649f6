/*
 * Turns hotkey text such as "CmdOrCtrl+Shift+Space" into a ParsedHotkey of modifier flags and one
 * key code, registers it with the hotkey facility, and toggles recording when it is pressed.
 * parse_hotkey splits the text at '+' and maps each token through modifier_for or key_code; the
 * key must be the last token. register_hotkey clears every earlier registration, then installs a
 * handler that captures the app and the parsed hotkey. hotkey_handler reads is_recording to choose
 * between start and stop, and reports a failure through the app log and an app-status event.
 */
#include "main/hotkey.h"

#include "base/text.h"
#include "main/hotkey_keys.h"
#include "pipeline/recording.h"
#include "state/app_log.h"
#include "state/app_status.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamberlyn {

namespace {

// Several names map to each modifier; repeating one just sets its flag again.
enum class Modifier { Control, Alt, Shift, Super };

struct NamedModifier {
    std::string_view name;
    Modifier modifier;
};

// Matched after upper-casing, so "ctrl" and "Ctrl" both work. The plain CMD and COMMAND names give
// Super, while every CmdOrCtrl-style name gives Control.
constexpr auto MODIFIER_NAMES = std::to_array<NamedModifier>({
    {"CTRL", Modifier::Control},
    {"CONTROL", Modifier::Control},
    {"CMDORCTRL", Modifier::Control},
    {"CMDORCONTROL", Modifier::Control},
    {"COMMANDORCTRL", Modifier::Control},
    {"COMMANDORCONTROL", Modifier::Control},
    {"ALT", Modifier::Alt},
    {"OPTION", Modifier::Alt},
    {"SHIFT", Modifier::Shift},
    {"CMD", Modifier::Super},
    {"COMMAND", Modifier::Super},
    {"SUPER", Modifier::Super},
});

struct NamedKey {
    std::string_view name;  // upper case
    std::string_view code;
};

// Names other than the letter, digit, function-key and keypad-digit families, which are built
// from their number. Punctuation also has a one-character form, handled separately.
constexpr auto KEY_NAMES = std::to_array<NamedKey>({
    {"BACKQUOTE", "Backquote"},
    {"BACKSLASH", "Backslash"},
    {"BRACKETLEFT", "BracketLeft"},
    {"BRACKETRIGHT", "BracketRight"},
    {"COMMA", "Comma"},
    {"EQUAL", "Equal"},
    {"MINUS", "Minus"},
    {"PERIOD", "Period"},
    {"QUOTE", "Quote"},
    {"SEMICOLON", "Semicolon"},
    {"SLASH", "Slash"},
    {"BACKSPACE", "Backspace"},
    {"CAPSLOCK", "CapsLock"},
    {"ENTER", "Enter"},
    {"SPACE", "Space"},
    {"TAB", "Tab"},
    {"DELETE", "Delete"},
    {"END", "End"},
    {"HOME", "Home"},
    {"INSERT", "Insert"},
    {"PAGEDOWN", "PageDown"},
    {"PAGEUP", "PageUp"},
    {"PRINTSCREEN", "PrintScreen"},
    {"SCROLLLOCK", "ScrollLock"},
    {"NUMLOCK", "NumLock"},
    {"PAUSE", "Pause"},
    {"PAUSEBREAK", "Pause"},
    {"ESCAPE", "Escape"},
    {"ESC", "Escape"},
    {"ARROWUP", "ArrowUp"},
    {"UP", "ArrowUp"},
    {"ARROWDOWN", "ArrowDown"},
    {"DOWN", "ArrowDown"},
    {"ARROWLEFT", "ArrowLeft"},
    {"LEFT", "ArrowLeft"},
    {"ARROWRIGHT", "ArrowRight"},
    {"RIGHT", "ArrowRight"},
    {"NUMPADADD", "NumpadAdd"},
    {"NUMADD", "NumpadAdd"},
    {"NUMPADPLUS", "NumpadAdd"},
    {"NUMPLUS", "NumpadAdd"},
    {"NUMPADDECIMAL", "NumpadDecimal"},
    {"NUMDECIMAL", "NumpadDecimal"},
    {"NUMPADDIVIDE", "NumpadDivide"},
    {"NUMDIVIDE", "NumpadDivide"},
    {"NUMPADENTER", "NumpadEnter"},
    {"NUMENTER", "NumpadEnter"},
    {"NUMPADEQUAL", "NumpadEqual"},
    {"NUMEQUAL", "NumpadEqual"},
    {"NUMPADMULTIPLY", "NumpadMultiply"},
    {"NUMMULTIPLY", "NumpadMultiply"},
    {"NUMPADSUBTRACT", "NumpadSubtract"},
    {"NUMSUBTRACT", "NumpadSubtract"},
    {"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
    {"VOLUMEDOWN", "AudioVolumeDown"},
    {"AUDIOVOLUMEUP", "AudioVolumeUp"},
    {"VOLUMEUP", "AudioVolumeUp"},
    {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
    {"VOLUMEMUTE", "AudioVolumeMute"},
    {"MEDIAPLAY", "MediaPlay"},
    {"MEDIAPAUSE", "MediaPause"},
    {"MEDIAPLAYPAUSE", "MediaPlayPause"},
    {"MEDIASTOP", "MediaStop"},
    {"MEDIATRACKNEXT", "MediaTrackNext"},
    {"MEDIATRACKPREV", "MediaTrackPrevious"},
    {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
});

struct PunctuationChar {
    char character;
    std::string_view code;
};

// The apostrophe has no one-character form: it is a key only by its name QUOTE.
constexpr auto PUNCTUATION_CHARS = std::to_array<PunctuationChar>({
    {'`', "Backquote"},
    {'\\', "Backslash"},
    {'[', "BracketLeft"},
    {']', "BracketRight"},
    {',', "Comma"},
    {'=', "Equal"},
    {'-', "Minus"},
    {'.', "Period"},
    {';', "Semicolon"},
    {'/', "Slash"},
});

// Only ASCII letters change; every other byte, including the bytes of UTF-8 sequences, is copied
// as it is.
std::string to_upper_ascii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only upper case counts, because every caller passes text that has already been upper-cased.
bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// "F1" to "F24": digits only, no leading zero.
std::optional<int> function_key_number(std::string_view digits)
{
    // For example, "07" is refused for its leading zero and "123" for its length, while "25"
    // passes the digit checks but fails the range check.
    if (digits.empty() || digits.size() > 2 || digits[0] == '0')
        return std::nullopt;
    int number = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 24)
        return std::nullopt;
    return number;
}

// Worked cases after upper-casing: "a" gives "KeyA", "keyq" gives "KeyQ", "num5" gives "Numpad5",
// "f12" gives "F12", and "esc" gives "Escape" through the table.
std::optional<std::string> key_code(std::string_view token)
{
    std::string upper = to_upper_ascii(token);
    std::string_view name = upper;

    // One character can only be a letter, a digit or listed punctuation; anything else, the
    // apostrophe included, gives no key.
    if (name.size() == 1) {
        char c = name[0];
        if (is_letter(c))
            return std::string("Key") + c;
        if (is_digit(c))
            return std::string("Digit") + c;
        for (const auto& punctuation : PUNCTUATION_CHARS)
            if (punctuation.character == c)
                return std::string(punctuation.code);
        return std::nullopt;
    }
    // The exact size checks send longer forms such as "KEYAB" on to the table, which then has no
    // match.
    if (name.size() == 4 && name.starts_with("KEY") && is_letter(name[3]))
        return std::string("Key") + name[3];
    if (name.size() == 6 && name.starts_with("DIGIT") && is_digit(name[5]))
        return std::string("Digit") + name[5];
    if (name.size() == 7 && name.starts_with("NUMPAD") && is_digit(name[6]))
        return std::string("Numpad") + name[6];
    // "NUMPAD5" was caught above by its size of 7, so only the four-character short form reaches
    // this check.
    if (name.size() == 4 && name.starts_with("NUM") && is_digit(name[3]))
        return std::string("Numpad") + name[3];
    // A failed number does not refuse the token: "F" alone or "FOO" falls through to the name
    // table.
    if (name.starts_with("F"))
        if (auto number = function_key_number(name.substr(1)))
            return "F" + std::to_string(*number);
    for (const auto& key : KEY_NAMES)
        if (key.name == name)
            return std::string(key.code);
    return std::nullopt;
}

std::optional<Modifier> modifier_for(std::string_view token)
{
    std::string upper = to_upper_ascii(token);
    for (const auto& named : MODIFIER_NAMES)
        if (named.name == upper)
            return named.modifier;
    return std::nullopt;
}

void add_modifier(ParsedHotkey& hotkey, Modifier modifier)
{
    switch (modifier) {
    case Modifier::Control: hotkey.control = true; break;
    case Modifier::Alt: hotkey.alt = true; break;
    case Modifier::Shift: hotkey.shift = true; break;
    case Modifier::Super: hotkey.super = true; break;
    }
}

// Empty pieces are kept. For example, "Ctrl++" gives "Ctrl", "", "", and "+" gives two empty
// tokens, which send it away from the single-token path.
std::vector<std::string_view> split_at_plus(std::string_view text)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            tokens.push_back(text.substr(start));
            return tokens;
        }
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
}

// The search resumes after the inserted text, so a replacement that contains `from` cannot make
// the loop run forever.
std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}

std::optional<ParsedHotkey> parse_hotkey(std::string_view text)
{
    // Both names mean Control; the shorter one is what the grammar below was written around.
    std::string replaced = replace_all(std::string(text), "CommandOrControl", "CmdOrCtrl");
    // The replacement is case-sensitive; other spellings reach modifier_for unchanged, which
    // upper-cases them itself.
    auto tokens = split_at_plus(replaced);

    ParsedHotkey hotkey;
    // A lone modifier such as "Ctrl" fails here, because key_code knows no modifier names.
    if (tokens.size() == 1) {
        // A lone key is taken exactly as written, without trimming.
        auto code = key_code(tokens[0]);
        if (!code)
            return std::nullopt;
        hotkey.key = std::move(*code);
        return hotkey;
    }

    // A key ends the combination: any token after it, even a modifier, is refused, so "Ctrl+A"
    // passes while "A+Ctrl" fails. A token that trims to empty, as in "Ctrl+ +A", is refused too.
    bool have_key = false;
    for (std::string_view raw : tokens) {
        std::string_view token = trim_unicode_whitespace(raw);
        if (token.empty() || have_key)
            return std::nullopt;
        // Each token is tried as a modifier before it is tried as a key.
        if (auto modifier = modifier_for(token)) {
            add_modifier(hotkey, *modifier);
            continue;
        }
        auto code = key_code(token);
        if (!code)
            return std::nullopt;
        hotkey.key = std::move(*code);
        have_key = true;
    }
    // For example, "Ctrl+Shift" has modifiers but no key and is refused.
    if (!have_key)
        return std::nullopt;
    return hotkey;
}

Status register_hotkey(App& app, std::string_view text)
{
    // Every registration starts from none, so a failure below leaves no hotkey at all.
    (void)app.hotkeys.unregister_all();

    auto parsed = parse_hotkey(text);
    if (!parsed)
        return make_error("Invalid hotkey: " + std::string(text));

    // The handler holds its own copy of the parsed hotkey but holds app by reference, so app must
    // outlive the registration.
    auto status = app.hotkeys.register_hotkey(
        *parsed, [&app, hotkey = *parsed](HotkeyEvent event) { hotkey_handler(app, hotkey, event); });
    if (!status)
        return make_error("Failed to register hotkey '" + std::string(text) + "': " + status.error());

    // The log records the text as the caller gave it, not the parsed form.
    append_log("app", "Registered hotkey " + std::string(text));
    return Status::success();
}

void hotkey_handler(App& app, const ParsedHotkey&, HotkeyEvent event)
{
    // Only presses toggle; any other event, such as a release, is ignored.
    if (event != HotkeyEvent::Pressed)
        return;
    bool recording = app.state.is_recording.get();
    // With is_recording true, a press stops the recording; otherwise it starts one.
    Status status = recording ? stop_recording(app) : start_recording(app);
    if (!status) {
        append_log("app", "Hotkey toggle failed: " + status.error());
        // The same error text goes both to the log and to every page through an Error status.
        emit_app_status(app, StatusKind::Error, status.error());
    }
}

}
