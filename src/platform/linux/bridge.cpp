/*
 * Parses a page's JSON message into a BridgeCall, routes it, and builds the scripts that carry
 * results back. parse_bridge_message needs an object with a non-negative whole id and a string
 * cmd. dispatch_bridge_call sends names without "shell:" to the command handler, and checks shell
 * operations against ui_capability for the window's label before running them. resolve_script and
 * emit_script splice JSON text into calls on window.__TAMBERLYN__. reply_once puts shared state
 * behind the reply channel so that exactly one reply reaches the page.
 */
#include "platform/linux/bridge.h"

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "config/shell_config.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

namespace tamberlyn::linux_desktop {

namespace {

constexpr std::string_view SHELL_PREFIX = "shell:";

CommandReply error_reply(std::string_view message) { return {false, json_string(message)}; }

CommandReply null_reply() { return {true, "null"}; }

CommandReply event_subscription(const BridgeCall& call)
{
    if (!call.args.is_object() || !call.args.contains("event") || !call.args["event"].is_string())
        return invalid_args_reply(call.cmd, "event", "expected a string");
    // Events go to every page and the page's own bridge picks what it listens to, so a
    // subscription needs no bookkeeping here.
    return null_reply();
}

}

Result<BridgeCall> parse_bridge_message(std::string_view text)
{
    auto parsed = parse_json(text);
    if (!parsed)
        return make_error("message is not JSON");
    nlohmann::json message = std::move(parsed).value();
    if (!message.is_object())
        return make_error("message is not a JSON object");

    BridgeCall call;
    auto id = message.find("id");
    if (id == message.end() || !id->is_number())
        return make_error("message has no numeric id");
    // Three number kinds are handled. Unsigned ids are taken as they are and signed ids are
    // refused when negative. Floating ids must be whole and between 0 and 9007199254740992: 3.0
    // gives 3, while 2.5 and -1.0 are refused.
    if (id->is_number_unsigned()) {
        call.id = id->get<std::uint64_t>();
    } else if (id->is_number_integer()) {
        if (id->get<std::int64_t>() < 0)
            return make_error("message id is negative");
        call.id = static_cast<std::uint64_t>(id->get<std::int64_t>());
    } else {
        double value = id->get<double>();
        // The range test is written negated, so a NaN also fails it.
        if (!(value >= 0 && value <= 9007199254740992.0) || std::floor(value) != value)
            return make_error("message id is not a whole number");
        call.id = static_cast<std::uint64_t>(value);
    }

    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string())
        return make_error("message has no command name");
    call.cmd = cmd->get<std::string>();

    // Without "args", call.args stays null.
    if (auto args = message.find("args"); args != message.end())
        call.args = std::move(*args);
    return call;
}

std::string resolve_script(std::uint64_t id, const CommandReply& reply)
{
    // For example, id 7 with an ok reply of "null" gives
    // window.__TAMBERLYN__.resolve(7,true,null).
    return "window.__TAMBERLYN__.resolve(" + std::to_string(id) + "," + (reply.ok ? "true" : "false") + "," + reply.json
        + ")";
}

// The name is quoted as a JSON string literal, while the payload is spliced as it stands.
std::string emit_script(std::string_view name, std::string_view payload_json)
{
    // An event can reach a page before its script has defined the receiver (the start-up status
    // does); such an event is dropped quietly instead of raising a script error in the page.
    return "window.__TAMBERLYN__&&window.__TAMBERLYN__.emit(" + json_string(name) + "," + std::string(payload_json)
        + ")";
}

void dispatch_bridge_call(App& app, const CommandHandler& handler, PageWindow& window, const BridgeCall& call,
                          ReplyChannel reply)
{
    std::string_view cmd = call.cmd;
    if (!cmd.starts_with(SHELL_PREFIX)) {
        // The handler gets a copy of the channel; when it returns false, the not-found reply goes
        // through the original.
        if (!handler(app, cmd, call.args, reply))
            reply(not_found_reply(cmd));
        return;
    }

    // For example "shell:window.close" gives "window.close".
    std::string_view operation = cmd.substr(SHELL_PREFIX.size());
    // Only local pages reach this point: the window drops messages from any other address.
    if (!capability_allows(ui_capability(), window.label(), operation, true)) {
        reply(error_reply(std::string(operation) + " not allowed on window " + std::string(window.label())));
        return;
    }
    if (operation == "event.listen" || operation == "event.unlisten") {
        reply(event_subscription(call));
    } else if (operation == "window.startDragging") {
        window.start_dragging();
        reply(null_reply());
    } else if (operation == "window.toggleMaximize") {
        window.toggle_maximize();
        reply(null_reply());
    } else if (operation == "window.close") {
        // Reply first: closing destroys the page that would receive it.
        reply(null_reply());
        window.close();
    } else {
        // The not-found reply names the full command, prefix included.
        reply(not_found_reply(cmd));
    }
}

ReplyChannel reply_once(std::string command, std::function<void(CommandReply)> deliver)
{
    struct State {
        std::string command;
        std::function<void(CommandReply)> deliver;
        // Atomic because the channel may be called on several threads at once; exchange lets only
        // the first caller deliver.
        std::atomic<bool> replied{false};

        // Runs when the last copy of the channel is destroyed, on that thread; with no reply
        // given, the page gets this error instead.
        ~State()
        {
            if (!replied.load())
                deliver(error_reply("command " + command + " ended without a reply"));
        }
    };
    auto state = std::make_shared<State>();
    state->command = std::move(command);
    state->deliver = std::move(deliver);
    return [state](CommandReply reply) {
        if (state->replied.exchange(true)) {
            std::fprintf(stderr, "tamberlyn: second reply to %s dropped\n", state->command.c_str());
            return;
        }
        state->deliver(std::move(reply));
    };
}

}
