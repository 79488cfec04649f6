/*
 * Tests command dispatch through invoke_handler against a FakeApp. It covers the command table,
 * unknown names that get no reply, argument errors in an exact message format, and the JSON text
 * of replies. It also covers commands that reply only after the shell is drained, start at login,
 * and the permission settings. The fixture collects every reply in one vector. call_sync expects
 * the reply before the call returns, while call_and_drain first runs the work the shell has
 * queued.
 */
#include "main/commands.h"

#include "base/gpu_probe.h"
#include "main/settings_store.h"

#include "support/fake_app.h"
#include "support/ggml_leak_suppressions.h"
#include "support/temp_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

using namespace tamberlyn;
using namespace tamberlyn::testing;
using nlohmann::json;

namespace {

// Each test gets its own configuration folder and FakeApp. replies grows across calls until a
// helper clears it.
class Commands : public ::testing::Test {
protected:
    // Calls a command the way a page does and collects every reply it sends.
    bool call(std::string_view command, const json& args = json::object())
    {
        // Returns whether the name was known. Every reply is appended, so a count check catches
        // both a missing reply and a doubled one.
        return invoke_handler(fake.app, command, args, [this](CommandReply reply) { replies.push_back(reply); });
    }

    // The one reply of a synchronous call.
    CommandReply call_sync(std::string_view command, const json& args = json::object())
    {
        // Cleared first so the size check counts only this call's replies.
        replies.clear();
        EXPECT_TRUE(call(command, args)) << command;
        EXPECT_EQ(replies.size(), 1u) << command;
        // When nothing arrived, an empty reply is returned instead of reading an empty vector; the
        // caller's comparison then fails.
        return replies.empty() ? CommandReply{} : replies.front();
    }

    // The one reply of any call, after the shell's task runtime and main thread have run.
    CommandReply call_and_drain(std::string_view command, const json& args = json::object())
    {
        replies.clear();
        EXPECT_TRUE(call(command, args)) << command;
        // Without draining, open_control and download_model have not replied yet, as
        // OpenControlAndDownloadModelReplyFromTheTaskRuntime shows.
        fake.shell.drain();
        EXPECT_EQ(replies.size(), 1u) << command;
        return replies.empty() ? CommandReply{} : replies.front();
    }

    // Members are built in declaration order, so the configuration folder exists before fake is
    // built and outlives it.
    TempConfigDir config;
    FakeApp fake;
    std::vector<CommandReply> replies;
};

// ok keeps the JSON text as given. error encodes the message as a JSON string, so its quotes and
// backslashes are escaped.
CommandReply ok(std::string json_text) { return {true, std::move(json_text)}; }
CommandReply error(std::string_view text) { return {false, json(text).dump()}; }

void expect_reply(const CommandReply& actual, const CommandReply& expected, std::string_view what)
{
    // Fields are compared one by one so a failure shows whether the flag or the text differs.
    EXPECT_EQ(actual.ok, expected.ok) << what;
    EXPECT_EQ(actual.json, expected.json) << what;
}

}

TEST_F(Commands, TheTableHoldsExactlyTheEighteenCommandsAndEachIsAnsweredOnce)
{
    const std::vector<std::string_view> expected = {
        "start_recording", "stop_recording",     "get_settings",
        "set_settings",    "get_models",         "download_model",
        "get_app_info",    "get_capabilities",   "get_autostart",
        "set_autostart",   "get_history",        "get_history_stats",
        "clear_history",   "copy_history_text",  "open_control",
        "get_permissions", "request_permission", "open_permission_settings",
    };
    auto names = command_names();
    // The order must match exactly, not just the set of names.
    EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);

    // A running transcription makes start_recording refuse without opening any device.
    fake.state.is_transcribing.with_lock([](bool& busy) { busy = true; });
    // Every command, even one whose arguments are missing here, must produce exactly one reply; a
    // missing key is answered with an error.
    for (auto name : expected)
        call_and_drain(name);
}

TEST_F(Commands, UnknownNamesAreLeftToTheShellWithoutAReply)
{
    const char* names[] = {
        "start_Recording",
        "Start_recording",
        "START_RECORDING",
        "start_recording ",
        " start_recording",
        "start_recording\n",
        "",
        "start",
        "get_app",
        "open_permission_settings_",
        "getAppInfo",
    };
    // These differ from real names only by case, surrounding whitespace, a prefix, a suffix or
    // spelling. Each must return false, send no reply, and leave no shell event.
    for (const char* name : names) {
        replies.clear();
        EXPECT_FALSE(call(name)) << '"' << name << '"';
        fake.shell.drain();
        EXPECT_TRUE(replies.empty()) << name;
    }
    EXPECT_TRUE(fake.shell.events().empty());
    // The call itself sends nothing for an unknown name, but not_found_reply still builds the
    // error text "command <name> not found".
    expect_reply(not_found_reply("start_Recording"), error("command start_Recording not found"), "not found");
}

TEST_F(Commands, AMissingOrIllTypedArgumentIsRefusedAndTheBodyDoesNotRun)
{
    struct Case {
        const char* command;
        json args;
        const char* key;
        std::string message;
    };
    // Keys are matched by exact case ("Enabled" counts as missing). Arguments given as an array or
    // a plain string also count as a missing key.
    const Case cases[] = {
        {"set_autostart", json::object(), "enabled", "missing required key `enabled`"},
        {"set_autostart", {{"enabled", "x"}}, "enabled", "invalid type: string \"x\", expected a boolean"},
        {"set_autostart", {{"enabled", 1}}, "enabled", "invalid type: integer `1`, expected a boolean"},
        {"set_autostart", {{"enabled", nullptr}}, "enabled", "invalid type: null, expected a boolean"},
        {"set_autostart", {{"Enabled", true}}, "enabled", "missing required key `enabled`"},
        {"set_autostart", json::array({true}), "enabled", "missing required key `enabled`"},
        {"set_autostart", json("enabled"), "enabled", "missing required key `enabled`"},
        {"request_permission", json::object(), "permission", "missing required key `permission`"},
        {"request_permission", {{"permission", 5}}, "permission", "invalid type: integer `5`, expected a string"},
        {"open_permission_settings",
         {{"permission", true}},
         "permission",
         "invalid type: boolean `true`, expected a string"},
        {"open_permission_settings",
         {{"permission", json::array({"microphone"})}},
         "permission",
         "invalid type: sequence, expected a string"},
        {"copy_history_text", {{"text", nullptr}}, "text", "invalid type: null, expected a string"},
        {"copy_history_text", {{"text", {{"a", 1}}}}, "text", "invalid type: map, expected a string"},
        {"download_model", json::object(), "modelName", "missing required key `modelName`"},
        {"download_model", {{"modelName", 1.5}}, "modelName", "invalid type: floating point `1.5`, expected a string"},
        {"open_control", {{"tab", 5}}, "tab", "invalid type: integer `5`, expected a string"},
        {"open_control", {{"tab", false}}, "tab", "invalid type: boolean `false`, expected a string"},
        {"set_settings", json::object(), "settings", "missing required key `settings`"},
        // The settings reader's own message is carried as it is.
        {"set_settings", {{"settings", 5}}, "settings", app_settings_from_value(json(5)).error()},
        {"set_settings", {{"settings", nullptr}}, "settings", app_settings_from_value(json(nullptr)).error()},
        {"set_settings",
         {{"settings", {{"model", "tiny.en"}}}},
         "settings",
         app_settings_from_value(json{{"model", "tiny.en"}}).error()},
    };
    for (const auto& c : cases) {
        // For example, set_autostart with {} gives "invalid args `enabled` for command
        // `set_autostart`: missing required key `enabled`".
        std::string expected = std::string("invalid args `") + c.key + "` for command `" + c.command
            + "`: " + c.message;
        expect_reply(call_and_drain(c.command, c.args), error(expected), c.command);
        // The helper must build the same text that the command sent.
        expect_reply(invalid_args_reply(c.command, c.key, c.message), error(expected), "invalid_args_reply");
    }
    // Nothing ran: no start at login, settings page, clipboard text, window, status or saved settings.
    EXPECT_FALSE(fake.autostart.enabled);
    EXPECT_EQ(fake.system_settings.opened, 0);
    EXPECT_TRUE(fake.clipboard.writes.empty());
    EXPECT_TRUE(fake.shell.created.empty());
    EXPECT_TRUE(fake.shell.focused.empty());
    EXPECT_TRUE(fake.shell.events().empty());
    EXPECT_FALSE(std::filesystem::exists(config.path() / "settings.json"));
    // Refused set_settings calls leave the current settings equal to a default AppSettings.
    EXPECT_EQ(fake.state.current_settings.get(), AppSettings{});
}

TEST_F(Commands, RepliesOfThisInterfaceAreCompactWithSortedKeysForTheGenericObjects)
{
    // Replies are compact and this object's keys come out sorted, platform before version.
    expect_reply(call_sync("get_app_info"), ok(R"({"platform":"linux","version":"0.2.0"})"), "get_app_info");

    // The two GPU fields depend on the build and the machine, so they are computed with the same
    // probes the command uses.
    std::string capabilities = std::string(R"({"compiledWithVulkan":)") + (compiled_with_vulkan() ? "true" : "false")
        + R"(,"hasVulkanDevice":)" + (gpu_device_present() ? "true" : "false")
        + R"(,"platform":"linux","supportsAutoPaste":true,"supportsForegroundRestore":true})";
    expect_reply(call_sync("get_capabilities"), ok(capabilities), "get_capabilities");

    // The key order here is not alphabetical: microphone comes before accessibility.
    expect_reply(call_sync("get_permissions"), ok(R"({"microphone":"granted","accessibility":"granted"})"),
                 "get_permissions");
    expect_reply(call_sync("get_settings"), ok(app_settings_serialize(AppSettings{})), "get_settings");
    // Any permission string is accepted, and the reply is null.
    expect_reply(call_sync("request_permission", {{"permission", "anything"}}), ok("null"), "request_permission");

    // Keys a command does not read change nothing.
    expect_reply(call_sync("get_app_info", {{"platform", "windows"}, {"x", 1}}),
                 ok(R"({"platform":"linux","version":"0.2.0"})"), "extra keys");
    // A command that reads no keys accepts arguments that are not an object.
    expect_reply(call_sync("get_app_info", json::array()), ok(R"({"platform":"linux","version":"0.2.0"})"),
                 "arguments that are not an object");
}

TEST_F(Commands, BodyFailuresAreJsonStringReplies)
{
    // The failure text contains quotes, so parsing the reply checks that they were escaped.
    fake.clipboard.fail_writes_with = "clipboard \"owner\" went away";
    auto reply = call_sync("copy_history_text", {{"text", "hello"}});
    EXPECT_FALSE(reply.ok);
    auto parsed = json::parse(reply.json);
    ASSERT_TRUE(parsed.is_string());
    // The clipboard's own message follows a fixed prefix.
    EXPECT_TRUE(parsed.get<std::string>().starts_with("Failed to set clipboard: ")) << reply.json;
}

TEST_F(Commands, OpenControlAndDownloadModelReplyFromTheTaskRuntime)
{
    replies.clear();
    ASSERT_TRUE(call("open_control", {{"tab", "models"}}));
    ASSERT_TRUE(call("download_model", {{"modelName", "not-a-catalogue-model"}}));
    EXPECT_TRUE(replies.empty());
    // Both names are known, yet no reply and no window exist until the shell is drained.
    EXPECT_TRUE(fake.shell.created.empty());

    fake.shell.drain();
    // After draining, the replies arrive in call order. The unknown model fails, and the tab is
    // carried into the window's URL.
    ASSERT_EQ(replies.size(), 2u);
    expect_reply(replies[0], ok("null"), "open_control");
    EXPECT_FALSE(replies[1].ok);
    ASSERT_EQ(fake.shell.created.size(), 1u);
    EXPECT_EQ(fake.shell.created[0].url, "index.html#settings?tab=models");

    // No tab and a null tab both open or focus without one.
    expect_reply(call_and_drain("open_control"), ok("null"), "open_control without tab");
    expect_reply(call_and_drain("open_control", {{"tab", nullptr}}), ok("null"), "open_control with null tab");
    EXPECT_EQ(fake.shell.created.size(), 1u);
    // Later calls focus the existing "settings" window instead of creating a second one.
    EXPECT_EQ(fake.shell.focused, (std::vector<std::string>{"settings", "settings"}));
}

TEST_F(Commands, StartAtLoginIsTheFacilitysOwnStateAndItsErrorsAreNamed)
{
    expect_reply(call_sync("get_autostart"), ok("false"), "initially");
    expect_reply(call_sync("set_autostart", {{"enabled", true}}), ok("null"), "enable");
    expect_reply(call_sync("get_autostart"), ok("true"), "after enable");
    expect_reply(call_sync("set_autostart", {{"enabled", false}}), ok("null"), "disable");
    expect_reply(call_sync("get_autostart"), ok("false"), "after disable");
    // Start at login lives in the fake facility and not in settings.json, and toggling it sends no
    // shell event.
    EXPECT_FALSE(std::filesystem::exists(config.path() / "settings.json"));
    EXPECT_TRUE(fake.shell.events().empty());

    // Each failure is prefixed with its operation: check, enable or disable.
    fake.autostart.fail_with = "entry is not writable";
    expect_reply(call_sync("get_autostart"), error("Failed to check autostart: entry is not writable"), "check");
    expect_reply(call_sync("set_autostart", {{"enabled", true}}),
                 error("Failed to enable autostart: entry is not writable"), "enable");
    expect_reply(call_sync("set_autostart", {{"enabled", false}}),
                 error("Failed to disable autostart: entry is not writable"), "disable");
}

TEST_F(Commands, OnlyTheExactMicrophoneNameOpensTheSoundSettings)
{
    // Only an exact, case-sensitive "microphone" opens the system settings once; every other
    // string replies null and opens nothing.
    const std::pair<const char*, int> cases[] = {
        {"microphone", 1}, {"Microphone", 0}, {"MICROPHONE", 0}, {"accessibility", 0}, {"microphone ", 0}, {"", 0},
    };
    for (const auto& [permission, opened] : cases) {
        fake.system_settings.opened = 0;
        expect_reply(call_sync("open_permission_settings", {{"permission", permission}}), ok("null"), permission);
        EXPECT_EQ(fake.system_settings.opened, opened) << permission;
    }
}
