#include "platform/linux/x11_errors.h"

#include <X11/Xlib.h>

#include <mutex>
#include <unordered_map>
#include <utility>

// Xlibint.h declares the per-connection error hook; it also defines min and max as macros, so
// it comes after the standard headers and the macros go at once.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace tamberlyn::linux_desktop {

namespace {

// The first error of each open connection of ours since it was last asked. The hook runs with
// the connection's own lock held, inside whichever Xlib call read the error, so it only notes.
std::mutex g_errors_mutex;
std::unordered_map<Display*, std::optional<X11Error>> g_errors;

Bool note_error(Display* display, XErrorEvent* error, xError*)
{
    std::lock_guard lock(g_errors_mutex);
    if (auto it = g_errors.find(display); it != g_errors.end() && !it->second)
        it->second = X11Error{error->error_code, error->request_code, error->resourceid};
    return False;  // handled: the process-wide handler never sees it
}

}

Result<std::unique_ptr<X11Connection>> X11Connection::open()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = XDisplayName(nullptr);
        return make_error(std::string("Cannot open the X display \"") + (name ? name : "") + "\".");
    }
    {
        std::lock_guard lock(g_errors_mutex);
        g_errors[display] = std::nullopt;
    }
    // Core errors are 1 to 127, extension errors (XTest, XKB...) above; take them all.
    for (int code = 1; code < 256; ++code)
        XESetWireToError(display, code, note_error);
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection()
{
    XCloseDisplay(m_display);
    std::lock_guard lock(g_errors_mutex);
    g_errors.erase(m_display);
}

std::optional<X11Error> X11Connection::sync()
{
    XSync(m_display, False);
    return take_error();
}

std::optional<X11Error> X11Connection::take_error()
{
    std::lock_guard lock(g_errors_mutex);
    return std::exchange(g_errors[m_display], std::nullopt);
}

std::string X11Connection::describe(const X11Error& error) const
{
    char text[256] = {};
    XGetErrorText(m_display, error.code, text, sizeof text);
    return std::string(text) + " in request " + std::to_string(error.request);
}

}
