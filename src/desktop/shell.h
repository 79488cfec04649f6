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

// A 16 x 16 straight-alpha RGBA image, rows from the top-left corner. The pixels are borrowed,
// not owned; the program's one icon is static.
struct IconImage {
    int width = 0;
    int height = 0;
    const std::uint8_t* rgba = nullptr;
};

// What the core needs of the desktop web-view shell. The GTK/WebKitGTK shell implements it for
// the desktop program and a line-based stdio shell for the headless harness. Every window and
// tray operation must be called on the main thread; emit_event, run_on_main_thread, spawn_task
// and exit may be called from any thread. The program that makes the shell owns it and keeps it
// for the life of the process.
class Shell {
public:
    virtual ~Shell() = default;

    // Sends an event to every page. The payload is compact JSON text, copied. Fails only when the
    // event loop has ended; the event is then lost.
    virtual Status emit_event(std::string_view name, std::string_view payload_json) = 0;

    // Hands a closure to the main thread's event loop, which runs it later, never inside this call.
    // Returns false, dropping the closure, once the loop has ended.
    virtual bool run_on_main_thread(std::function<void()> task) = 0;

    // Runs a closure on the asynchronous task runtime's worker pool; nobody waits for it. When no
    // worker can be had, the desktop shell drops the closure (destroying it, so a reply channel in
    // it still answers) and the harness runs it on the calling thread.
    virtual void spawn_task(std::function<void()> task) = 0;

    virtual bool window_exists(std::string_view label) = 0;
    // Each fails when no window has the label.
    virtual Status show_window(std::string_view label) = 0;
    virtual Status hide_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    // Opens a window on the embedded page at options.url; the options are copied. Fails when a
    // window with the same label is open.
    virtual Status create_window(const WindowOptions& options) = 0;
    // The native handle of a window, or 0 when there is none or it cannot be had.
    virtual NativeWindow native_window(std::string_view label) = 0;

    // Shows the tray icon with its menu, replacing an earlier one; `icon` is only read during the
    // call. `on_menu` gets the chosen entry's id on the main thread. Fails with the reason the
    // tray cannot be made (no icon image, an icon file that cannot be written...).
    virtual Status build_tray(const std::vector<TrayMenuEntry>& menu, const IconImage& icon, std::string_view tooltip,
                              std::function<void(std::string_view id)> on_menu) = 0;

    // Asks the event loop to end with this exit code, after the closure now running.
    virtual void exit(int code) = 0;

    // The folder the program's resources are shipped in (the executable's folder); none when it
    // cannot be found.
    virtual std::optional<std::filesystem::path> resource_dir() = 0;
};

}
