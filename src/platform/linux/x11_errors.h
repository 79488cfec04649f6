#pragma once

#include "base/result.h"

#include <memory>
#include <optional>
#include <string>

// Xlib's own header defines Status as a macro, which would hide the program's Status type from
// every file including this one.
typedef struct _XDisplay Display;

// Xlib hands protocol errors to one process-wide handler. GDK installs its own when it opens
// its display, and any other handler (or Xlib's default) may end the program on an error it did
// not expect. Our private connections meet expected errors all the time (BadWindow for a window
// that closed a moment ago), so each of them catches its own errors through Xlib's
// per-connection error hook (XESetWireToError): they are recorded here and never reach the
// process-wide handler, which stays untouched. Every X11 facility of the program that opens a
// display connection of its own should open it through X11Connection rather than installing a
// handler with XSetErrorHandler.
namespace tamberlyn::linux_desktop {

struct X11Error {
    int code = 0;  // BadWindow, BadValue...
    int request = 0;  // the major opcode of the failed request
    unsigned long resource = 0;
};

// One display connection of our own, closed on destruction. Use it from one thread at a time.
class X11Connection {
public:
    // Opens the display named by $DISPLAY; the caller owns the connection. Fails with
    // "Cannot open the X display "<name>".".
    static Result<std::unique_ptr<X11Connection>> open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Owned by the connection: never close it, and do not use it after the connection dies.
    Display* display() const { return m_display; }

    // Waits until the server has handled every request sent so far, then gives the first error
    // it reported since the last call (and forgets it).
    std::optional<X11Error> sync();
    // The same without the round trip, after a request that waited for its reply anyway.
    std::optional<X11Error> take_error();
    // Forgets errors of earlier requests, before a request whose errors matter.
    void clear_errors() { (void)sync(); }
    // The server's text for an error and its request, such as "BadWindow (invalid Window
    // parameter) in request 20".
    std::string describe(const X11Error& error) const;

private:
    explicit X11Connection(Display* display)
        : m_display(display)
    {
    }
    Display* m_display;
};

}
