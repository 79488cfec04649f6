/*
 * Dispatches page calls by name to command bodies held in a constant table, decoding each call's
 * JSON arguments into typed values before a body runs. invoke_handler finds the entry with
 * find_command, then either runs it on the calling thread or hands it to the shell's task runtime.
 * In both cases run_and_reply wraps the body, so each run sends one reply and turns a thrown
 * exception into a failure. The argument decoders return either the value or an ArgumentError, and
 * with_argument turns that error into the invalid-arguments reply. Success replies carry JSON
 * text; failures carry a JSON string built by failure().
 */
#include "main/commands.h"

#include "base/gpu_probe.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/version.h"
#include "main/settings_store.h"
#include "main/tray_menu.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "pipeline/delivery.h"
#include "pipeline/recording.h"
#include "state/history.h"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace tamberlyn {

namespace {

using nlohmann::json;

// The platform name reported by both get_app_info and get_capabilities.
constexpr const char* PLATFORM = "linux";

// A page argument that could not be decoded: the key and the JSON reader's message.
struct ArgumentError {
    std::string key;
    std::string message;
};

// A decoded argument, or why it could not be decoded.
template <class T> using Decoded = std::variant<T, ArgumentError>;

// Returns a pointer into args, or null when args is not an object or lacks the key. A key that is
// present with a JSON null still gives a non-null pointer, which lets callers tell a missing key
// from a null one.
const json* find_argument(const json& args, const char* key)
{
    if (!args.is_object())
        return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// For example, missing("text") gives the key "text" and the message "missing required key `text`".
ArgumentError missing(const char* key) { return {key, std::string("missing required key `") + key + "`"}; }

// The message joins describe_json_value's text for the value found with the expected kind, so the
// page sees both what it sent and what was wanted.
ArgumentError wrong_type(const char* key, const json& value, const char* expected)
{
    return {key, "invalid type: " + describe_json_value(value) + ", expected " + expected};
}

// A present null is a wrong type here, unlike in optional_string_argument.
Decoded<std::string> string_argument(const json& args, const char* key)
{
    const json* value = find_argument(args, key);
    if (!value)
        return missing(key);
    if (!value->is_string())
        return wrong_type(key, *value, "a string");
    return value->get<std::string>();
}

// Only JSON true and false pass; 0, 1 or the string "true" are refused as the wrong type.
Decoded<bool> bool_argument(const json& args, const char* key)
{
    const json* value = find_argument(args, key);
    if (!value)
        return missing(key);
    if (!value->is_boolean())
        return wrong_type(key, *value, "a boolean");
    return value->get<bool>();
}

// Null and a missing key both mean that no value is asked for.
Decoded<std::optional<std::string>> optional_string_argument(const json& args, const char* key)
{
    const json* value = find_argument(args, key);
    if (!value || value->is_null())
        return std::optional<std::string>();
    // A number, array or object is refused rather than read as no value.
    if (!value->is_string())
        return wrong_type(key, *value, "a string");
    return std::optional<std::string>(value->get<std::string>());
}

// Validation is left entirely to app_settings_from_value, whose error text becomes the message
// under this key; a null value reaches it as a present value.
Decoded<AppSettings> settings_argument(const json& args, const char* key)
{
    const json* value = find_argument(args, key);
    if (!value)
        return missing(key);
    auto settings = app_settings_from_value(*value);
    if (!settings)
        return ArgumentError{key, settings.error()};
    return std::move(settings).value();
}

CommandReply success(std::string json_text) { return {true, std::move(json_text)}; }
CommandReply success_null() { return success("null"); }
CommandReply success_bool(bool value) { return success(value ? "true" : "false"); }
// The message goes through json_string, so a failure's text is always a JSON string literal and
// never raw text.
CommandReply failure(std::string_view message) { return {false, json_string(message)}; }

// A successful Status answers JSON null; a failed one answers its error text.
CommandReply reply_for(const Status& status) { return status ? success_null() : failure(status.error()); }

// A JSON object built at run time: its keys come out in byte-wise sorted order, whatever order
// they were added in (std::string compares its characters as unsigned bytes).
class GenericObject {
public:
    // Stores the already-encoded JSON string, so text() can write every member raw.
    GenericObject& string(std::string name, std::string_view value) { return raw(std::move(name), json_string(value)); }
    GenericObject& boolean(std::string name, bool value) { return raw(std::move(name), value ? "true" : "false"); }

    // Members come out in map order. For example, get_app_info adds "version" before "platform",
    // yet the text holds "platform" first.
    std::string text() const
    {
        JsonWriter writer;
        writer.begin_object();
        for (const auto& [name, value] : m_members)
            writer.key(name).raw(value);
        writer.end_object();
        return writer.take();
    }

private:
    // A repeated name overwrites the earlier value, so each key appears once. The value must
    // already be valid JSON, because text() writes it unchanged.
    GenericObject& raw(std::string name, std::string value)
    {
        m_members[std::move(name)] = std::move(value);
        return *this;
    }

    std::map<std::string, std::string> m_members;
};

// The bodies that belong to the command interface itself.

std::string get_app_info()
{
    return GenericObject().string("version", APP_VERSION).string("platform", PLATFORM).text();
}

std::string get_capabilities()
{
    // The sorting gives the order compiledWithVulkan, hasVulkanDevice, platform,
    // supportsAutoPaste, supportsForegroundRestore ('A' sorts before 'F').
    return GenericObject()
        .boolean("supportsForegroundRestore", true)
        .boolean("supportsAutoPaste", true)
        .string("platform", PLATFORM)
        .boolean("hasVulkanDevice", gpu_device_present())
        .boolean("compiledWithVulkan", compiled_with_vulkan())
        .text();
}

// Desktop Linux has no per-application microphone or accessibility permission to ask for.
std::string get_permissions()
{
    // Written directly in a fixed order, so microphone comes before accessibility, unlike
    // GenericObject's sorted keys.
    JsonWriter writer;
    writer.begin_object().key("microphone").string("granted").key("accessibility").string("granted").end_object();
    return writer.take();
}

// Any other name, "accessibility" included, does nothing, and its command still answers success.
void open_permission_settings(App& app, const std::string& permission)
{
    if (permission == "microphone")
        app.system_settings.open_microphone_settings();
}

CommandReply get_autostart(App& app)
{
    // A failure to read the state is reported with a prefix, not treated as disabled.
    auto enabled = app.autostart.is_enabled();
    if (!enabled)
        return failure("Failed to check autostart: " + enabled.error());
    return success_bool(enabled.value());
}

CommandReply set_autostart(App& app, bool enabled)
{
    // The flag picks enable or disable, and the failure prefix names which of the two failed.
    if (enabled) {
        if (Status status = app.autostart.enable(); !status)
            return failure("Failed to enable autostart: " + status.error());
    } else {
        if (Status status = app.autostart.disable(); !status)
            return failure("Failed to disable autostart: " + status.error());
    }
    return success_null();
}

// Decodes one argument and runs the body with it, or answers with the invalid-arguments error.
template <class T, class Body>
CommandReply with_argument(std::string_view command, const Decoded<T>& decoded, Body&& body)
{
    // The command name given here is the table's name, so the error reply names the command that
    // was called.
    if (const auto* error = std::get_if<ArgumentError>(&decoded))
        return invalid_args_reply(command, error->key, error->message);
    return body(std::get<T>(decoded));
}

using CommandBody = CommandReply (*)(App&, std::string_view command, const json& args);

// One table entry; the asynchronous flag makes invoke_handler run the body on a task-runtime
// worker instead of inline.
struct Command {
    std::string_view name;
    bool asynchronous;
    CommandBody run;
};

// The table's order is the order of command_names(). Its 18 bodies are captureless lambdas that
// convert to CommandBody pointers, and only download_model and open_control are asynchronous.
constexpr auto COMMANDS = std::to_array<Command>({
    {"start_recording", false,
     [](App& app, std::string_view, const json&) { return reply_for(start_recording_command(app)); }},
    {"stop_recording", false,
     [](App& app, std::string_view, const json&) { return reply_for(stop_recording_command(app)); }},
    {"get_settings", false,
     [](App& app, std::string_view, const json&) { return success(app_settings_serialize(get_settings(app))); }},
    {"set_settings", false,
     [](App& app, std::string_view command, const json& args) {
         // The reply serializes the settings that set_settings returns, not the argument as sent.
         return with_argument(command, settings_argument(args, "settings"), [&](const AppSettings& settings) {
             auto saved = set_settings(app, settings);
             return saved ? success(app_settings_serialize(saved.value())) : failure(saved.error());
         });
     }},
    {"get_models", false,
     [](App& app, std::string_view, const json&) { return success(model_infos_serialize(get_models(app))); }},
    {"download_model", true,
     [](App& app, std::string_view command, const json& args) {
         // This runs on a worker, so the reply comes only when download_model returns.
         return with_argument(command, string_argument(args, "modelName"),
                              [&](const std::string& name) { return reply_for(download_model(app, name)); });
     }},
    {"get_app_info", false, [](App&, std::string_view, const json&) { return success(get_app_info()); }},
    {"get_capabilities", false, [](App&, std::string_view, const json&) { return success(get_capabilities()); }},
    {"get_autostart", false, [](App& app, std::string_view, const json&) { return get_autostart(app); }},
    {"set_autostart", false,
     [](App& app, std::string_view command, const json& args) {
         return with_argument(command, bool_argument(args, "enabled"),
                              [&](bool enabled) { return set_autostart(app, enabled); });
     }},
    {"get_history", false, [](App&, std::string_view, const json&) { return success(history_serialize(load_history())); }},
    {"get_history_stats", false,
     [](App&, std::string_view, const json&) { return success(history_stats_serialize(get_history_stats())); }},
    {"clear_history", false, [](App&, std::string_view, const json&) { return reply_for(clear_history()); }},
    {"copy_history_text", false,
     [](App& app, std::string_view command, const json& args) {
         return with_argument(command, string_argument(args, "text"),
                              [&](const std::string& text) { return reply_for(copy_to_clipboard(app, text)); });
     }},
    {"open_control", true,
     [](App& app, std::string_view command, const json& args) {
         // An absent or null tab reaches open_control as no value, and the reply is always null.
         return with_argument(command, optional_string_argument(args, "tab"), [&](const std::optional<std::string>& tab) {
             open_control(app, tab);
             return success_null();
         });
     }},
    {"get_permissions", false, [](App&, std::string_view, const json&) { return success(get_permissions()); }},
    {"request_permission", false,
     [](App&, std::string_view command, const json& args) {
         // The argument is required although nothing on this platform needs it.
         return with_argument(command, string_argument(args, "permission"),
                              [](const std::string&) { return success_null(); });
     }},
    {"open_permission_settings", false,
     [](App& app, std::string_view command, const json& args) {
         return with_argument(command, string_argument(args, "permission"), [&](const std::string& permission) {
             open_permission_settings(app, permission);
             return success_null();
         });
     }},
});

// A name outside these lengths is refused without a search.
constexpr std::size_t SHORTEST_NAME = std::ranges::min(COMMANDS, {}, [](const Command& c) {
                                          return c.name.size();
                                      }).name.size();
constexpr std::size_t LONGEST_NAME = std::ranges::max(COMMANDS, {}, [](const Command& c) {
                                         return c.name.size();
                                     }).name.size();

// A linear scan that returns the first entry whose name matches exactly; the comparison is
// case-sensitive.
const Command* find_command(std::string_view name)
{
    if (name.size() < SHORTEST_NAME || name.size() > LONGEST_NAME)
        return nullptr;
    for (const auto& command : COMMANDS)
        if (command.name == name)
            return &command;
    return nullptr;
}

// Runs one command and sends its one reply. A body that throws still gets its call answered,
// and nothing escapes into the shell's C callbacks or the task runtime.
void run_and_reply(App& app, const Command& command, const json& args, const ReplyChannel& reply)
{
    // Every path below assigns a new value to the default answer before it is sent.
    CommandReply answer;
    try {
        answer = command.run(app, command.name, args);
    } catch (const std::exception& error) {
        answer = failure(std::string("command ") + std::string(command.name) + " failed: " + error.what());
    } catch (...) {
        answer = failure(std::string("command ") + std::string(command.name) + " failed");
    }
    // The reply is sent outside the try, so an exception from the channel itself is not caught and
    // turned into a second reply.
    reply(std::move(answer));
}

}

std::span<const std::string_view> command_names()
{
    // Built once on the first call. The returned span points into this static array, so it stays
    // valid for the rest of the program.
    static const auto names = [] {
        std::array<std::string_view, COMMANDS.size()> out;
        for (std::size_t i = 0; i < COMMANDS.size(); ++i)
            out[i] = COMMANDS[i].name;
        return out;
    }();
    return names;
}

bool invoke_handler(App& app, std::string_view command_name, const json& args, ReplyChannel reply)
{
    // An unknown name returns before reply is touched, which leaves the answer to the shell.
    const Command* command = find_command(command_name);
    if (!command)
        return false;
    // For the asynchronous path, args is copied into the task because the caller's JSON may be
    // gone when the task runs. command points into the static table, while app is captured by
    // reference.
    if (!command->asynchronous) {
        run_and_reply(app, *command, args, reply);
        return true;
    }
    // Nobody waits for the task: its reply is its only trace.
    app.shell.spawn_task(
        [&app, command, args, reply = std::move(reply)] { run_and_reply(app, *command, args, reply); });
    return true;
}

CommandReply not_found_reply(std::string_view command)
{
    return failure("command " + std::string(command) + " not found");
}

CommandReply invalid_args_reply(std::string_view command, std::string_view key, std::string_view reader_message)
{
    // The pieces are joined before failure() encodes them, so quotes or backslashes in the reader
    // message are escaped inside the JSON string.
    return failure("invalid args `" + std::string(key) + "` for command `" + std::string(command)
                   + "`: " + std::string(reader_message));
}

}
