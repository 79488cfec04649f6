#pragma once

#include "config/shell_config.h"
#include "desktop/shell.h"
#include "platform/linux/bridge.h"
#include "state/app_state.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace tamberlyn::linux_desktop {

// One GTK window holding one WebKitWebView with its own user content manager, so a page's
// messages always say which window sent them. Main thread only. Once GTK has destroyed the window
// (on_destroyed has run), every method does nothing and native_handle() gives 0.
class WebViewWindow final : public PageWindow {
public:
    struct Callbacks {
        // A message posted by the window's page while it shows one of the program's own pages.
        std::function<void(WebViewWindow&, std::string text)> on_message;
        // The GTK window is being destroyed; the owner drops this object.
        std::function<void(WebViewWindow&)> on_destroyed;
    };

    // Both the configured pill and the control window made at run time are described by
    // WindowSettings; its texts are only read during construction.
    // `filter`, when not null, is the content blocker every page of the program runs under. The
    // view keeps its own references to the context and the filter; the icon's pixels are
    // borrowed for the window's life (the program's icon is static).
    WebViewWindow(const WindowSettings& spec, WebKitWebContext* context, WebKitUserContentFilter* filter,
                  const IconImage& icon, Callbacks callbacks);
    ~WebViewWindow() override;
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;

    std::string_view label() const override { return m_label; }
    void close() override;
    void start_dragging() override;
    void toggle_maximize() override;

    // Runs the script in the page without waiting; its result and errors are ignored.
    void evaluate_script(const std::string& script);
    void show();
    void hide();
    void focus();
    // The X11 window id; 0 before the window is realised or off X11.
    NativeWindow native_handle();
    // True while the view shows one of the program's own pages, not something it navigated to.
    bool showing_app_page() const;

private:
    static void on_destroy(GtkWidget*, void* self);
    static int on_button_press(GtkWidget*, void* event, void* self);
    static void on_script_message(void* manager, void* result, void* self);

    std::string m_label;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    void* m_content_manager = nullptr;
    Callbacks m_callbacks;

    struct LastPress {
        int button = 0;
        int x_root = 0;
        int y_root = 0;
        unsigned time = 0;
    };
    std::optional<LastPress> m_last_press;
};

}
