"""Reads what the program's windows show the way a screen reader does: through AT-SPI, the
desktop's accessibility bus, which WebKitGTK fills with the page's buttons and texts.

Run it as a child process on the test desktop's session bus (the AT-SPI bus is started there on
demand by D-Bus activation). It answers one JSON line per process id read from standard input:

    [{"extents": [x, y, width, height], "items": [{"role": ..., "name": ..., "text": ...,
      "extents": [x, y, width, height]}, ...]}, ...]

one entry per top-level window of that process, its items being every element of the page that
has a name or a text, in document order, in screen coordinates. An AT-SPI failure (a window
closing while it is read) is answered with {"error": ...}.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def extents(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return [box.x, box.y, box.width, box.height]


def text_of(node):
    if "Text" not in node.get_interfaces():
        return ""
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ""


def items_below(node, found, depth=0):
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is None:
            continue
        name, text = child.get_name() or "", text_of(child)
        if name or text:
            found.append({"role": child.get_role_name(), "name": name, "text": text, "extents": extents(child)})
        if depth < 40:
            items_below(child, found, depth + 1)
    return found


def windows_of(pid):
    desktop = Atspi.get_desktop(0)
    windows = []
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_process_id() != pid:
            continue
        for frame_index in range(app.get_child_count()):
            frame = app.get_child_at_index(frame_index)
            if frame is not None:
                windows.append({"extents": extents(frame), "items": items_below(frame, [])})
    return windows


def main():
    # A page that stops answering (its process ending) fails a read after 5 s instead of 25.
    Atspi.set_timeout(5000, 5000)
    for line in sys.stdin:
        try:
            reply = windows_of(int(line))
        except GLib.Error as error:
            reply = {"error": str(error)}
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()
