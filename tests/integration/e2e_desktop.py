"""The desktop program as a user meets it, for the end-to-end tests and the end-to-end benchmark.

`Desk` puts together, once per module: the test desktop (XDesktop: Xvfb, openbox, a D-Bus
session), the virtual microphone (PulseMic) and a reader of what the windows show (the child
process accessible_page.py, which reads the pages through AT-SPI as a screen reader would).
`Tamberlyn` is one run of the real desktop program on that desktop; the test presses its hotkey
with XTest key events (xdotool), clicks the pill's button where the pill shows it, reads the
pill's state from the button's accessible name and its status messages from the toast, and reads
the files the program leaves in its configuration folder. The paste target is
tests/x11/target_window.py, started through the delivery tests' `Target`.
"""
import ctypes
import json
import subprocess
import sys
import time

from conftest import ROOT, SHARED
from pulse_mic import RATE, PulseMic, read_wav_16k_mono
from test_desktop_shell import PROGRAM, Program
from test_pipeline import NO_GPU, perf_lines
from test_x11_delivery import Target, hung_clipboard_owner
from waits import read_line
from xdesktop import XDesktop

PAGE_READER = ROOT / "tests" / "integration" / "accessible_page.py"
JFK = SHARED / "fixtures" / "jfk.wav"
HOTKEY = "ctrl+shift+space"
# Where the pointer rests when the test is not clicking: away from both windows.
POINTER_REST = (1200, 760)
PILL_SIZE = (200, 48)
CONTROL_SIZE = (480, 640)
RECORD_BUTTON = {"Start recording": "idle", "Stop recording": "recording", "Transcribing...": "transcribing"}

DEFAULT_SETTINGS = {"model": "tiny.en", "language": "en", "hotkey": "CommandOrControl+Shift+Space",
                    "showNotification": True, "outputMode": "autoPaste", "restoreClipboard": False}


def write_settings(config_dir, **changes):
    (config_dir / "settings.json").write_text(json.dumps({**DEFAULT_SETTINGS, **changes}, indent=2))


def speech(seconds):
    """The first `seconds` of jfk.wav, 16 kHz mono s16le."""
    return read_wav_16k_mono(JFK)[: int(RATE * seconds) * 2]


def center(extents):
    x, y, width, height = extents
    return x + width // 2, y + height // 2


class Desk:
    """The desktop, the microphone and the page reader, shared by the tests of one module."""

    def __init__(self, folder):
        self.folder = folder
        self.x = XDesktop()
        self.mic = PulseMic(folder / "pulse")
        self._reader = None
        self._clipboard_owner = None

    def __enter__(self):
        self.x.__enter__()
        try:
            self.mic.start()
            # The program's windows join the accessibility bus (XDesktop turns that off by default).
            self.env = {k: v for k, v in self.x.env.items() if k != "NO_AT_BRIDGE"}
            self._reader = subprocess.Popen([sys.executable, str(PAGE_READER)], env=self.env, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True, encoding="utf-8")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for proc in (self._reader, self._clipboard_owner):
            if proc and proc.poll() is None:
                proc.terminate()
                proc.wait(10)
        self.mic.stop()
        self.x.__exit__(*exc)
        return False

    def run(self, *args):
        return self.x.run(*args)

    def windows_of(self, pid):
        """What the process's top-level windows show (see accessible_page.py)."""
        self._reader.stdin.write(f"{pid}\n")
        self._reader.stdin.flush()
        reply = json.loads(read_line(self._reader.stdout, 60, f"the page reader about the windows of {pid}"))
        return [] if isinstance(reply, dict) else reply

    def key(self, *keys):
        self.run("xdotool", "key", *keys)

    def press_keys(self, *codes):
        """Physical keys pressed in order and released in reverse, whatever symbols the layout
        gives them; returns the moment the X server had the last press."""
        x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        display = ctypes.c_void_p(x11.XOpenDisplay(self.x.display.encode()))
        assert display.value, "cannot open the test display"
        for code in codes:
            xtst.XTestFakeKeyEvent(display, code, True, 0)
        x11.XSync(display, False)
        pressed = time.monotonic()
        for code in reversed(codes):
            xtst.XTestFakeKeyEvent(display, code, False, 0)
        x11.XSync(display, False)
        x11.XCloseDisplay(display)
        return pressed

    def click(self, x, y):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
        self.run("xdotool", "mousemove", "--sync", *map(str, POINTER_REST))

    def active_window(self):
        out = self.run("xdotool", "getactivewindow").strip()
        return int(out) if out else None

    def open_target(self, title="Target"):
        target = Target(self.x.env, title)
        XDesktop.wait_for(lambda: self.active_window() == target.window, 10, f"{title} never became the active window")
        return target

    def clipboard(self):
        return self.run("xclip", "-o", "-selection", "clipboard")

    def _end_clipboard_owner(self):
        if self._clipboard_owner and self._clipboard_owner.poll() is None:
            self._clipboard_owner.terminate()
            self._clipboard_owner.wait(10)

    def hang_clipboard(self):
        """Another program takes the clipboard and hangs: it never answers a request for it."""
        self._end_clipboard_owner()
        self._clipboard_owner = hung_clipboard_owner(self.x.env)

    def offer_clipboard(self, text):
        """Another program takes the clipboard with `text` and serves it until someone else takes it."""
        self._end_clipboard_owner()
        self._clipboard_owner = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"], env=self.x.env,
                                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.DEVNULL)
        self._clipboard_owner.stdin.write(text.encode())
        self._clipboard_owner.stdin.close()
        XDesktop.wait_for(lambda: self.clipboard() == text, 10, "xclip did not take the clipboard")


class Tamberlyn(Program):
    """One run of the desktop program on `desk`, with its configuration folder `config_dir`.

    Without a word about the GPU it runs with the Vulkan devices hidden (`gpu=NO_GPU`), as most
    scenarios care about the dictation, not the backend. `env` changes the desktop's environment
    for this run; a value of None removes the variable. Its standard output and error go to
    files next to the configuration folder, so a chatty engine can never fill a pipe and stall it.
    """

    def __init__(self, desk, config_dir, gpu=NO_GPU, env=None):
        self.desk = desk.x
        self.e2e = desk
        self.config_dir = config_dir
        self._bus_name = None
        self._pill_at = None
        self.output = config_dir.parent / f"tamberlyn-{time.monotonic_ns()}.out"
        full_env = {**desk.env, **desk.mic.env, **gpu, **(env or {}),
                    "TAMBERLYN_CONFIG_DIR": str(config_dir), "XDG_CONFIG_HOME": str(config_dir / "xdg")}
        full_env = {name: value for name, value in full_env.items() if value is not None}
        with open(self.output, "wb") as output:
            self.started = time.monotonic()
            self.proc = subprocess.Popen([str(PROGRAM)], env=full_env, stdout=output, stderr=subprocess.STDOUT)

    def output_text(self):
        return self.output.read_text(errors="replace")

    def stop(self):
        super().stop()
        return self.proc.returncode

    # What the windows show.

    def page(self, size):
        for window in self.e2e.windows_of(self.proc.pid):
            if tuple(window["extents"][2:]) == size:
                return window["items"]
        return None

    def pill(self):
        return self.page(PILL_SIZE) or []

    def control(self):
        return self.page(CONTROL_SIZE)

    def record_button(self):
        for item in self.pill():
            if item["role"] == "push button" and item["name"] in RECORD_BUTTON:
                return item
        return None

    def pill_picture(self):
        """The pill window's pixels on screen, as raw RGB bytes, row by row (nobody moves it)."""
        if not self._pill_at:
            (pill,) = self.wait_for_windows(*PILL_SIZE)
            self._pill_at = self.geometry(pill)[2:]
        return self.picture(*self._pill_at, *PILL_SIZE)

    def pill_state(self):
        button = self.record_button()
        return RECORD_BUTTON[button["name"]] if button else None

    def texts(self, items):
        return [item["text"] for item in items if item["text"]]

    def wait_for(self, predicate, timeout, message):
        def check():
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended ({self.proc.returncode}): {self.output_text()[-2000:]}")
            return predicate()
        XDesktop.wait_for(check, timeout, message)

    def wait_for_state(self, state, timeout=60):
        self.wait_for(lambda: self.pill_state() == state, timeout,
                      f"the pill never showed {state!r} (it shows {self.pill_state()!r})")

    def wait_for_toast(self, message, timeout=60):
        """Waits until the pill's toast shows `message` (each status message stays 2.4 s)."""
        self.wait_for(lambda: message in self.texts(self.pill()), timeout,
                      f"the pill never showed {message!r}: {self.texts(self.pill())!r}")

    def wait_until_ready(self, timeout=60):
        """Started: the hotkey registered and the pill's page showing its button."""
        self.wait_for_log("Registered hotkey", timeout)
        self.wait_for_state("idle", timeout)

    # What a user does.

    def toggle(self, how="hotkey"):
        if how == "hotkey":
            self.e2e.key(HOTKEY)
        else:
            self.e2e.click(*center(self.record_button()["extents"]))

    def record(self, seconds, audio=None, start="hotkey"):
        """Starts a recording, plays `audio` (or silence) into the microphone for `seconds`."""
        self.toggle(start)
        self.wait_for_state("recording", 30)
        if audio:
            self.e2e.mic.play(audio[: int(RATE * seconds) * 2])
        time.sleep(seconds)

    def dictate(self, seconds=1.0, audio=None, start="hotkey", stop="hotkey"):
        """A whole dictation: start, `seconds` of `audio` (speech by default), stop."""
        self.record(seconds, speech(seconds) if audio is None else audio, start)
        self.toggle(stop)

    def history(self):
        path = self.config_dir / "history.json"
        return json.loads(path.read_text()) if path.exists() else []

    def perf(self):
        return perf_lines(self.config_dir)

