"""Another application that hangs while it holds the clipboard: it takes the CLIPBOARD selection
and then never reads its X events again, so every request for the clipboard's contents goes
unanswered, as with a program stuck in a long computation or a debugger.

Prints "owner <X id>" once it holds the selection and then waits until it is ended. Plain Xlib
through ctypes: a toolkit would answer the requests from its own main loop.
"""
import signal
import sys

from plain_xlib import open_display, small_window

CURRENT_TIME = 0


def main():
    x11, display = open_display()
    window = small_window(x11, display)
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
