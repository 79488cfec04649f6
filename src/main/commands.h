#pragma once

#include "main/app.h"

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

using ReplyChannel = std::function<void(CommandReply)>;

// Dispatches one page call. Returns false, without replying, when the command name is unknown:
// the shell then answers with not_found_reply(). Synchronous commands reply before returning;
// asynchronous ones are handed to the shell's task runtime and reply from there.
bool invoke_handler(App& app, std::string_view command, const nlohmann::json& args, ReplyChannel reply);

// The 18 command names, in the order of the command table.
std::span<const std::string_view> command_names();

// The shell's own error replies.
CommandReply not_found_reply(std::string_view command);
CommandReply invalid_args_reply(std::string_view command, std::string_view key, std::string_view reader_message);

}
