"""The built page in WebKitGTK, the engine the program shows it in, driven over WebDriver.

WebKitWebDriver (Debian's webkit2gtk-driver) starts the MiniBrowser that libwebkit2gtk ships on a
test desktop; the page is served from a loopback server with the UI tests' fake core in front of
its transport, so every tab renders with values. Pictures come back as PNG and are read here with
nothing but zlib, and compared by WCAG contrast.
"""
import base64
import glob
import http.server
import json
import os
import re
import socket
import struct
import subprocess
import threading
import time
import urllib.error
import urllib.request
import zlib
from collections import Counter

from conftest import ROOT
from xdesktop import search_windows

DIST = ROOT / "ui" / "dist"
FAKE_CORE = ROOT / "ui" / "test-support" / "fake-core.js"
DRIVER = "/usr/bin/WebKitWebDriver"


def minibrowser():
    found = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser"))
    return found[0] if found else None


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class PageServer:
    """Serves ui/dist on 127.0.0.1; index.html gets the fake core installed before the page's script."""

    def __init__(self, core_options):
        # The fake core is an ES module for the Node tests; as a classic script it runs before
        # the page's module and takes the place of the shell's message handler.
        source = FAKE_CORE.read_text().replace("export function installFakeCore", "function installFakeCore")
        self.prelude = f"<script>{source}\ninstallFakeCore(window, {json.dumps(core_options)});</script>"

    def __enter__(self):
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=str(DIST), **kwargs)

            def do_GET(self):
                if self.path.split("?")[0] not in ("/", "/index.html"):
                    return super().do_GET()
                html = (DIST / "index.html").read_text()
                body = html.replace("<head>", "<head>" + server.prelude, 1).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}/index.html"
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        return False


class WebKitSession:
    """One MiniBrowser window under WebKitWebDriver, on the desktop whose environment is given."""

    def __init__(self, env, width, height):
        self.env = env
        self.width = width
        self.height = height

    def __enter__(self):
        port = _free_port()
        self.driver = subprocess.Popen([DRIVER, f"--port={port}", "--host=local"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{port}"
        deadline = time.time() + 20
        while True:
            try:
                self._call("GET", "/status")
                break
            except OSError:
                if time.time() > deadline or self.driver.poll() is not None:
                    self.__exit__(None, None, None)
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.1)
        session = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "MiniBrowser",
            "webkitgtk:browserOptions": {"binary": minibrowser(), "args": ["--automation"]},
        }}})
        self.base += "/session/" + session["sessionId"]
        self._call("POST", "/window/rect", {"width": self.width, "height": self.height})
        return self

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as err:
            raise RuntimeError(f"WebDriver {method} {path}: {err.read().decode(errors='replace')}") from None

    def open(self, url):
        self._call("POST", "/url", {"url": url})

    def run(self, script, *args):
        """Runs a function body in the page; a returned promise is awaited."""
        return self._call("POST", "/execute/async", {
            "script": f"const done = arguments[arguments.length - 1];"
                      f"Promise.resolve().then(() => (function () {{ {script} }}).apply(null, "
                      f"Array.prototype.slice.call(arguments, 0, -1))).then(done, (e) => done({{error: String(e)}}));",
            "args": list(args)})

    def wait_for(self, script, timeout=20, message="the page never got there"):
        deadline = time.time() + timeout
        while not self.run(script):
            if time.time() > deadline:
                raise TimeoutError(message)
            time.sleep(0.1)

    def screenshot(self):
        """The view as an Image."""
        return Image.from_png(base64.b64decode(self._call("GET", "/screenshot")))

    def element(self, css):
        return self._call("POST", "/element", {"using": "css selector", "value": css})

    def element_screenshot(self, element):
        """The element's box as the view shows it, as an Image. (WebDriver's own element pictures
        come back black from this engine: the box is cut from a picture of the view.)"""
        x, y, width, height, view_width = self.run(
            "const box = arguments[0].getBoundingClientRect();"
            "return [box.x, box.y, box.width, box.height, innerWidth];", element)
        picture = Image.from_png(base64.b64decode(self._call("GET", "/screenshot")))
        scale = picture.width / view_width
        return picture.crop(x * scale, y * scale, width * scale, height * scale)

    def _pointer(self, *actions):
        self._call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                     "parameters": {"pointerType": "mouse"},
                                                     "actions": list(actions)}]})

    def hover(self, target):
        """Moves the pointer to the middle of the element (a CSS selector or an element)."""
        element = self.element(target) if isinstance(target, str) else target
        self._pointer({"type": "pointerMove", "origin": element, "x": 0, "y": 0})

    def click(self, target):
        """Presses and releases the mouse button in the middle of the element, as a user does: the
        engine decides what is under the pointer."""
        element = self.element(target) if isinstance(target, str) else target
        self._pointer({"type": "pointerMove", "origin": element, "x": 0, "y": 0},
                      {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0})

    def click_at(self, x, y):
        """Presses and releases the mouse button at a point of the view."""
        self._pointer({"type": "pointerMove", "origin": "viewport", "x": round(x), "y": round(y)},
                      {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0})

    def _x(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, capture_output=True, timeout=30, check=check).stdout

    def _windows(self):
        """The browser's visible windows as (x, y, width, height) on the screen, largest first."""
        found = []
        for wid in search_windows(self.env, "--onlyvisible", "--class", "MiniBrowser"):
            # A window may go away between the search and this question.
            info = self._x("xwininfo", "-id", wid, check=False).decode()
            values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)",
                                     info, re.M))
            # Tooltips and the hidden group leader are no list.
            if len(values) == 4 and int(values["Width"]) >= 20 and int(values["Height"]) >= 20:
                found.append(tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                             "Width", "Height")))
        return sorted(found, key=lambda box: box[2] * box[3], reverse=True)

    def open_list(self, css):
        """Clicks a drop-down with the real pointer (the X server's, as a user does: WebDriver's own
        clicks do not open the toolkit's menu) and returns a picture of the list that opens;
        Escape closes it again."""
        x, y, chrome_width, chrome_height = self.run(
            "const box = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [box.x + box.width / 2, box.y + box.height / 2, outerWidth - innerWidth, outerHeight - innerHeight];",
            css)
        window = self._windows()[0]
        # The browser's toolbar sits above the view.
        self._x("xdotool", "mousemove", str(round(window[0] + chrome_width + x)),
                str(round(window[1] + chrome_height + y)), "click", "1")
        deadline = time.time() + 10
        while len(self._windows()) < 2:
            if time.time() > deadline:
                raise TimeoutError(f"no list opened from {css}")
            time.sleep(0.1)
        time.sleep(0.5)  # let it paint
        left, top, width, height = self._windows()[1]
        picture = Image.from_png(self._x("import", "-window", "root", "-crop", f"{width}x{height}+{left}+{top}",
                                         "+repage", "PNG24:-"))
        self._x("xdotool", "key", "Escape")
        while len(self._windows()) > 1 and time.time() < deadline + 5:
            time.sleep(0.1)
        return picture

    def __exit__(self, *exc):
        try:
            if "/session/" in self.base:
                self._call("DELETE", "")
        except (OSError, RuntimeError):
            pass
        if self.driver.poll() is None:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
        return False


class Image:
    """An RGB picture: rows of (r, g, b) tuples."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    @classmethod
    def from_png(cls, data):
        """Reads an 8-bit, non-interlaced RGB or RGBA PNG (what WebKit and ImageMagick write)."""
        assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
        pos, idat = 8, b""
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            chunk = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            elif kind == b"IDAT":
                idat += chunk
            pos += 12 + length
        assert depth == 8 and color in (2, 6) and interlace == 0, f"unsupported PNG ({depth}, {color})"
        step = 4 if color == 6 else 3
        raw = zlib.decompress(idat)
        stride = width * step
        rows, previous = [], bytearray(stride)
        for y in range(height):
            start = y * (stride + 1)
            kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
            for i in range(stride):
                left = line[i - step] if i >= step else 0
                up = previous[i]
                corner = previous[i - step] if i >= step else 0
                if kind == 1:
                    line[i] = (line[i] + left) & 0xFF
                elif kind == 2:
                    line[i] = (line[i] + up) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (left + up) // 2) & 0xFF
                elif kind == 4:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                    line[i] = (line[i] + guess) & 0xFF
            rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
            previous = line
        return cls(width, height, rows)

    def crop(self, x, y, width, height):
        x, y = max(0, int(x)), max(0, int(y))
        width, height = min(int(width), self.width - x), min(int(height), self.height - y)
        return Image(width, height, [row[x:x + width] for row in self.pixels[y:y + height]])

    def write_png(self, path):
        raw = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in self.pixels)

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def luminance(rgb):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4

    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def _stroke_contrast(found):
    """The contrast that a solid glyph stroke reaches among text pixels' contrasts: the 90th
    percentile, as edge pixels are blended with the background. No text pixels gives 1."""
    if not found:
        return 1.0, 0
    found.sort()
    return found[int(len(found) * 0.9)], len(found)


def _differs(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) > 30


def text_contrast(with_text, without_text):
    """Contrast of text against what is painted behind it, from two pictures of the same box:
    one as shown and one with the text made transparent. The pixels that differ are the text;
    each is compared with the background at the same place. Returns (contrast, text pixels)."""
    found = []
    for row, row_without in zip(with_text.pixels, without_text.pixels):
        found += [contrast(pixel, behind) for pixel, behind in zip(row, row_without) if _differs(pixel, behind)]
    return _stroke_contrast(found)


def list_text_contrast(picture):
    """Contrast of a list's entries against the list's own background (its commonest colour),
    over the rows whose background that is: the highlighted entry is the theme's selection
    colour and is left out. The outer two pixels (the frame) are left out too."""
    inner = picture.crop(2, 2, picture.width - 4, picture.height - 4)
    background = Counter(p for row in inner.pixels for p in row).most_common(1)[0][0]
    found = []
    for row in inner.pixels:
        if Counter(row).most_common(1)[0][0] == background:
            found += [contrast(pixel, background) for pixel in row if _differs(pixel, background)]
    return _stroke_contrast(found)
