#include "platform/linux/webview_window.h"

#include "platform/linux/asset_scheme.h"
#include "platform/linux/main_thread.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macros would shadow the program's own names.
#undef Status
#undef None

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tamberlyn::linux_desktop {

namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && is_app_url(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            std::fprintf(stderr, "tamberlyn: refused navigation to %s\n", uri ? uri : "(none)");
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
    }
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean suppress_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;
}

// A rectangle with rounded corners, in whole pixels: an X11 window shape has no partial pixels.
cairo_region_t* rounded_outline(int width, int height, int radius)
{
    radius = std::clamp(radius, 0, std::min(width, height) / 2);
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < height; ++y) {
        // How far the row's middle lies above or below the corner circles' centres.
        double dy = std::max({radius - (y + 0.5), (y + 0.5) - (height - radius), 0.0});
        int inset = static_cast<int>(std::lround(radius - std::sqrt(radius * radius - dy * dy)));
        cairo_rectangle_int_t row{inset, y, width - 2 * inset, 1};
        cairo_region_union_rectangle(region, &row);
    }
    return region;
}

// Without GPU compositing WebKit repaints only the damaged parts of a page, into buffers it
// reuses, and clears nothing first when the view is transparent: under the page's see-through
// parts every earlier frame stays (a message that has gone, a glow that has ended). An opaque view
// is repainted whole in every damaged part. So where WebKit draws that way (its settings say so,
// whatever made it: WEBKIT_DISABLE_COMPOSITING_MODE or WEBKIT_DISABLE_DMABUF_RENDERER, say), a
// window that knows its page's outline is drawn over black and cut to that outline instead.
// Must run before the window is shown.
void make_transparent(GtkWidget* window, WebKitWebView* view, const WindowSettings& spec)
{
    const bool cut_to_outline = spec.outline_radius > 0
        && webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view))
            == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (cut_to_outline) {
        cairo_region_t* outline = rounded_outline(spec.width, spec.height, spec.outline_radius);
        gtk_widget_shape_combine_region(window, outline);
        cairo_region_destroy(outline);
    } else {
        // Without an RGBA visual (no compositing) the page's transparent parts show as black, which
        // is the best that screen can do.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    // Black is what a screen without compositing shows for the transparent parts anyway.
    GdkRGBA background{0, 0, 0, cut_to_outline ? 1.0 : 0.0};
    webkit_web_view_set_background_color(view, &background);
}

void apply_icon(GtkWindow* window, const IconImage& icon)
{
    if (!icon.rgba || icon.width <= 0 || icon.height <= 0)
        return;
    GdkPixbuf* borrowed = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                   icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window, borrowed);
    g_object_unref(borrowed);
}

}

WebViewWindow::WebViewWindow(const WindowSettings& spec, WebKitWebContext* context, WebKitUserContentFilter* filter,
                             const IconImage& icon, Callbacks callbacks)
    : m_label(spec.label)
    , m_callbacks(std::move(callbacks))
{
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    m_window = GTK_WIDGET(window);
    gtk_window_set_title(window, std::string(spec.title).c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    gtk_window_set_focus_on_map(window, spec.focus_on_create);
    gtk_window_set_accept_focus(window, spec.focusable);
    gtk_window_set_deletable(window, spec.closable);
    if (spec.centred)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    else if (spec.x && spec.y)
        gtk_window_move(window, *spec.x, *spec.y);
    apply_icon(window, icon);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    m_content_manager = manager;
    if (filter)
        webkit_user_content_manager_add_filter(manager, filter);
    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
    g_object_unref(manager);  // the view holds it now
    g_object_ref(manager);  // and so do we, until our signal handler is disconnected

    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(suppress_context_menu), nullptr);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    (void)suppress_context_menu;
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (spec.transparent)
        make_transparent(m_window, m_view, spec);
    gtk_widget_set_size_request(GTK_WIDGET(m_view), spec.width, spec.height);

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(m_view, "create", G_CALLBACK(refuse_new_view), nullptr);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(deny_permission), nullptr);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    const std::string signal = "script-message-received::" + std::string(BRIDGE_HANDLER_NAME);
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, std::string(BRIDGE_HANDLER_NAME).c_str());

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

    webkit_web_view_load_uri(m_view, app_url(spec.url).c_str());
    if (spec.visible)
        gtk_widget_show_all(m_window);
    else
        gtk_widget_show(GTK_WIDGET(m_view));
}

WebViewWindow::~WebViewWindow()
{
    if (m_content_manager) {
        g_signal_handlers_disconnect_by_data(m_content_manager, this);
        g_object_unref(m_content_manager);
    }
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

void WebViewWindow::on_destroy(GtkWidget*, void* self)
{
    auto* window = static_cast<WebViewWindow*>(self);
    g_signal_handlers_disconnect_by_data(window->m_view, window);
    window->m_window = nullptr;
    window->m_view = nullptr;
    // The owner deletes this object here; nothing of it may be touched afterwards.
    if (window->m_callbacks.on_destroyed)
        window->m_callbacks.on_destroyed(*window);
}

int WebViewWindow::on_button_press(GtkWidget*, void* event, void* self)
{
    auto* button = static_cast<GdkEventButton*>(event);
    if (button->type == GDK_BUTTON_PRESS)
        static_cast<WebViewWindow*>(self)->m_last_press = LastPress{static_cast<int>(button->button),
                                                                    static_cast<int>(button->x_root),
                                                                    static_cast<int>(button->y_root), button->time};
    return FALSE;
}

void WebViewWindow::on_script_message(void*, void* result, void* self)
{
    auto* window = static_cast<WebViewWindow*>(self);
    if (!window->showing_app_page()) {
        std::fputs("tamberlyn: bridge message from a page that is not the program's own dropped\n", stderr);
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
    if (!jsc_value_is_string(value)) {
        std::fputs("tamberlyn: bridge message that is not a JSON text dropped\n", stderr);
        return;
    }
    // Taken with its length: a NUL inside the message is part of it, for the JSON reader to refuse,
    // rather than an end that would leave a valid call in front of it to be answered.
    std::string message;
    if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        message.assign(data ? data : "", data ? size : 0);
        g_bytes_unref(bytes);
    }
    if (window->m_callbacks.on_message)
        run_guarded([&] { window->m_callbacks.on_message(*window, std::move(message)); }, "page call");
}

bool WebViewWindow::showing_app_page() const
{
    if (!m_view)
        return false;
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri && is_app_url(uri);
}

void WebViewWindow::evaluate_script(const std::string& script)
{
    if (m_view)
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

void WebViewWindow::close()
{
    if (m_window)
        gtk_window_close(GTK_WINDOW(m_window));
}

void WebViewWindow::start_dragging()
{
    // The page asks on mousedown; the press that started it is the last one GTK delivered.
    if (!m_window || !m_last_press)
        return;
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), m_last_press->button, m_last_press->x_root, m_last_press->y_root,
                               m_last_press->time);
}

void WebViewWindow::toggle_maximize()
{
    if (!m_window)
        return;
    if (gtk_window_is_maximized(GTK_WINDOW(m_window)))
        gtk_window_unmaximize(GTK_WINDOW(m_window));
    else
        gtk_window_maximize(GTK_WINDOW(m_window));
}

void WebViewWindow::show()
{
    if (m_window)
        gtk_widget_show_all(m_window);
}

void WebViewWindow::hide()
{
    if (m_window)
        gtk_widget_hide(m_window);
}

void WebViewWindow::focus()
{
    if (!m_window)
        return;
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    // A real server timestamp, so the window manager's focus-stealing prevention lets it through.
    guint32 time = gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(m_window), time);
}

NativeWindow WebViewWindow::native_handle()
{
    if (!m_window)
        return 0;
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return 0;
    return static_cast<NativeWindow>(gdk_x11_window_get_xid(gdk_window));
}

}
