// tamberlyn-harness: the real core behind a line-based stdio shell, for the project's own
// integration tests. The protocol is described in the README's "Testing" section.

#include "audio/system_audio_input.h"
#include "base/background_work.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "main/commands.h"
#include "main/program_exit.h"
#include "main/startup.h"
#include "pipeline/recording.h"
#include "platform/headless/harness_desktop.h"
#include "platform/headless/main_loop.h"
#include "platform/headless/protocol_output.h"
#include "platform/headless/stdio_shell.h"
#include "platform/linux/services/linux_services.h"
#include "state/app.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <thread>

using namespace tamberlyn;
using namespace tamberlyn::headless;
using nlohmann::json;

namespace {

// Everything the harness's main thread works with.
struct Harness {
    ProtocolOutput& output;
    MainLoop& loop;
    TaskRuntime& tasks;
    StdioShell& shell;
    HarnessHotkeys& hotkeys;
    App& app;
};

void write_reply(ProtocolOutput& output, const std::string& id_json, const CommandReply& reply)
{
    JsonWriter line;
    line.begin_object()
        .key("id")
        .raw(id_json)
        .key("ok")
        .boolean(reply.ok)
        .key(reply.ok ? "value" : "error")
        .raw(reply.json)
        .end_object();
    output.write_line(line.text());
}

CommandReply null_reply() { return {true, "null"}; }
CommandReply error_reply(std::string_view message) { return {false, json_string(message)}; }

void write_line_error(ProtocolOutput& output, std::string_view message)
{
    JsonWriter line;
    line.begin_object().key("error").string(message).end_object();
    output.write_line(line.text());
}

void call_command(Harness& harness, const std::string& id_json, const json& request)
{
    const json& command = request["cmd"];
    if (!command.is_string()) {
        write_reply(harness.output, id_json, error_reply("cmd must be a string"));
        return;
    }
    // A page always sends an argument object; a test may send anything, as a faulty page could.
    json args = request.contains("args") ? request["args"] : json::object();
    std::string name = command.get<std::string>();
    ProtocolOutput& output = harness.output;
    bool handled = invoke_handler(harness.app, name, args,
                                  [&output, id_json](CommandReply reply) { write_reply(output, id_json, reply); });
    if (!handled)
        write_reply(output, id_json, not_found_reply(name));
}

void press_hotkey(Harness& harness, const std::string& id_json, const json& event)
{
    std::optional<HotkeyEvent> kind;
    if (event == "press")
        kind = HotkeyEvent::Pressed;
    else if (event == "release")
        kind = HotkeyEvent::Released;
    if (!kind) {
        write_reply(harness.output, id_json, error_reply("hotkey must be \"press\" or \"release\""));
        return;
    }
    bool delivered = harness.hotkeys.deliver(*kind);
    write_reply(harness.output, id_json, delivered ? null_reply() : error_reply("no hotkey is registered"));
}

void choose_tray_item(Harness& harness, const std::string& id_json, const json& item)
{
    if (!item.is_string()) {
        write_reply(harness.output, id_json, error_reply("tray must be a menu id string"));
        return;
    }
    const auto& handler = harness.shell.tray_handler();
    if (!handler) {
        write_reply(harness.output, id_json, error_reply("the tray is not built"));
        return;
    }
    handler(item.get<std::string>());
    write_reply(harness.output, id_json, null_reply());
}

// One input line, on the main thread.
void handle_line(Harness& harness, const std::string& line)
{
    auto parsed = parse_json(line);
    if (!parsed) {
        write_line_error(harness.output, "the line is not valid JSON");
        return;
    }
    json& request = parsed.value();
    if (!request.is_object() || !request.contains("id")) {
        write_line_error(harness.output, "the line is not a JSON object with an id");
        return;
    }
    std::string id_json = request["id"].dump();
    if (request.contains("cmd"))
        call_command(harness, id_json, request);
    else if (request.contains("hotkey"))
        press_hotkey(harness, id_json, request["hotkey"]);
    else if (request.contains("tray"))
        choose_tray_item(harness, id_json, request["tray"]);
    else
        write_reply(harness.output, id_json, error_reply("the line has none of cmd, hotkey and tray"));
}

// After the last input line: wait for the asynchronous commands and the worker threads while
// the main loop keeps running what they hand it, then end the loop once nothing is left.
void finish_when_idle(Harness& harness)
{
    for (;;) {
        harness.tasks.wait_until_idle();
        BackgroundWork::wait_until_idle();
        // Closures the workers queued run before this check, in order.
        std::promise<bool> settled;
        auto answer = settled.get_future();
        bool posted = harness.loop.post([&harness, &settled] {
            bool idle = harness.tasks.idle();
            if (idle)
                harness.loop.quit(NORMAL_EXIT);
            settled.set_value(idle);
        });
        if (!posted || answer.get())
            return;
    }
}

// A recording still running at the end of input is stopped as the hotkey would stop it: its
// capture thread waits for a stop, so waiting for the worker threads would never end otherwise.
void stop_recording_in_progress(Harness& harness)
{
    std::promise<void> stopped;
    auto done = stopped.get_future();
    bool posted = harness.loop.post([&harness, &stopped] {
        (void)stop_recording(harness.app);
        stopped.set_value();
    });
    if (posted)
        done.wait();
}

void read_input(Harness& harness)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        if (!harness.loop.post([&harness, line = std::move(line)] { handle_line(harness, line); }))
            return;
    }
    stop_recording_in_progress(harness);
    finish_when_idle(harness);
}

std::optional<std::filesystem::path> harness_folder()
{
    auto executable = linux_services::own_executable_path();
    if (!executable)
        return std::nullopt;
    return executable.value().parent_path();
}

}

int main()
{
    set_up_process();
    ProtocolOutput& output = ProtocolOutput::take_stdout();

    CoreStartup startup = start_core();

    MainLoop loop;
    TaskRuntime tasks;
    StdioShell shell(output, loop, tasks, harness_folder());
    shell.add_configured_window("pill");
    HarnessHotkeys hotkeys(output);
    auto autostart = linux_services::make_xdg_autostart();
    HarnessClipboard clipboard(output);
    HarnessKeys keys(output);
    HarnessForeground foreground(output);
    HarnessSystemSettings system_settings(output);
    // The harness records from the real sound server, as the desktop program does.
    auto audio_input = make_system_audio_input();
    App app{*startup.state, shell, hotkeys, *autostart, clipboard, keys, foreground, system_settings, *audio_input};
    Harness harness{output, loop, tasks, shell, hotkeys, app};

    // The setup hook runs on the main thread before any input is handled, as in the desktop
    // program, where the event loop serves nothing until the hook returns.
    if (Status setup = setup_app(app, startup.hotkey); !setup) {
        exit_fatally(std::string(SETUP_FAILED) + setup.error());
    }

    try {
        std::thread(read_input, std::ref(harness)).detach();
    } catch (const std::system_error& error) {
        exit_fatally(std::string("tamberlyn-harness: could not start the input reader: ") + error.what());
    }
    end_process(loop.run());
}
