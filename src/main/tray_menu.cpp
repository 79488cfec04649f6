#include "main/tray_menu.h"

#include "main/window_icon.h"

namespace tamberlyn {

namespace {

constexpr std::string_view PILL_LABEL = "pill";
constexpr std::string_view CONTROL_LABEL = "settings";

}

std::vector<TrayMenuEntry> tray_menu_entries()
{
    return {
        {"settings", "Tamberlyn Control..."},
        {"", ""},
        {"show", "Show Pill"},
        {"hide", "Hide Pill"},
        {"", ""},
        {"quit", "Quit"},
    };
}

Status build_tray(App& app)
{
    return app.shell.build_tray(tray_menu_entries(), default_window_icon(), "Tamberlyn",
                                [&app](std::string_view id) { tray_menu_handler(app, id); });
}

void tray_menu_handler(App& app, std::string_view id)
{
    // Show, hide and focus report nothing: a window that did not react stays as it was.
    if (id == "show") {
        if (app.shell.window_exists(PILL_LABEL))
            (void)app.shell.show_window(PILL_LABEL);
    } else if (id == "hide") {
        if (app.shell.window_exists(PILL_LABEL))
            (void)app.shell.hide_window(PILL_LABEL);
    } else if (id == "quit") {
        // Whatever is in progress ends with the process; nothing is saved on the way out.
        app.shell.exit(0);
    } else if (id == "settings") {
        open_control_window(app, std::nullopt);
    }
}

std::string control_window_url(const std::optional<std::string>& tab)
{
    // The page reads the tab as it stands; the core neither escapes nor checks it.
    std::string url = "index.html#settings";
    if (tab)
        url += "?tab=" + *tab;
    return url;
}

WindowOptions control_window_options(const std::optional<std::string>& tab)
{
    WindowOptions options;
    options.label = std::string(CONTROL_LABEL);
    options.url = control_window_url(tab);
    options.title = "Tamberlyn";
    options.width = 480;
    options.height = 640;
    options.resizable = false;
    options.transparent = true;
    options.decorations = false;
    options.centred = true;
    return options;
}

void open_control_window(App& app, const std::optional<std::string>& tab)
{
    // An open control window keeps whatever tab it shows.
    if (app.shell.window_exists(CONTROL_LABEL)) {
        (void)app.shell.focus_window(CONTROL_LABEL);
        return;
    }
    (void)app.shell.create_window(control_window_options(tab));
}

void open_control(App& app, std::optional<std::string> tab)
{
    // Windows belong to the main thread; the caller's reply does not wait for the window.
    (void)app.shell.run_on_main_thread([&app, tab = std::move(tab)] { open_control_window(app, tab); });
}

}
