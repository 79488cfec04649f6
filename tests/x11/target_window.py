"""A paste target for the delivery tests: one window with one text field.

Prints "window <X id>" once the window is mapped and "text <contents>" whenever the field
changes, so a test can read back exactly what arrived. The first argument is the title.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, Gtk  # noqa: E402,F401  (GdkX11 gives windows their X id)


def main():
    window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "target")
    window.set_default_size(420, 80)
    field = Gtk.Entry()
    window.add(field)
    field.connect("changed", lambda entry: print("text " + entry.get_text(), flush=True))
    window.connect("map-event", lambda *_: print(f"window {window.get_window().get_xid()}", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
