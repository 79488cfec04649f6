/*
 * Tests the Linux desktop bridge from a page message to its reply. parse_bridge_message turns JSON
 * text into a call, and dispatch_bridge_call sends core commands to the handler and shell
 * operations to the window after a permission check. reply_once gives one answer per call, while
 * resolve_script and emit_script write the script text that carries answers and events back to the
 * page. FakePageWindow records the window actions it is asked for, and Dispatch ties a fake app, a
 * recording handler and a reply collector together.
 */
#include "platform/linux/bridge.h"

#include "support/fake_app.h"

#include <gtest/gtest.h>

namespace tamberlyn::linux_desktop {
namespace {

// Stands in for a page's window: label() decides the permissions, and the three window actions are
// only recorded.
class FakePageWindow final : public PageWindow {
public:
    explicit FakePageWindow(std::string label)
        : m_label(std::move(label))
    {
    }
    std::string_view label() const override { return m_label; }
    void close() override { actions.push_back("close"); }
    void start_dragging() override { actions.push_back("drag"); }
    void toggle_maximize() override { actions.push_back("maximize"); }

    std::vector<std::string> actions;

private:
    std::string m_label;
};

// One fake app per test; handled and replies let a test see which calls reached the core and what
// each call answered.
struct Dispatch {
    testing::FakeApp fake;
    std::vector<std::string> handled;  // command names the core handler saw
    std::vector<CommandReply> replies;

    // The core's handler, but for "core_only" which stands for a command it does not know.
    CommandHandler handler = [this](App& app, std::string_view cmd, const nlohmann::json& args, ReplyChannel reply) {
        // Recorded before forwarding, so an empty list proves that no call reached the core
        // handler.
        handled.emplace_back(cmd);
        return invoke_handler(app, cmd, args, std::move(reply));
    };

    void run(FakePageWindow& window, std::string_view message)
    {
        // Messages in these tests are well formed, so a parse failure stops the test here.
        Result<BridgeCall> call = parse_bridge_message(message);
        ASSERT_TRUE(call.ok()) << call.error();
        dispatch_bridge_call(fake.app, handler, window, call.value(),
                             reply_once(call.value().cmd, [this](CommandReply r) { replies.push_back(r); }));
        // Drains the fake shell so that work queued by the dispatch has run before the test reads
        // the replies.
        fake.shell.drain();
    }
};

TEST(BridgeMessage, ParsesTheCallAndRejectsMalformedMessages)
{
    Result<BridgeCall> call = parse_bridge_message(R"({"id": 42, "cmd": "set_autostart", "args": {"enabled": true}})");
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call.value().id, 42u);
    EXPECT_EQ(call.value().cmd, "set_autostart");
    EXPECT_EQ(call.value().args, nlohmann::json({{"enabled", true}}));

    // A whole-number float id is accepted, and a missing args is left as JSON null.
    Result<BridgeCall> bare = parse_bridge_message(R"({"cmd": "get_settings", "id": 3.0})");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare.value().id, 3u);
    EXPECT_TRUE(bare.value().args.is_null());

    // The id must be present and be a non-negative whole number, and cmd must be present and be a
    // string.
    for (std::string_view bad : {
             "",
             "not json",
             R"([1, "get_settings"])",
             R"({"cmd": "get_settings"})",
             R"({"id": "1", "cmd": "get_settings"})",
             R"({"id": null, "cmd": "get_settings"})",
             R"({"id": -1, "cmd": "get_settings"})",
             R"({"id": 1.5, "cmd": "get_settings"})",
             R"({"id": 1})",
             R"({"id": 1, "cmd": 7})",
             R"({"id": 1, "cmd": null})",
         })
        EXPECT_FALSE(parse_bridge_message(bad).ok()) << bad;
}

TEST(BridgeMessage, ScriptsCarryRepliesAndEventsAsJson)
{
    // The reply's JSON is placed in the script unchanged, after the id and the ok flag.
    EXPECT_EQ(resolve_script(7, {true, R"({"a":1})"}), R"(window.__TAMBERLYN__.resolve(7,true,{"a":1}))");
    EXPECT_EQ(resolve_script(8, {false, R"("no \"model\"")"}),
              R"(window.__TAMBERLYN__.resolve(8,false,"no \"model\""))");
    // An event is only emitted when the page's bridge object exists.
    EXPECT_EQ(emit_script("app-status", R"({"state":"idle"})"),
              R"(window.__TAMBERLYN__&&window.__TAMBERLYN__.emit("app-status",{"state":"idle"}))");
    // A name can never break out of its string.
    EXPECT_EQ(emit_script(R"(a"),alert(1),(")", "0"),
              R"(window.__TAMBERLYN__&&window.__TAMBERLYN__.emit("a\"),alert(1),(\"",0))");
}

TEST(BridgeDispatch, CoreCommandsAndUnknownNames)
{
    Dispatch d;
    FakePageWindow pill("pill");
    d.run(pill, R"({"id": 1, "cmd": "get_app_info", "args": {}})");
    // Command names are matched case-sensitively; an unknown name gets not_found_reply's text.
    d.run(pill, R"({"id": 2, "cmd": "Get_app_info"})");
    // An argument of the wrong type gets an error reply and leaves autostart off.
    d.run(pill, R"({"id": 3, "cmd": "set_autostart", "args": {"enabled": "yes"}})");

    ASSERT_EQ(d.replies.size(), 3u);
    EXPECT_TRUE(d.replies[0].ok);
    EXPECT_NE(d.replies[0].json.find("\"version\":\"0.2.0\""), std::string::npos);
    EXPECT_FALSE(d.replies[1].ok);
    EXPECT_EQ(d.replies[1].json, not_found_reply("Get_app_info").json);
    EXPECT_FALSE(d.replies[2].ok);
    EXPECT_FALSE(d.fake.autostart.enabled);
    // Core commands never act on the page's window.
    EXPECT_TRUE(pill.actions.empty());
}

TEST(BridgeDispatch, ShellOperationsAreCheckedAgainstThePermissionSet)
{
    Dispatch d;
    FakePageWindow pill("pill");
    FakePageWindow settings("settings");
    FakePageWindow stranger("devtools");

    d.run(pill, R"({"id": 1, "cmd": "shell:window.startDragging"})");
    d.run(settings, R"({"id": 2, "cmd": "shell:window.toggleMaximize"})");
    d.run(settings, R"({"id": 3, "cmd": "shell:event.listen", "args": {"event": "app-status"}})");
    d.run(pill, R"({"id": 4, "cmd": "shell:event.unlisten", "args": {"event": "audio-level"}})");
    // Replies arrive in call order. Minimize is outside the permission set, the "devtools" window
    // has no permissions, and a listen needs a string event name.
    d.run(pill, R"({"id": 5, "cmd": "shell:window.minimize"})");
    d.run(stranger, R"({"id": 6, "cmd": "shell:window.close"})");
    d.run(settings, R"({"id": 7, "cmd": "shell:event.listen", "args": {}})");
    d.run(settings, R"({"id": 8, "cmd": "shell:event.listen", "args": {"event": 5}})");
    d.run(settings, R"({"id": 9, "cmd": "shell:window.close"})");

    ASSERT_EQ(d.replies.size(), 9u);
    // Allowed shell operations answer ok with JSON null.
    for (int i : {0, 1, 2, 3, 8}) {
        EXPECT_TRUE(d.replies[i].ok) << i;
        EXPECT_EQ(d.replies[i].json, "null") << i;
    }
    for (int i : {4, 5, 6, 7}) {
        EXPECT_FALSE(d.replies[i].ok) << i;
        // Refusals carry a JSON string message; for an operation outside the set, the message
        // names that operation.
        EXPECT_TRUE(nlohmann::json::parse(d.replies[i].json).is_string()) << i;
    }
    EXPECT_NE(d.replies[4].json.find("window.minimize"), std::string::npos);
    EXPECT_EQ(pill.actions, std::vector<std::string>{"drag"});
    EXPECT_EQ(settings.actions, (std::vector<std::string>{"maximize", "close"}));
    EXPECT_TRUE(stranger.actions.empty());
    // The shell's own operations never reach the core.
    EXPECT_TRUE(d.handled.empty());
}

TEST(BridgeReply, ExactlyOneReplyPerCall)
{
    std::vector<CommandReply> delivered;
    {
        ReplyChannel reply = reply_once("get_models", [&](CommandReply r) { delivered.push_back(r); });
        // A copy shares the one-shot state, so whichever side answers second is dropped.
        ReplyChannel copy = reply;
        reply({true, "[]"});
        copy({false, "\"late\""});
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].json, "[]");

    delivered.clear();
    {
        // A task dropped without replying (say, the worker pool refused it) still answers the page.
        ReplyChannel reply = reply_once("download_model", [&](CommandReply r) { delivered.push_back(r); });
    }
    // Destroying the last copy without an answer sends an error that names the command.
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_FALSE(delivered[0].ok);
    EXPECT_NE(delivered[0].json.find("download_model"), std::string::npos);
}

}
}
