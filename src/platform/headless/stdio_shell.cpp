/*
 * Implements the Shell interface by turning each action into one JSON line on ProtocolOutput:
 * events as {"event", "payload"} and desktop effects as {"desktop", ...} with their details.
 * Windows are only a map from label to a number handed out from m_next_window, kept under its own
 * mutex. Main-thread work goes to the MainLoop and tasks go to the TaskRuntime. exit writes an
 * exit line and then stops the loop.
 */
#include "platform/headless/stdio_shell.h"

#include "base/json_writer.h"

namespace tamberlyn::headless {

StdioShell::StdioShell(ProtocolOutput& output, MainLoop& loop, TaskRuntime& tasks,
                       std::optional<std::filesystem::path> resources)
    : m_output(output)
    , m_loop(loop)
    , m_tasks(tasks)
    , m_resources(std::move(resources))
{
}

Status StdioShell::emit_event(std::string_view name, std::string_view payload_json)
{
    JsonWriter line;
    // The payload is inserted raw, so payload_json must already be valid JSON or the whole line is
    // not.
    line.begin_object().key("event").string(name).key("payload").raw(payload_json).end_object();
    m_output.write_line(line.text());
    return Status::success();
}

bool StdioShell::run_on_main_thread(std::function<void()> task) { return m_loop.post(std::move(task)); }

void StdioShell::spawn_task(std::function<void()> task) { m_tasks.spawn(std::move(task)); }

bool StdioShell::window_exists(std::string_view label)
{
    std::lock_guard lock(m_windows_mutex);
    return m_windows.find(label) != m_windows.end();
}

Status StdioShell::window_effect(std::string_view label, const char* effect)
{
    // A missing label produces only the error and writes no output line.
    if (!window_exists(label))
        return make_error("window not found: " + std::string(label));
    JsonWriter line;
    line.begin_object().key("desktop").string(effect).key("label").string(label).end_object();
    m_output.write_line(line.text());
    return Status::success();
}

Status StdioShell::show_window(std::string_view label) { return window_effect(label, "window-shown"); }
Status StdioShell::hide_window(std::string_view label) { return window_effect(label, "window-hidden"); }
Status StdioShell::focus_window(std::string_view label) { return window_effect(label, "window-focused"); }

Status StdioShell::create_window(const WindowOptions& options)
{
    {
        std::lock_guard lock(m_windows_mutex);
        // emplace fails on a taken label and leaves both the map and the counter unchanged. For
        // example, with the configured window "main" holding 1, creating "settings" gets 2, and a
        // second "settings" returns this error.
        if (!m_windows.emplace(options.label, m_next_window).second)
            return make_error("a window labelled '" + options.label + "' already exists");
        ++m_next_window;
    }
    JsonWriter line;
    line.begin_object()
        .key("desktop")
        .string("window-created")
        .key("label")
        .string(options.label)
        .key("url")
        .string(options.url)
        .key("title")
        .string(options.title)
        .key("width")
        .u32(static_cast<std::uint32_t>(options.width))
        .key("height")
        .u32(static_cast<std::uint32_t>(options.height))
        .key("resizable")
        .boolean(options.resizable)
        .key("transparent")
        .boolean(options.transparent)
        .key("decorations")
        .boolean(options.decorations)
        .key("centred")
        .boolean(options.centred)
        .end_object();
    m_output.write_line(line.text());
    return Status::success();
}

NativeWindow StdioShell::native_window(std::string_view label)
{
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(label);
    // Numbers start at 1, so 0 means no window has that label.
    return it == m_windows.end() ? 0 : it->second;
}

void StdioShell::add_configured_window(std::string_view label)
{
    std::lock_guard lock(m_windows_mutex);
    // A label already present is ignored without an error, unlike in create_window, and uses up no
    // number.
    if (m_windows.emplace(std::string(label), m_next_window).second)
        ++m_next_window;
}

Status StdioShell::build_tray(const std::vector<TrayMenuEntry>& menu, const IconImage& icon, std::string_view tooltip,
                              std::function<void(std::string_view id)> on_menu)
{
    // The real shell cannot build a tray icon without an image either.
    if (!icon.rgba || icon.width <= 0 || icon.height <= 0)
        return make_error("the tray icon has no image");
    // The handler is replaced only after the image check passes, so a rejected tray keeps any
    // earlier handler.
    m_tray_handler = std::move(on_menu);

    JsonWriter line;
    line.begin_object().key("desktop").string("tray-built").key("menu").begin_array();
    for (const auto& entry : menu)
        line.begin_object().key("id").string(entry.id).key("text").string(entry.text).end_object();
    line.end_array()
        .key("tooltip")
        .string(tooltip)
        .key("iconWidth")
        .u32(static_cast<std::uint32_t>(icon.width))
        .key("iconHeight")
        .u32(static_cast<std::uint32_t>(icon.height))
        .end_object();
    m_output.write_line(line.text());
    return Status::success();
}

void StdioShell::exit(int code)
{
    JsonWriter line;
    // The code goes in raw as a JSON number, for example -1 becomes "code":-1.
    line.begin_object().key("desktop").string("exit").key("code").raw(std::to_string(code)).end_object();
    m_output.write_line(line.text());
    // The line is written before quit, so the exit line is on the output even though quit drops
    // the closures still queued.
    m_loop.quit(code);
}

std::optional<std::filesystem::path> StdioShell::resource_dir() { return m_resources; }

}
