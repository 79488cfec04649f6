#include "main/commands.h"

// Interim until the command table lands.
namespace tamberlyn {

bool invoke_handler(App&, std::string_view, const nlohmann::json&, ReplyChannel) { return false; }
CommandReply not_found_reply(std::string_view command) { return {false, "\"command " + std::string(command) + " not found\""}; }
CommandReply invalid_args_reply(std::string_view, std::string_view, std::string_view) { return {false, "\"invalid args\""}; }

}
