#pragma once

#include "state/app.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tamberlyn {

// One reply to a page call: ok with compact JSON text, or a failure whose value is JSON text
// (always a JSON string holding the error text).
struct CommandReply {
    bool ok = false;
    std::string json;
};

// Takes the one reply to a call. Called on the main thread for a synchronous command and on a
// task-runtime worker for an asynchronous one.
using ReplyChannel = std::function<void(CommandReply)>;

// Dispatches one page call; main thread only. Returns false, without replying, when the command
// name is unknown: the shell then answers with not_found_reply(). Otherwise `reply` is called
// exactly once, also when the command throws (the reply then carries the exception's text).
// Synchronous commands reply before returning; asynchronous ones are handed to the shell's task
// runtime and reply from there, so `app` must outlive them (the program's handle always does).
bool invoke_handler(App& app, std::string_view command, const nlohmann::json& args, ReplyChannel reply);

// The 18 command names, in the order of the command table. Static.
std::span<const std::string_view> command_names();

// The shell's own error replies: failures whose JSON string reads "command <name> not found" and
// "invalid args `<key>` for command `<name>`: <reader message>".
CommandReply not_found_reply(std::string_view command);
CommandReply invalid_args_reply(std::string_view command, std::string_view key, std::string_view reader_message);

}
