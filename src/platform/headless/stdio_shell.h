#pragma once

#include "desktop/shell.h"
#include "platform/headless/main_loop.h"
#include "platform/headless/protocol_output.h"

#include <map>
#include <mutex>

namespace tamberlyn::headless {

// The shell of the headless harness: events and desktop effects become output lines, windows
// are only names, the main thread is a MainLoop and the task runtime a TaskRuntime. The output,
// the loop and the runtime are borrowed and must outlive the shell. Operations fail only where
// the Shell interface says they may: a window label missing or taken, a tray icon without pixels.
class StdioShell final : public Shell {
public:
    StdioShell(ProtocolOutput& output, MainLoop& loop, TaskRuntime& tasks,
               std::optional<std::filesystem::path> resources);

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

    // The configured window that the real shell creates before the setup hook.
    void add_configured_window(std::string_view label);
    // The tray's menu handler, once the tray is built (main thread only).
    const std::function<void(std::string_view)>& tray_handler() const { return m_tray_handler; }

private:
    Status window_effect(std::string_view label, const char* effect);

    ProtocolOutput& m_output;
    MainLoop& m_loop;
    TaskRuntime& m_tasks;
    std::optional<std::filesystem::path> m_resources;
    // Window operations belong to the main thread, but a wrong caller must not corrupt the map.
    std::mutex m_windows_mutex;
    std::map<std::string, NativeWindow, std::less<>> m_windows;
    NativeWindow m_next_window = 1;
    std::function<void(std::string_view)> m_tray_handler;
};

}
