/*
 * Checks the hotkey text grammar and the registration built on it. `parse_hotkey` turns a text
 * into a ParsedHotkey, four modifier flags plus a canonical key name, or refuses it.
 * `register_hotkey` parses the text, hands the result to the fake app's hotkey service and writes
 * to app.log in a temporary config folder. The registration tests then call the handler the fake
 * service holds with press and release events, and read the app-status events and log lines that
 * follow. Each fixture test gets a fresh config folder and fake app, so registrations and log
 * lines never carry over between tests.
 */
#include "main/hotkey.h"
#include "main/hotkey_keys.h"

#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tamberlyn;
using namespace tamberlyn::testing;

namespace {

// Arguments follow ParsedHotkey's field order: control, alt, shift, super, then the canonical key
// name. For example, combo(true, false, true, false, "Space") is what CommandOrControl+Shift+Space
// must parse to.
ParsedHotkey combo(bool control, bool alt, bool shift, bool super, const char* key)
{
    return ParsedHotkey{control, alt, shift, super, key};
}

// Every modifier flag off. Plain keys such as "F9", and aliases such as "Esc", must produce this
// form.
ParsedHotkey key_only(const char* key) { return combo(false, false, false, false, key); }

}

TEST(HotkeyGrammar, AcceptsThePresetsAndTheWholeGrammar)
{
    struct Case {
        const char* text;
        ParsedHotkey expected;
    };
    const Case cases[] = {
        // The page's presets.
        {"CommandOrControl+Shift+Space", combo(true, false, true, false, "Space")},
        {"CommandOrControl+Shift+V", combo(true, false, true, false, "KeyV")},
        {"CommandOrControl+Alt+R", combo(true, true, false, false, "KeyR")},
        {"F9", key_only("F9")},
        {"F10", key_only("F10")},
        // Case is ignored and tokens of a combination are trimmed.
        {"ctrl + shift + space", combo(true, false, true, false, "Space")},
        {"CTRL+SHIFT+SPACE", combo(true, false, true, false, "Space")},
        {"\tAlt\t+\u00a0x\u3000", combo(false, true, false, false, "KeyX")},
        // Every modifier name, repeats and free order.
        {"Control+Option+Cmd+a", combo(true, true, false, true, "KeyA")},
        {"CmdOrCtrl+CmdOrControl+CommandOrCtrl+commandorcontrol+b", combo(true, false, false, false, "KeyB")},
        {"Super+Command+Shift+Shift+c", combo(false, false, true, true, "KeyC")},
        {"Shift+Alt+CommandOrControl+Enter", combo(true, true, true, false, "Enter")},
        // A lone key of any kind, without modifiers.
        {"A", key_only("KeyA")},
        {"keyz", key_only("KeyZ")},
        {"7", key_only("Digit7")},
        {"Digit0", key_only("Digit0")},
        {"F24", key_only("F24")},
        // Punctuation by character and by name.
        {"`", key_only("Backquote")},
        {"Ctrl+\\", combo(true, false, false, false, "Backslash")},
        {"Ctrl+[", combo(true, false, false, false, "BracketLeft")},
        {"Ctrl+]", combo(true, false, false, false, "BracketRight")},
        {"Ctrl+,", combo(true, false, false, false, "Comma")},
        {"Ctrl+=", combo(true, false, false, false, "Equal")},
        {"Ctrl+-", combo(true, false, false, false, "Minus")},
        {"Ctrl+.", combo(true, false, false, false, "Period")},
        {"Ctrl+;", combo(true, false, false, false, "Semicolon")},
        {"Ctrl+/", combo(true, false, false, false, "Slash")},
        {"Ctrl+quote", combo(true, false, false, false, "Quote")},
        // Aliases.
        {"PauseBreak", key_only("Pause")},
        {"Esc", key_only("Escape")},
        {"Up", key_only("ArrowUp")},
        {"Down", key_only("ArrowDown")},
        {"Left", key_only("ArrowLeft")},
        {"Right", key_only("ArrowRight")},
        {"Num5", key_only("Numpad5")},
        {"NumPlus", key_only("NumpadAdd")},
        {"NumpadPlus", key_only("NumpadAdd")},
        {"NumAdd", key_only("NumpadAdd")},
        {"NumDecimal", key_only("NumpadDecimal")},
        {"NumDivide", key_only("NumpadDivide")},
        {"NumEnter", key_only("NumpadEnter")},
        {"NumEqual", key_only("NumpadEqual")},
        {"NumMultiply", key_only("NumpadMultiply")},
        {"NumSubtract", key_only("NumpadSubtract")},
        {"VolumeDown", key_only("AudioVolumeDown")},
        {"VolumeUp", key_only("AudioVolumeUp")},
        {"VolumeMute", key_only("AudioVolumeMute")},
        {"MediaTrackPrev", key_only("MediaTrackPrevious")},
    };
    // Every case must meet three conditions: it parses, it equals its expected value, and it
    // yields a key that is_hotkey_key_name accepts. So an alias or a punctuation character must
    // end up as a canonical name, never as the text it was written as.
    for (const auto& c : cases) {
        auto parsed = parse_hotkey(c.text);
        // ASSERT rather than EXPECT, so a refused text stops the loop before the dereference on
        // the next line.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
        EXPECT_TRUE(is_hotkey_key_name(parsed->key)) << c.text;
    }
}

TEST(HotkeyGrammar, EveryCanonicalKeyNameParsesToItself)
{
    // Any name added to HOTKEY_KEY_NAMES must also be accepted by the parser unchanged and without
    // modifiers, so the list and the grammar cannot drift apart.
    for (auto name : HOTKEY_KEY_NAMES) {
        auto parsed = parse_hotkey(name);
        ASSERT_TRUE(parsed.has_value()) << name;
        // The temporary string lives until the end of the full expression, long enough for
        // key_only to build its ParsedHotkey from the pointer.
        EXPECT_EQ(*parsed, key_only(std::string(name).c_str())) << name;
    }
}

TEST(HotkeyGrammar, RefusesInvalidTexts)
{
    const char* cases[] = {
        "",
        " F9",  // a lone key is not trimmed
        "F9 ",
        "Shift+Space+A",  // two keys
        "Space+Shift",  // a modifier after the key
        "Ctrl+",  // empty tokens
        "Ctrl++",
        "+A",
        "Ctrl+ +A",
        "Ctrl+Shift",  // no key
        "Shift",
        "CommandOrControl+Return",  // RETURN is not a key name
        "'",  // the apostrophe only by its name
        "Ctrl+'",
        "F0",
        "F25",
        "F01",
        "Ctrl+F100",
        "Key1",
        "KeyAB",
        "Digit",
        "Num10",
        "Numpad",
        "Ctrl+Hyper+A",
        "Ctrl+Space Bar",
        "Shift+A+",
        "CommandOrControlX",  // after the replacement: "CmdOrCtrlX", not a name
    };
    // Quoting the text in the failure message keeps the leading and trailing whitespace of cases
    // like " F9" visible.
    for (const char* text : cases)
        EXPECT_FALSE(parse_hotkey(text).has_value()) << '"' << text << '"';
}

class HotkeyRegistration : public ::testing::Test {
protected:
    // Reads the log file kept in the test's own config folder, so each test sees only the lines it
    // caused.
    std::vector<std::string> app_log() { return log_messages(config.path() / "app.log"); }

    // Declared before `fake`, so it is constructed first and destroyed last.
    TempConfigDir config;
    FakeApp fake;
};

TEST_F(HotkeyRegistration, RegistersTheParsedCombinationAndLogsIt)
{
    ASSERT_TRUE(register_hotkey(fake.app, "CommandOrControl+Shift+Space"));
    ASSERT_TRUE(fake.hotkeys.registered.has_value());
    EXPECT_EQ(*fake.hotkeys.registered, combo(true, false, true, false, "Space"));
    // The log line carries the text as given, not the parsed, canonical form.
    EXPECT_EQ(app_log(), std::vector<std::string>{"Registered hotkey CommandOrControl+Shift+Space"});

    // A later registration replaces the earlier one.
    ASSERT_TRUE(register_hotkey(fake.app, "F9"));
    // Only one hotkey is held at a time: the F9 registration takes the place of the earlier
    // combination.
    EXPECT_EQ(*fake.hotkeys.registered, key_only("F9"));
}

TEST_F(HotkeyRegistration, AFailedRegistrationLeavesNoHotkeyAtAll)
{
    ASSERT_TRUE(register_hotkey(fake.app, "F9"));

    // The text in the message is the text as received, before CommandOrControl is rewritten.
    Status invalid = register_hotkey(fake.app, "CommandOrControl+Return");
    // A failed Status converts to false, and its error() carries the message.
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Invalid hotkey: CommandOrControl+Return");
    // A failed parse also drops the F9 that was registered before it, rather than keeping it.
    EXPECT_FALSE(fake.hotkeys.registered.has_value());

    ASSERT_TRUE(register_hotkey(fake.app, "F9"));
    // The fake service refuses any combination listed here, which makes the registration fail with
    // the conflict.
    fake.hotkeys.taken_by_others.push_back(combo(true, true, false, false, "KeyR"));
    Status taken = register_hotkey(fake.app, "CommandOrControl+Alt+R");
    ASSERT_FALSE(taken);
    // The message wraps the service's own error, which names the key by its canonical name, KeyR,
    // while the outer part quotes the text as received.
    EXPECT_EQ(taken.error(), "Failed to register hotkey 'CommandOrControl+Alt+R': HotKey already registered: KeyR");
    EXPECT_FALSE(fake.hotkeys.registered.has_value());

    // Only the two successes were logged.
    EXPECT_EQ(app_log(), (std::vector<std::string>{"Registered hotkey F9", "Registered hotkey F9"}));
}

TEST_F(HotkeyRegistration, OnlyAPressTogglesAndAFailedToggleIsLoggedAndReported)
{
    ASSERT_TRUE(register_hotkey(fake.app, "F9"));
    // Collects every app-status event emitted so far, each of which must be in the error state.
    // Because events accumulate, the second check further down expects both messages in order.
    auto error_statuses = [&] {
        std::vector<std::string> messages;
        for (const auto& event : fake.shell.events_named("app-status")) {
            auto payload = nlohmann::json::parse(event.payload);
            EXPECT_EQ(payload["state"], "error");
            messages.push_back(payload["message"]);
        }
        return messages;
    };

    // Not recording: a press starts, which a running transcription refuses without any device.
    fake.state.is_transcribing.with_lock([](bool& busy) { busy = true; });
    fake.hotkeys.handler(HotkeyEvent::Released);
    // A release is ignored entirely: no status event is emitted.
    EXPECT_TRUE(fake.shell.events().empty());
    fake.hotkeys.handler(HotkeyEvent::Pressed);
    EXPECT_EQ(error_statuses(), std::vector<std::string>{"Transcription is still in progress."});
    EXPECT_EQ(app_log().back(), "Hotkey toggle failed: Transcription is still in progress.");

    // Recording: a press stops, which fails here because no recorder was ever started.
    fake.state.is_recording.with_lock([](bool& recording) { recording = true; });
    fake.hotkeys.handler(HotkeyEvent::Released);
    EXPECT_TRUE(fake.state.is_recording.get());
    fake.hotkeys.handler(HotkeyEvent::Pressed);
    // The recording flag is cleared even though the stop itself failed.
    EXPECT_FALSE(fake.state.is_recording.get());
    EXPECT_EQ(error_statuses(),
              (std::vector<std::string>{"Transcription is still in progress.", "Recording handle was missing."}));
    EXPECT_EQ(app_log().back(), "Hotkey toggle failed: Recording handle was missing.");
}
