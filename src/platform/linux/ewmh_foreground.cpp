#include "platform/linux/desktop_services.h"
#include "platform/linux/x11_errors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace tamberlyn::linux_desktop {

namespace {

using namespace std::chrono_literals;

// How long a window manager gets to act on an activation request, and how often we look.
constexpr auto ACTIVATION_WAIT = 250ms;
constexpr auto ACTIVATION_POLL = 10ms;
// _NET_ACTIVE_WINDOW's source indication for pagers and taskbars: a request the user made
// through another program, which focus-stealing prevention lets through.
constexpr long SOURCE_PAGER = 2;

// The foreground window as the desktop sees it: the window manager's _NET_ACTIVE_WINDOW, or the
// top-level window holding the input focus when no EWMH window manager runs. The tracker thread
// and the transcription worker both call in, so the one connection sits behind a mutex.
class EwmhForegroundWindows final : public ForegroundWindows {
public:
    NativeWindow foreground_window() override
    {
        std::lock_guard lock(m_mutex);
        if (!connect())
            return 0;
        discard_events();
        return current_window();
    }

    bool set_foreground_window(NativeWindow target) override
    {
        std::lock_guard lock(m_mutex);
        if (!connect() || target == 0)
            return false;
        Display* display = m_x->display();
        const Window window = static_cast<Window>(target);

        m_x->clear_errors();
        XWindowAttributes attributes;
        const bool exists = XGetWindowAttributes(display, window, &attributes) != 0;
        if (m_x->take_error() || !exists)
            return false;  // closed since it was last in the foreground

        if (window_manager_running()) {
            send_activation_request(window);
            XRaiseWindow(display, window);
        } else {
            if (attributes.map_state != IsViewable)
                return false;
            XRaiseWindow(display, window);
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        }
        if (m_x->sync())
            return false;

        const auto deadline = std::chrono::steady_clock::now() + ACTIVATION_WAIT;
        for (;;) {
            if (current_window() == target)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(ACTIVATION_POLL);
        }
    }

private:
    // Opens the connection on first use, and again after a failure, so a display that was not
    // there at start-up is picked up later.
    bool connect()
    {
        if (m_x)
            return true;
        auto opened = X11Connection::open();
        if (!opened)
            return false;
        m_x = std::move(opened).value();
        Display* display = m_x->display();
        m_root = DefaultRootWindow(display);
        m_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        m_supporting_wm_check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        m_time_probe = XInternAtom(display, "_TAMBERLYN_TIME_PROBE", False);
        return true;
    }

    // Nothing is read from this connection's queue besides our own PropertyNotify, but every
    // client gets MappingNotify when a key code is lent to "v"; the tracker's look every 200 ms
    // keeps them from piling up for the life of the program.
    void discard_events()
    {
        XEvent event;
        while (XPending(m_x->display()) > 0)
            XNextEvent(m_x->display(), &event);
    }

    std::optional<Window> window_property(Window window, Atom property)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // Every earlier request has had its answer, so what is recorded now is not this one's.
        (void)m_x->take_error();
        const int status = XGetWindowProperty(m_x->display(), window, property, 0, 1, False, XA_WINDOW, &type, &format,
                                              &count, &remaining, &data);
        std::optional<Window> value;
        if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data)
            value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));  // 32-bit items arrive as longs
        if (data)
            XFree(data);
        if (m_x->take_error())
            return std::nullopt;
        return value;
    }

    // An EWMH window manager names a check window on the root window, and the check window
    // names itself; a stale property left by a manager that has gone fails the second test.
    bool window_manager_running()
    {
        const auto check = window_property(m_root, m_supporting_wm_check);
        return check && *check != None && window_property(*check, m_supporting_wm_check) == check;
    }

    NativeWindow current_window()
    {
        if (window_manager_running()) {
            const auto active = window_property(m_root, m_active_window);
            return active ? static_cast<NativeWindow>(*active) : 0;
        }
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_x->display(), &focus, &revert);
        if (focus == None || focus == PointerRoot)
            return 0;
        return static_cast<NativeWindow>(top_level_of(focus));
    }

    // Toolkits put the focus on a child of their top-level window; the top-level window is what
    // the pill compares against and what gets the focus back.
    Window top_level_of(Window window)
    {
        for (;;) {
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_x->display(), window, &root, &parent, &children, &count))
                return window;
            if (children)
                XFree(children);
            if (parent == None || parent == root)
                return window;
            window = parent;
        }
    }

    // A server timestamp, taken from the PropertyNotify that a zero-length change of our own
    // hidden window produces: window managers rank activation requests by time, and a request
    // with the current time is never older than the user's last action.
    Time server_time()
    {
        Display* display = m_x->display();
        if (m_time_window == None) {
            XSetWindowAttributes attributes{};
            attributes.override_redirect = True;
            attributes.event_mask = PropertyChangeMask;
            m_time_window = XCreateWindow(display, m_root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                          CWOverrideRedirect | CWEventMask, &attributes);
        }
        XChangeProperty(display, m_time_window, m_time_probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(display, m_time_window, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

    void send_activation_request(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = m_x->display();
        event.xclient.window = window;
        event.xclient.message_type = m_active_window;
        event.xclient.format = 32;
        event.xclient.data.l[0] = SOURCE_PAGER;
        event.xclient.data.l[1] = static_cast<long>(server_time());
        event.xclient.data.l[2] = 0;
        XSendEvent(m_x->display(), m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    std::mutex m_mutex;
    std::unique_ptr<X11Connection> m_x;
    Window m_root = None;
    Window m_time_window = None;
    Atom m_active_window = None;
    Atom m_supporting_wm_check = None;
    Atom m_time_probe = None;
};

}

std::unique_ptr<ForegroundWindows> make_ewmh_foreground_windows() { return std::make_unique<EwmhForegroundWindows>(); }

}
