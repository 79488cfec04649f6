"""Another application that hangs while it holds the clipboard: it takes the CLIPBOARD selection
and then never reads its X events again, so every request for the clipboard's contents goes
unanswered, as with a program stuck in a long computation or a debugger.

Prints "owner <X id>" once it holds the selection and then waits until it is ended. Plain Xlib
through ctypes: a toolkit would answer the requests from its own main loop.
"""
import ctypes
import signal
import sys

CURRENT_TIME = 0


def main():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    clipboard = x11.XInternAtom(display, b"CLIPBOARD", False)
    x11.XSetSelectionOwner(display, clipboard, window, CURRENT_TIME)
    # A round trip: the ownership is settled before anyone is told.
    if x11.XGetSelectionOwner(display, clipboard) != window:
        sys.exit("could not take the clipboard")
    print(f"owner {window}", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
