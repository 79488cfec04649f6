#pragma once

#include "base/result.h"
#include "desktop/shell.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The tray icon as a StatusNotifierItem (libayatana-appindicator) with a D-Bus menu. Made, used
// and destroyed on the main thread only; destroying it removes the item and its menu.
namespace tamberlyn::linux_desktop {

class TrayIndicator {
public:
    // The identifier names the item on the bus. The icon is written as a PNG file into a private
    // runtime folder, since an indicator takes icon names or paths, not pixels: one file per user,
    // $XDG_RUNTIME_DIR/tamberlyn/tray-icon.png (GLib's cache folder when XDG_RUNTIME_DIR is unset),
    // shared by running copies and never removed. The menu, icon and tooltip are copied during the
    // call; an entry with an empty id is a separator. `on_menu` is kept and called on the main
    // thread with the chosen entry's id; anything it throws is caught and noted on standard error.
    // Fails with "the default window icon is missing", "cannot create <folder>", "cannot write the
    // tray icon ...", "cannot create the tray menu item <id>" or "cannot create the tray icon".
    static Result<std::unique_ptr<TrayIndicator>> create(std::string_view identifier,
                                                         const std::vector<TrayMenuEntry>& menu, const IconImage& icon,
                                                         std::string_view tooltip,
                                                         std::function<void(std::string_view id)> on_menu);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

private:
    TrayIndicator() = default;
    static void on_activate(void* item, void* self);

    void* m_indicator = nullptr;
    void* m_menu = nullptr;
    std::filesystem::path m_icon_file;
    std::function<void(std::string_view)> m_on_menu;
};

}
