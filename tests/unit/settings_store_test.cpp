/*
 * Tests the settings layer, from the value reader's messages to the save command.
 * app_settings_from_value turns a parsed JSON value into AppSettings or an error text.
 * app_settings_deserialize adds rules about the raw text, and app_settings_file_text and
 * app_settings_serialize give the two written forms. load_settings_at_startup reads settings.json
 * from the folder TempConfigDir sets up. set_settings checks the hotkey, then the model, then
 * registers the hotkey and writes the file, and on success records one app-status event, so each
 * test checks which of those effects a failure leaves behind.
 */
#include "main/settings_store.h"

#include "main/hotkey.h"
#include "state/history.h"
#include "support/fake_app.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using nlohmann::json;

namespace {

// Every field differs from the AppSettings{} default, so a test that reads this record back can
// tell a parsed value from a default one; the with and without helpers start from it.
json valid_settings_object()
{
    return json::parse(R"({"model":"base.en","language":"auto","hotkey":"F9","showNotification":false,)"
                       R"("outputMode":"clipboardOnly","restoreClipboard":true})");
}

// Folds success and failure into one string so a table can compare both alike: "<accepted>" when
// the read succeeds, otherwise the reader's own error text.
std::string reader_message(const json& value)
{
    auto read = app_settings_from_value(value);
    return read ? std::string("<accepted>") : read.error();
}

}

TEST(SettingsCommandReader, EveryFailureHasItsOwnMessage)
{
    // what labels the case in the failure output; message is the exact text expected, compared
    // whole.
    struct Case {
        const char* what;
        json value;
        const char* message;
    };
    // Replaces one field of the valid record, so each case differs from an accepted value in that
    // field alone.
    auto with = [](const char* key, json value) {
        auto object = valid_settings_object();
        object[key] = std::move(value);
        return object;
    };
    // Keys may be erased in any order, but the reader reports the first missing one in field
    // order: erasing hotkey and language reports language.
    auto without = [](std::initializer_list<const char*> keys) {
        auto object = valid_settings_object();
        for (const char* key : keys)
            object.erase(key);
        return object;
    };
    // The array form is read by position: four values or none ask for 6 elements, seven ask for
    // fewer, and five are accepted, as the next test shows. A wrong type inside an array is
    // reported before its length, so ["a",5] gives the string error, not a length error. The
    // output mode takes a string or a map with exactly one key whose value is null, and variant
    // names are matched case by case.
    const Case cases[] = {
        {"empty object", json::object(), "missing field `model`"},
        {"first missing in field order", without({"hotkey", "language"}), "missing field `language`"},
        {"missing output mode", without({"outputMode"}), "missing field `outputMode`"},
        {"a string", "x", "invalid type: string \"x\", expected struct AppSettings"},
        {"null", nullptr, "invalid type: null, expected struct AppSettings"},
        {"a number", 5, "invalid type: integer `5`, expected struct AppSettings"},
        {"four values", json::parse(R"(["a","b","c",true])"),
         "invalid length 4, expected struct AppSettings with 6 elements"},
        {"empty array", json::array(), "invalid length 0, expected struct AppSettings with 6 elements"},
        {"seven values", json::parse(R"(["a","b","c",true,"autoPaste",false,1])"),
         "invalid length 7, expected fewer elements in array"},
        {"wrong type inside an array", json::parse(R"(["a",5])"), "invalid type: integer `5`, expected a string"},
        {"integer model", with("model", 5), "invalid type: integer `5`, expected a string"},
        {"float language", with("language", 1.5), "invalid type: floating point `1.5`, expected a string"},
        {"boolean hotkey", with("hotkey", true), "invalid type: boolean `true`, expected a string"},
        {"null hotkey", with("hotkey", nullptr), "invalid type: null, expected a string"},
        {"number for a boolean", with("showNotification", 1), "invalid type: integer `1`, expected a boolean"},
        {"string for a boolean", with("showNotification", "true"), "invalid type: string \"true\", expected a boolean"},
        {"null restoreClipboard", with("restoreClipboard", nullptr), "invalid type: null, expected a boolean"},
        {"number output mode", with("outputMode", 5), "invalid type: integer `5`, expected string or map"},
        {"array output mode", with("outputMode", json::array()), "invalid type: sequence, expected string or map"},
        {"empty map output mode", with("outputMode", json::object()),
         "invalid value: map, expected map with a single key"},
        {"two-key output mode", with("outputMode", json::parse(R"({"autoPaste":null,"clipboardOnly":null})")),
         "invalid value: map, expected map with a single key"},
        {"non-null variant value", with("outputMode", json::parse(R"({"clipboardOnly":1})")),
         "invalid type: integer `1`, expected unit"},
        {"unknown variant", with("outputMode", "x"), "unknown variant `x`, expected `autoPaste` or `clipboardOnly`"},
        {"variant in another case", with("outputMode", "AutoPaste"),
         "unknown variant `AutoPaste`, expected `autoPaste` or `clipboardOnly`"},
        {"unknown variant as a map key", with("outputMode", json::parse(R"({"ClipboardOnly":null})")),
         "unknown variant `ClipboardOnly`, expected `autoPaste` or `clipboardOnly`"},
    };
    // EXPECT rather than ASSERT, so every case is reported in one run, each labelled by its what.
    for (const auto& c : cases)
        EXPECT_EQ(reader_message(c.value), c.message) << c.what;
}

TEST(SettingsCommandReader, AcceptsBothRecordFormsAndBothEnumForms)
{
    // What valid_settings_object reads to; every accepted form below must give this or a stated
    // variant of it.
    AppSettings expected{"base.en", "auto", "F9", false, OutputMode::ClipboardOnly, true};

    auto object = valid_settings_object();
    // An unknown key is ignored, even one holding a nested object and array.
    object["somethingElse"] = json::parse(R"({"nested":[1,2]})");
    auto read = app_settings_from_value(object);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), expected);

    // The map form of the enum, one key with a null value, reads the same as the string form.
    object["outputMode"] = json::parse(R"({"clipboardOnly":null})");
    read = app_settings_from_value(object);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), expected);

    // Unlike outputMode, whose absence is refused in the test above, a missing restoreClipboard
    // reads as false.
    object.erase("restoreClipboard");
    read = app_settings_from_value(object);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read.value().restoreClipboard);

    // A five-value array leaves restoreClipboard false; a sixth value, when present, sets it.
    read = app_settings_from_value(json::parse(R"(["base.en","auto","F9",true,"clipboardOnly"])"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), (AppSettings{"base.en", "auto", "F9", true, OutputMode::ClipboardOnly, false}));

    // The map form of the enum also works inside the array form, and an empty language string is
    // accepted.
    read = app_settings_from_value(json::parse(R"(["m","","F9",false,{"autoPaste":null},true])"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), (AppSettings{"m", "", "F9", false, OutputMode::AutoPaste, true}));
}

TEST(SettingsTextReader, AcceptsOnlyOneValueWithJsonWhiteSpaceAround)
{
    // dump() gives the compact form with no white space, so each case adds exactly the bytes it
    // tests.
    const std::string valid = valid_settings_object().dump();
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // Only space, tab, CR and LF may surround the value; a form feed, a no-break space or a
    // byte-order mark is refused. A repeated key is refused at the text level, where a parsed
    // nlohmann object could no longer show it. A five-value array passes while a four-value one
    // does not, as in the value reader.
    const Case cases[] = {
        {"plain", valid, true},
        {"json white space around", " \t\r\n" + valid + "\n\t ", true},
        {"byte-order mark", "\xEF\xBB\xBF" + valid, false},
        {"form feed before", "\f" + valid, false},
        {"no-break space after", valid + "\xC2\xA0", false},
        {"second value", valid + " {}", false},
        {"trailing garbage", valid + "x", false},
        {"empty", "", false},
        {"only white space", "  \n", false},
        {"repeated key", R"({"model":"a",)" + valid.substr(1), false},
        {"five-value array", R"(["base.en","auto","F9",true,"clipboardOnly"])", true},
        {"four-value array", R"(["base.en","auto","F9",true])", false},
        {"invalid UTF-8 in a string", "{\"model\":\"\xFF\"," + valid.substr(valid.find("\"language\"")), false},
        {"wrong type", R"({"model":"a","language":"b","hotkey":"c","showNotification":1,"outputMode":"autoPaste"})",
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app_settings_deserialize(c.text).ok(), c.accepted) << c.what;
}

TEST(SettingsWrittenForm, FileAndReplyFormsByteForByte)
{
    AppSettings defaults;
    // The file form indents by two spaces, puts a space after each colon and ends without a
    // newline; the reply form below has the same fields in the same order with no white space at
    // all.
    EXPECT_EQ(app_settings_file_text(defaults),
              "{\n"
              "  \"model\": \"tiny.en\",\n"
              "  \"language\": \"en\",\n"
              "  \"hotkey\": \"CommandOrControl+Shift+Space\",\n"
              "  \"showNotification\": true,\n"
              "  \"outputMode\": \"autoPaste\",\n"
              "  \"restoreClipboard\": false\n"
              "}");
    EXPECT_EQ(app_settings_serialize(defaults),
              R"({"model":"tiny.en","language":"en","hotkey":"CommandOrControl+Shift+Space",)"
              R"("showNotification":true,"outputMode":"autoPaste","restoreClipboard":false})");

    // Quotes, a backslash, a tab and control characters must be escaped, while the non-ASCII UTF-8
    // sequence in the language must be written as it stands.
    AppSettings odd{"q\"uote\\back",
                    "fran\xC3\xA7"
                    "ais\ttab",
                    "a\x01\x1F\n\r\b\f",
                    false,
                    OutputMode::ClipboardOnly,
                    true};
    auto text = app_settings_file_text(odd);
    EXPECT_EQ(text,
              "{\n"
              "  \"model\": \"q\\\"uote\\\\back\",\n"
              "  \"language\": \"fran\xC3\xA7"
              "ais\\ttab\",\n"
              "  \"hotkey\": \"a\\u0001\\u001f\\n\\r\\b\\f\",\n"
              "  \"showNotification\": false,\n"
              "  \"outputMode\": \"clipboardOnly\",\n"
              "  \"restoreClipboard\": true\n"
              "}");
    // The written file reads back to the same record, escapes included.
    auto back = app_settings_deserialize(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value(), odd);
}

TEST(SettingsAtStartup, AnythingButAValidFileGivesTheDefaultsAndLeavesTheFileAlone)
{
    TempConfigDir dir;
    auto path = dir.path() / "settings.json";

    // With no file the defaults come back, and the test checks that nothing was created.
    EXPECT_EQ(load_settings_at_startup(), AppSettings{});
    EXPECT_FALSE(std::filesystem::exists(path)) << "start-up must never create settings.json";

    // Each is refused for its own reason: empty, white space only, broken syntax, a byte-order
    // mark, a string where a boolean belongs, and an array one value short.
    const std::string bad_files[] = {
        "",
        "   ",
        "{not json",
        "\xEF\xBB\xBF{}",
        R"({"model":"base","language":"en","hotkey":"F9","showNotification":"yes","outputMode":"autoPaste"})",
        R"(["base.en","auto","F9",true])",
    };
    // Each bad file gives the defaults and is left byte for byte as it was.
    for (const auto& bad : bad_files) {
        write_file(path, bad);
        EXPECT_EQ(load_settings_at_startup(), AppSettings{}) << bad;
        EXPECT_EQ(read_file(path), bad);
    }

    // Key order, an extra key and a missing restoreClipboard do not matter; the record reads with
    // restoreClipboard false.
    write_file(path,
               R"({"hotkey":"F9","extra":1,"model":"base","language":"de","showNotification":false,)"
               R"("outputMode":"clipboardOnly"})");
    EXPECT_EQ(load_settings_at_startup(), (AppSettings{"base", "de", "F9", false, OutputMode::ClipboardOnly, false}));
}

// Each test gets its own config folder with an empty model file for base.en, so changing the model
// to base.en passes the availability check while the other changed names in these tests do not.
class SetSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir.path() / "models");
        write_file(dir.path() / "models" / "ggml-base.en.bin", "");
    }

    std::filesystem::path settings_file() const { return dir.path() / "settings.json"; }
    // The app-status events the fake shell recorded, in order; a successful save adds exactly one.
    std::vector<RecordedEvent> statuses() { return fake.shell.events_named("app-status"); }

    TempConfigDir dir;
    FakeApp fake;
};

TEST_F(SetSettings, SavesWritesReportsAndReplies)
{
    // An empty language is saved as given.
    AppSettings wanted{"base.en", "", "F9", false, OutputMode::ClipboardOnly, true};
    auto saved = set_settings(fake.app, wanted);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved.value(), wanted);
    EXPECT_EQ(get_settings(fake.app), wanted);
    EXPECT_EQ(read_file(settings_file()), app_settings_file_text(wanted));
    // A changed hotkey is registered with the fake hotkey manager.
    ASSERT_TRUE(fake.hotkeys.registered);
    EXPECT_EQ(fake.hotkeys.registered->key, "F9");

    auto events = statuses();
    ASSERT_EQ(events.size(), 1u);
    // The status payload carries the saved output mode and a recording duration of zero.
    EXPECT_EQ(events[0].payload,
              R"({"state":"idle","message":"Settings saved.","recordingDuration":0.0,)"
              R"("canAutoPaste":true,"outputMode":"clipboardOnly"})");
    // What was saved is what the next start-up reads.
    EXPECT_EQ(load_settings_at_startup(), wanted);
}

TEST_F(SetSettings, AFileItsOwnerCouldNotReadIsReadableAfterTheSave)
{
    write_file(settings_file(), app_settings_file_text(AppSettings{}));
    // Mode 0 makes the old file unreadable even to its owner; the save still replaces it and
    // leaves it at mode 0600.
    ASSERT_EQ(::chmod(settings_file().c_str(), 0), 0);
    AppSettings wanted{"base.en", "de", "F9", true, OutputMode::AutoPaste, false};

    ASSERT_TRUE(set_settings(fake.app, wanted));

    struct stat saved { };
    ASSERT_EQ(::stat(settings_file().c_str(), &saved), 0);
    // Only the permission bits are compared.
    EXPECT_EQ(saved.st_mode & 0777, 0600u);
    EXPECT_EQ(load_settings_at_startup(), wanted);
}

TEST_F(SetSettings, UnchangedSettingsAreRewrittenWithoutRegisteringOrLookingUp)
{
    // The configured model has no file anywhere: an unchanged name is not looked up again.
    AppSettings same = get_settings(fake.app);
    // Saving the values already held still rewrites the file and records one status, but registers
    // nothing, even though the default model has no file in this folder.
    auto saved = set_settings(fake.app, same);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(fake.hotkeys.registered) << "an unchanged hotkey is not registered again";
    EXPECT_EQ(read_file(settings_file()), app_settings_file_text(same));
    EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(SetSettings, TheSameShortcutWrittenAnotherWayCountsAsChanged)
{
    AppSettings wanted = get_settings(fake.app);
    // Another spelling of the default shortcut; because the change is judged on the text, the
    // shortcut is registered again.
    wanted.hotkey = "CmdOrCtrl+Shift+Space";
    auto saved = set_settings(fake.app, wanted);
    ASSERT_TRUE(saved) << saved.error();
    // The registered shortcut equals the parsed default, while the stored text keeps the spelling
    // given.
    EXPECT_EQ(fake.hotkeys.registered, parse_hotkey(AppSettings{}.hotkey));
    EXPECT_EQ(get_settings(fake.app).hotkey, "CmdOrCtrl+Shift+Space");
}

TEST_F(SetSettings, FailuresStopAtTheFirstStepAndLeaveTheOldSettings)
{
    AppSettings old_settings = get_settings(fake.app);
    auto changed = [&](auto edit) {
        AppSettings settings = old_settings;
        edit(settings);
        return settings;
    };
    struct Case {
        const char* what;
        AppSettings settings;
        std::string message;
    };
    // With both the hotkey and the model wrong, only the hotkey message comes, so the hotkey is
    // checked first. An invalid hotkey is refused even when unchanged, although an unchanged model
    // is not looked up. A name containing ../models/ is refused as not available, even though it
    // names the base.en file the fixture wrote.
    const Case cases[] = {
        {"the hotkey is checked before the model", changed([](AppSettings& s) {
             s.hotkey = "Shift+";
             s.model = "medium";
         }),
         "Invalid hotkey: Shift+"},
        {"an unchanged invalid hotkey is refused too", changed([](AppSettings& s) { s.hotkey = "Nope+Nope"; }),
         "Invalid hotkey: Nope+Nope"},
        {"a changed model without a file", changed([](AppSettings& s) { s.model = "medium"; }),
         "Model 'medium' is not available yet. Download it from Settings > Models."},
        {"a model name that climbs out of the models folder",
         changed([](AppSettings& s) { s.model = "../models/ggml-base.en"; }),
         "Model '../models/ggml-base.en' is not available yet. Download it from Settings > Models."},
    };
    // ASSERT_FALSE stops the loop at the first case that is wrongly accepted.
    for (const auto& c : cases) {
        auto saved = set_settings(fake.app, c.settings);
        ASSERT_FALSE(saved) << c.what;
        EXPECT_EQ(saved.error(), c.message) << c.what;
    }
    // After all four refusals nothing has changed: settings, file, registration and events.
    EXPECT_EQ(get_settings(fake.app), old_settings);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_FALSE(fake.hotkeys.registered);
    EXPECT_TRUE(statuses().empty());
}

TEST_F(SetSettings, AHotkeyTakenElsewhereLeavesNoHotkeyAndTheOldSettings)
{
    // The default shortcut starts registered, and Alt+F9 is held by another program in the fake.
    fake.hotkeys.registered = parse_hotkey(get_settings(fake.app).hotkey);
    fake.hotkeys.taken_by_others.push_back(*parse_hotkey("Alt+F9"));
    AppSettings wanted = get_settings(fake.app);
    wanted.hotkey = "Alt+F9";
    // base.en has a file, so only the hotkey can make this save fail.
    wanted.model = "base.en";

    auto saved = set_settings(fake.app, wanted);
    ASSERT_FALSE(saved);
    // Only the prefix is fixed; the rest is the registration error's own text.
    EXPECT_EQ(saved.error().rfind("Failed to register hotkey 'Alt+F9': ", 0), 0u) << saved.error();
    EXPECT_FALSE(fake.hotkeys.registered) << "every shortcut is removed before registering";
    // The in-memory settings stay the defaults, although the old shortcut was removed too.
    EXPECT_EQ(get_settings(fake.app), AppSettings{});
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_TRUE(statuses().empty());
}

TEST_F(SetSettings, AFailedWriteKeepsTheOldFileAndSettingsButTheNewHotkeyStaysRegistered)
{
    // A folder where the file should be is refused as the reader refuses it, even for root.
    std::filesystem::create_directory(settings_file());
    AppSettings wanted = get_settings(fake.app);
    // Only the hotkey changes, to one that registers without trouble.
    wanted.hotkey = "F9";

    auto saved = set_settings(fake.app, wanted);
    ASSERT_FALSE(saved);
    // The error comes from the write step, which runs after registration.
    EXPECT_EQ(saved.error(), "Failed to write settings: Not a regular file");
    // The registration is not undone, so F9 stays registered while the stored hotkey remains the
    // default.
    ASSERT_TRUE(fake.hotkeys.registered);
    EXPECT_EQ(fake.hotkeys.registered->key, "F9");
    EXPECT_EQ(get_settings(fake.app).hotkey, AppSettings{}.hotkey);
    EXPECT_TRUE(std::filesystem::is_directory(settings_file()));
    EXPECT_TRUE(statuses().empty());
    // Nothing half-written is left beside it.
    for (const auto& item : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(item.path().filename().string().find(".tmp"), std::string::npos) << item.path();
}

// settings.json that leads to the history's file (a link, a hard link) would overwrite the
// transcripts with settings: the save refuses before anything changes, the hotkey included.
TEST_F(SetSettings, SettingsThatAreTheHistorysFileUnderAnotherNameAreNotSaved)
{
    const auto history = dir.path() / "history.json";
    // Both kinds of second name for the same file are tried, each from a clean state.
    for (bool hard_link : {false, true}) {
        SCOPED_TRACE(hard_link ? "a hard link" : "a link");
        // Removes what the previous pass left, including its link.
        std::filesystem::remove(settings_file());
        std::filesystem::remove(history);
        // Gives history.json one entry, whose bytes are kept to compare after the save.
        ASSERT_TRUE(save_history({{"a sentence to keep", 1700000000.0, 0.5, 2.0, 4}}));
        const auto transcripts = read_file(history);
        // The symbolic link's target is relative, so it resolves to history.json in the same
        // folder.
        if (hard_link)
            std::filesystem::create_hard_link(history, settings_file());
        else
            std::filesystem::create_symlink("history.json", settings_file());
        AppSettings wanted = get_settings(fake.app);
        wanted.hotkey = "F9";

        auto saved = set_settings(fake.app, wanted);

        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "Failed to write settings: settings.json is the same file as history.json");
        // Unlike the plain write failure above, this check refuses before registration: the
        // transcripts, settings, hotkey and events are all untouched.
        EXPECT_EQ(read_file(history), transcripts);
        EXPECT_EQ(get_settings(fake.app), AppSettings{});
        EXPECT_FALSE(fake.hotkeys.registered);
        EXPECT_TRUE(statuses().empty());
    }
}
