#pragma once

#include "config/shell_config.h"
#include "desktop/shell.h"
#include "platform/linux/bridge.h"
#include "platform/linux/tray_indicator.h"
#include "platform/linux/webview_window.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

typedef struct _GThreadPool GThreadPool;
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace tamberlyn::linux_desktop {

// The Shell of the desktop program: GTK 3 windows holding WebKitGTK views of the embedded page,
// the page bridge, the tray indicator, the main loop and a GLib thread pool for asynchronous
// commands. Construct it on the main thread after GTK is initialised; the context is borrowed and
// must outlive the shell. Without a thread pool (noted on standard error) asynchronous commands
// are dropped and answered with an error.
class GtkShell final : public Shell {
public:
    explicit GtkShell(const ShellContext& context);
    ~GtkShell() override;

    // The application handle and the command handler that page calls go to; before this, calls
    // from pages are dropped. Main thread; `app` must outlive the shell.
    void attach(App& app, CommandHandler handler);

    // Creates the windows of the configuration (the pill). Fails with the first window's failure.
    Status create_configured_windows();

    // Runs the main loop on this thread until exit() or the last window closes (exit code 0);
    // returns the exit code. Later hand-overs to the main thread are refused. Call once.
    int run_loop();

    Status emit_event(std::string_view name, std::string_view payload_json) override;
    bool run_on_main_thread(std::function<void()> task) override;
    void spawn_task(std::function<void()> task) override;
    bool window_exists(std::string_view label) override;
    Status show_window(std::string_view label) override;
    Status hide_window(std::string_view label) override;
    Status focus_window(std::string_view label) override;
    Status create_window(const WindowOptions& options) override;
    NativeWindow native_window(std::string_view label) override;
    Status build_tray(const std::vector<TrayMenuEntry>& menu, const IconImage& icon, std::string_view tooltip,
                      std::function<void(std::string_view id)> on_menu) override;
    void exit(int code) override;
    std::optional<std::filesystem::path> resource_dir() override;

private:
    Status open_window(const WindowSettings& settings);
    WebViewWindow* find(std::string_view label);
    Status act_on_window(std::string_view label, void (WebViewWindow::*action)());
    void on_page_message(WebViewWindow& window, std::string text);
    void on_window_destroyed(WebViewWindow& window);
    void deliver_reply(const std::string& label, std::uint64_t serial, std::uint64_t id, const CommandReply& reply);

    struct OpenWindow {
        std::uint64_t serial = 0;  // tells a reopened window from the one a reply was meant for
        std::unique_ptr<WebViewWindow> window;
    };

    const ShellContext& m_context;
    App* m_app = nullptr;
    CommandHandler m_handler;
    std::map<std::string, OpenWindow, std::less<>> m_windows;
    std::uint64_t m_next_serial = 1;
    std::unique_ptr<TrayIndicator> m_tray;
    GThreadPool* m_pool = nullptr;
    GMainLoop* m_loop = nullptr;
    WebKitUserContentFilter* m_content_filter = nullptr;
    int m_exit_code = 0;
};

}
