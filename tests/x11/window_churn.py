"""Creates and destroys small top-level windows without pause until it is ended, as a toolkit does
with a short-lived helper window. Prints "ready" once the first window has come and gone."""
from plain_xlib import open_display, small_window


def main():
    x11, display = open_display()
    first = True
    while True:
        window = small_window(x11, display)
        x11.XSync(display, 0)
        x11.XDestroyWindow(display, window)
        x11.XSync(display, 0)
        if first:
            print("ready", flush=True)
            first = False


if __name__ == "__main__":
    main()
