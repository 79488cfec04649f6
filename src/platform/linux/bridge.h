#pragma once

#include "base/result.h"
#include "main/commands.h"
#include "state/app.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The page <-> core bridge, without GTK: parsing a page's message, routing it to the shell's own
// operations (checked against the page permission set) or to the core's command handler, and the
// scripts that carry replies and events back into a page.
namespace tamberlyn::linux_desktop {

inline constexpr std::string_view BRIDGE_HANDLER_NAME = "tamberlyn";

// {"id": <number>, "cmd": "<command>", "args": {...}} as posted by the page.
struct BridgeCall {
    std::uint64_t id = 0;
    std::string cmd;
    nlohmann::json args;  // null when the page sent none
};

// The reason in the error is only for a note on standard error: a malformed message has no id to
// reply to.
Result<BridgeCall> parse_bridge_message(std::string_view text);

// window.__TAMBERLYN__.resolve(id, ok, value); reply.json goes in as it stands, so it must be JSON.
std::string resolve_script(std::uint64_t id, const CommandReply& reply);
// window.__TAMBERLYN__.emit(name, payload); the payload goes in as it stands, so it must be JSON.
// A page whose receiver is not defined yet ignores the event.
std::string emit_script(std::string_view name, std::string_view payload_json);

using CommandHandler = std::function<bool(App&, std::string_view, const nlohmann::json&, ReplyChannel)>;

// The window actions a page may ask of the shell for its own window; main thread only.
class PageWindow {
public:
    virtual ~PageWindow() = default;
    virtual std::string_view label() const = 0;
    virtual void close() = 0;
    virtual void start_dragging() = 0;
    virtual void toggle_maximize() = 0;
};

// Answers one call with exactly one reply: "shell:<operation>" calls are checked against the page
// permission set for the window's label; every other name goes to the command handler, and a name
// it does not know gets the not-found reply. Main thread only; `window` is borrowed for the call.
void dispatch_bridge_call(App& app, const CommandHandler& handler, PageWindow& window, const BridgeCall& call,
                          ReplyChannel reply);

// Wraps a delivery function so that the call gets exactly one reply: later replies are dropped
// with a note, and a channel dropped without replying sends an error reply instead of leaving the
// page waiting forever. The channel may be called and copied on any thread; `deliver` runs where
// the reply is given, or where the last copy of an unanswered channel is destroyed.
ReplyChannel reply_once(std::string command, std::function<void(CommandReply)> deliver);

}
