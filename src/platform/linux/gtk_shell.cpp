/*
 * Implements the shell over GTK and WebKitGTK: open windows sit in a map keyed by label, each
 * tagged with a serial that grows with every opening. Page messages are parsed, handed with a
 * one-time reply channel to the attached handler, and their replies travel back to the main
 * thread, where they reach the page only if the same opening of that window still exists.
 * Background work runs on a GLib thread pool, and the main loop runs until exit() or the last
 * window closes. The header's order is construction, attach, create_configured_windows, then
 * run_loop.
 */
#include "platform/linux/gtk_shell.h"

#include "main/program_exit.h"
#include "platform/linux/asset_scheme.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/remote_content_filter.h"
#include "platform/linux/services/linux_services.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <system_error>

namespace tamberlyn::linux_desktop {

namespace {

// Enough workers for a download and a few quick tasks at once; more just queue.
constexpr int TASK_THREADS = 4;

// The pool hands over the closure that spawn_task allocated; the unique_ptr deletes it once
// run_guarded returns or unwinds.
void run_task(gpointer data, gpointer)
{
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    run_guarded(*task, "task");
}

// The control window's options in the form the windows are made from; the texts stay the
// options' own, so the result lives only as long as they do.
WindowSettings settings_from(const WindowOptions& options)
{
    WindowSettings settings;
    settings.label = options.label;
    settings.url = options.url;
    settings.title = options.title;
    settings.width = options.width;
    settings.height = options.height;
    settings.centred = options.centred;
    settings.resizable = options.resizable;
    settings.transparent = options.transparent;
    settings.decorations = options.decorations;
    return settings;
}

}

GtkShell::GtkShell(const ShellContext& context)
    : m_context(context)
{
    // The asset scheme goes on the default web context before any window exists, because
    // open_window builds every view on that same context.
    register_asset_scheme(webkit_web_context_get_default(), m_context.assets);
    m_content_filter = compile_remote_content_filter();
    GError* error = nullptr;
    // Non-exclusive pool: at most TASK_THREADS run at once and the rest queue. On failure m_pool
    // stays null, the shell still works, and spawn_task drops every task.
    m_pool = g_thread_pool_new(run_task, nullptr, TASK_THREADS, FALSE, &error);
    if (!m_pool) {
        std::fprintf(stderr, "tamberlyn: no task thread pool: %s\n", error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    m_loop = g_main_loop_new(nullptr, FALSE);
}

GtkShell::~GtkShell()
{
    // Windows and tray are released before the loop and the content filter, which the windows were
    // built with.
    m_windows.clear();
    m_tray.reset();
    if (m_loop)
        g_main_loop_unref(m_loop);
    if (m_content_filter)
        webkit_user_content_filter_unref(m_content_filter);
}

void GtkShell::attach(App& app, CommandHandler handler)
{
    m_app = &app;
    m_handler = std::move(handler);
}

Status GtkShell::create_configured_windows()
{
    // Stops at the first failure; windows opened before it stay open.
    for (const WindowSettings& settings : m_context.config.windows)
        if (Status status = open_window(settings); !status)
            return status;
    return Status::success();
}

int GtkShell::run_loop()
{
    // Blocks until a closure from exit() quits the loop; closing the queue afterwards makes later
    // hand-overs return false.
    g_main_loop_run(m_loop);
    close_main_thread_queue();
    return m_exit_code;
}

Status GtkShell::emit_event(std::string_view name, std::string_view payload_json)
{
    // The script is built once on the calling thread; on the main thread it goes only to windows
    // currently showing the app page.
    std::string script = emit_script(name, payload_json);
    auto send = [this, script = std::move(script)] {
        for (auto& [label, open] : m_windows)
            if (open.window->showing_app_page())
                open.window->evaluate_script(script);
    };
    // Runs the closure at once on the main thread, otherwise posts it; false means the loop has
    // ended.
    if (!run_on_or_post_to_main_thread(std::move(send)))
        return make_error("the event loop has ended");
    return Status::success();
}

bool GtkShell::run_on_main_thread(std::function<void()> task) { return post_to_main_thread(std::move(task)); }

void GtkShell::spawn_task(std::function<void()> task)
{
    // On a successful push the pool owns the closure and run_task deletes it.
    auto* closure = new std::function<void()>(std::move(task));
    GError* error = nullptr;
    if (!m_pool || !g_thread_pool_push(m_pool, closure, &error)) {
        std::fprintf(stderr, "tamberlyn: task not started: %s\n", error ? error->message : "no thread pool");
        g_clear_error(&error);
        // Dropping the task drops its reply channel, which answers the page with an error.
        delete closure;
    }
}

WebViewWindow* GtkShell::find(std::string_view label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.window.get();
}

bool GtkShell::window_exists(std::string_view label) { return find(label) != nullptr; }

// Pointer-to-member lets show, hide and focus share one lookup and one not-found error.
Status GtkShell::act_on_window(std::string_view label, void (WebViewWindow::*action)())
{
    WebViewWindow* window = find(label);
    if (!window)
        return make_error("window " + std::string(label) + " not found");
    (window->*action)();
    return Status::success();
}

Status GtkShell::show_window(std::string_view label) { return act_on_window(label, &WebViewWindow::show); }

Status GtkShell::hide_window(std::string_view label) { return act_on_window(label, &WebViewWindow::hide); }

Status GtkShell::focus_window(std::string_view label) { return act_on_window(label, &WebViewWindow::focus); }

Status GtkShell::create_window(const WindowOptions& options) { return open_window(settings_from(options)); }

Status GtkShell::open_window(const WindowSettings& settings)
{
    const std::string label(settings.label);
    // Duplicates are refused up front; the assignment at the end would otherwise replace the open
    // window.
    if (find(label))
        return make_error("a window labelled " + label + " already exists");
    WebViewWindow::Callbacks callbacks{
        .on_message = [this](WebViewWindow& window, std::string text) { on_page_message(window, std::move(text)); },
        .on_destroyed = [this](WebViewWindow& window) { on_window_destroyed(window); },
    };
    auto window = std::make_unique<WebViewWindow>(settings, webkit_web_context_get_default(), m_content_filter,
                                                  m_context.default_window_icon, std::move(callbacks));
    // Example: the pill opens with serial 1, closes, and reopens with serial 2, so a late reply
    // addressed to serial 1 is dropped in deliver_reply.
    m_windows[label] = OpenWindow{m_next_serial++, std::move(window)};
    return Status::success();
}

NativeWindow GtkShell::native_window(std::string_view label)
{
    WebViewWindow* window = find(label);
    return window ? window->native_handle() : 0;
}

Status GtkShell::build_tray(const std::vector<TrayMenuEntry>& menu, const IconImage& icon, std::string_view tooltip,
                            std::function<void(std::string_view id)> on_menu)
{
    // On failure the previous tray, if any, is kept.
    auto tray = TrayIndicator::create(m_context.identity.program_word, menu, icon, tooltip, std::move(on_menu));
    if (!tray)
        return make_error(tray.error());
    m_tray = std::move(tray.value());
    return Status::success();
}

void GtkShell::exit(int code)
{
    // m_exit_code is written only on the main thread and read by run_loop after the loop returns.
    auto quit = [this, code] {
        m_exit_code = code;
        g_main_loop_quit(m_loop);
    };
    if (!run_on_or_post_to_main_thread(quit))
        std::_Exit(code);  // the loop cannot take the request: end the process at once
}

std::optional<std::filesystem::path> GtkShell::resource_dir()
{
    // The executable's folder, or nullopt when its path cannot be found.
    auto executable = linux_services::own_executable_path();
    if (!executable)
        return std::nullopt;
    return executable.value().parent_path();
}

void GtkShell::on_page_message(WebViewWindow& window, std::string text)
{
    Result<BridgeCall> call = parse_bridge_message(text);
    if (!call) {
        std::fprintf(stderr, "tamberlyn: malformed bridge message from %s dropped: %s\n",
                     std::string(window.label()).c_str(), call.error().c_str());
        return;
    }
    // Messages that arrive before attach are dropped without any reply to the page.
    if (!m_app || !m_handler) {
        std::fputs("tamberlyn: bridge message before start-up finished dropped\n", stderr);
        return;
    }
    std::string label(window.label());
    auto open = m_windows.find(label);
    // A window missing from the map cannot be replied to, so its call is not dispatched.
    if (open == m_windows.end())
        return;
    std::uint64_t serial = open->second.serial;
    std::uint64_t id = call.value().id;
    // The handler may answer from a pool thread; the closure copies label, serial and id so the
    // reply can hop to the main thread and be matched there.
    ReplyChannel reply = reply_once(call.value().cmd, [this, label, serial, id](CommandReply answer) {
        run_on_or_post_to_main_thread(
            [this, label, serial, id, answer = std::move(answer)] { deliver_reply(label, serial, id, answer); });
    });
    dispatch_bridge_call(*m_app, m_handler, window, call.value(), std::move(reply));
}

void GtkShell::deliver_reply(const std::string& label, std::uint64_t serial, std::uint64_t id,
                             const CommandReply& reply)
{
    auto it = m_windows.find(label);
    // The page that asked is gone; nobody is waiting for the reply.
    if (it == m_windows.end() || it->second.serial != serial)
        return;
    it->second.window->evaluate_script(resolve_script(id, reply));
}

void GtkShell::on_window_destroyed(WebViewWindow& window)
{
    // Deletes the window object (GTK is already destroying its widgets); it is not touched after this.
    auto it = m_windows.find(window.label());
    // The pointer check erases the entry only when it still holds this very object, not a newer
    // window under the same label.
    if (it != m_windows.end() && it->second.window.get() == &window)
        m_windows.erase(it);
    // Nothing keeps the program running once its last window has closed.
    if (m_windows.empty())
        exit(NORMAL_EXIT);
}

}
