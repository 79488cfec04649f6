#pragma once

#include "base/native_window.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlyn {

// A web-view window created at run time (the control window).
struct WindowOptions {
    std::string label;
    std::string url;  // app-relative address inside the embedded assets, fragment included
    std::string title;
    int width = 800;
    int height = 600;
    bool resizable = true;
    bool transparent = false;
    bool decorations = true;
    bool centred = false;
};

// One tray menu entry; an entry with an empty id is a separator.
struct TrayMenuEntry {
    std::string id;
    std::string text;
};

// A 16 x 16 straight-alpha RGBA image, rows from the top-left corner.
struct IconImage {
    int width = 0;
    int height = 0;
    const std::uint8_t* rgba = nullptr;
};

// What the core needs of the desktop web-view shell. The GTK/WebKitGTK shell implements it for
// the desktop program and a line-based stdio shell for the headless harness. Every window and
// tray operation must be called on the main thread; emit_event, run_on_main_thread and
// spawn_task may be called from any thread.
class Shell {
public:
    virtual ~Shell() = default;

    // Sends an event to every page. The payload is compact JSON text.
    virtual Status emit_event(std::string_view name, std::string_view payload_json) = 0;

    // Hands a closure to the main thread's event loop. Returns false if the loop is gone.
    virtual bool run_on_main_thread(std::function<void()> task) = 0;

    // Runs a closure on the asynchronous task runtime's worker pool.
    virtual void spawn_task(std::function<void()> task) = 0;

    virtual bool window_exists(std::string_view label) = 0;
    virtual Status show_window(std::string_view label) = 0;
    virtual Status hide_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    virtual Status create_window(const WindowOptions& options) = 0;
    // The native handle of a window, or 0 when there is none or it cannot be had.
    virtual NativeWindow native_window(std::string_view label) = 0;

    virtual Status build_tray(const std::vector<TrayMenuEntry>& menu, const IconImage& icon,
                              std::string_view tooltip,
                              std::function<void(std::string_view id)> on_menu) = 0;

    // Asks the event loop to end with this exit code.
    virtual void exit(int code) = 0;

    // The folder the program's resources are shipped in (the executable's folder), if known.
    virtual std::optional<std::filesystem::path> resource_dir() = 0;
};

}
