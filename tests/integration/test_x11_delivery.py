"""Text delivery on a real X11 desktop: the GTK clipboard, Ctrl+V through XTest and the EWMH
foreground window, driven through tests/x11's driver into a target window of the test's own."""
import pathlib
import queue
import subprocess
import sys
import threading
import time

import pytest

from conftest import BUILD, ROOT
from waits import read_line
from xdesktop import XDesktop

DRIVER = BUILD / "tests" / "x11" / "x11_services_driver"
TARGET = ROOT / "tests" / "x11" / "target_window.py"
HUNG_OWNER = ROOT / "tests" / "x11" / "hung_clipboard_owner.py"
ARTIFACTS = ROOT / "test-artifacts" / "delivery"
PASTED = "ok Transcription pasted."
COPIED = "ok Copied transcription to clipboard. Paste manually."

pytestmark = pytest.mark.skipif(not DRIVER.exists(), reason="the desktop build (-DTAMBERLYN_DESKTOP=ON) is missing")


class Lines:
    """A child process whose standard output is read line by line in the background."""

    def __init__(self, args, env):
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=sys.stderr, text=True, encoding="utf-8", bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, timeout=10):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no output from {self.proc.args} within {timeout} s") from None

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class Driver(Lines):
    def __init__(self, env):
        super().__init__([str(DRIVER)], env)
        assert self.next_line() == "ready"

    def ask(self, command, timeout=10):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.next_line(timeout)

    def quit(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.flush()
        assert self.proc.wait(10) == 0


class Target(Lines):
    def __init__(self, env, title):
        super().__init__([sys.executable, str(TARGET), title], env)
        first = self.next_line()
        assert first.startswith("window "), first
        self.window = int(first.split()[1])
        self.texts = []

    def wait_for_text(self, expected, timeout=10):
        deadline = time.time() + timeout
        while not self.texts or self.texts[-1] != expected:
            remaining = deadline - time.time()
            if remaining <= 0:
                raise AssertionError(f"the field holds {self.texts[-1:]!r}, not {expected!r}")
            line = self.next_line(remaining)
            if line.startswith("text "):
                self.texts.append(line[5:])

    def received_nothing(self, settle=0.5):
        time.sleep(settle)
        while not self.lines.empty():
            line = self.lines.get_nowait()
            if line.startswith("text "):
                self.texts.append(line[5:])
        return self.texts == []


@pytest.fixture
def desktop():
    with XDesktop() as desk:
        driver = Driver(desk.env)
        opened = []

        def open_target(title):
            target = Target(desk.env, title)
            opened.append(target)
            # openbox gives a new window the focus; wait until it is the active one.
            XDesktop.wait_for(lambda: driver.ask("foreground") == str(target.window), 10,
                              f"{title} never became the active window")
            return target

        yield desk, driver, open_target
        for target in opened:
            target.close()
        driver.quit()


def clipboard_of(desk):
    return desk.run("xclip", "-o", "-selection", "clipboard")


def offer_clipboard(desk, data, mime="UTF8_STRING"):
    """Another program takes the clipboard; xclip serves it until someone else owns it."""
    subprocess.run(["xclip", "-i", "-selection", "clipboard", "-t", mime], input=data, env=desk.env,
                   check=True, timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # xclip takes the selection from its background child, a moment after it returned.
    XDesktop.wait_for(lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", mime], env=desk.env,
                                             capture_output=True, timeout=10).stdout == data, 10,
                      "xclip did not take the clipboard")


def hung_clipboard_owner(env):
    """Another program takes the clipboard and hangs: no request for its contents is ever answered.
    Returns the process once it holds the selection."""
    proc = subprocess.Popen([sys.executable, str(HUNG_OWNER)], env=env, stdout=subprocess.PIPE, text=True)
    line = read_line(proc.stdout, 20, "the hung clipboard owner")
    assert line.startswith("owner "), f"the hung owner did not take the clipboard: {line!r}"
    return proc


def end(proc):
    proc.terminate()
    proc.wait(10)


def screenshot(desk, name):
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    subprocess.run(["import", "-window", "root", str(ARTIFACTS / name)], env=desk.env, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# A 1 x 1 PNG: a clipboard holding an image and no text.
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")


def test_clipboard_text_reaches_other_programs_from_any_thread(desktop):
    desk, driver, _ = desktop
    assert driver.ask("read").startswith("error ")  # nothing on the clipboard yet

    assert driver.ask("write Grüße aus der Werkstatt") == "ok"  # handed over to the main thread
    assert clipboard_of(desk) == "Grüße aus der Werkstatt"
    assert driver.ask("main-write zweite Zeile") == "ok"  # already on the main thread
    assert clipboard_of(desk) == "zweite Zeile"

    offer_clipboard(desk, "from another program".encode())
    assert driver.ask("read") == "text from another program"
    offer_clipboard(desk, PNG, "image/png")
    assert driver.ask("read") == ("error The clipboard contents were not available in the requested "
                                  "format or the clipboard is empty.")


def test_paste_lands_in_the_target_and_the_earlier_text_returns(desktop):
    desk, driver, open_target = desktop
    target = open_target("Target")
    offer_clipboard(desk, "earlier text".encode())

    assert driver.ask(f"deliver {target.window} autoPaste 1 Grüße aus Tamberlyn") == PASTED
    target.wait_for_text("Grüße aus Tamberlyn")
    assert clipboard_of(desk) == "earlier text"
    screenshot(desk, "pasted.png")

    # The earlier text now belongs to the program itself; reading it back must not hang.
    assert driver.ask(f"deliver {target.window} autoPaste 1 , noch mehr") == PASTED
    target.wait_for_text("Grüße aus Tamberlyn, noch mehr")
    assert clipboard_of(desk) == "earlier text"

    assert driver.ask(f"deliver {target.window} autoPaste 0 !") == PASTED
    target.wait_for_text("Grüße aus Tamberlyn, noch mehr!")
    assert clipboard_of(desk) == "!"
    assert driver.ask("held") == ""


def test_a_hung_clipboard_owner_holds_the_paste_back_half_a_second_at_most(desktop):
    desk, driver, open_target = desktop
    target = open_target("Target")
    owner = hung_clipboard_owner(desk.env)
    try:
        for read in ("read", "main-read"):  # handed over to the main thread, and on it
            asked = time.monotonic()
            assert driver.ask(read, timeout=30).startswith("error "), read
            assert time.monotonic() - asked < 1.0, read

        asked = time.monotonic()
        driver.proc.stdin.write(f"deliver {target.window} autoPaste 1 trotz allem\n")
        driver.proc.stdin.flush()
        target.wait_for_text("trotz allem", timeout=30)
        landed = time.monotonic() - asked
        assert driver.next_line() == PASTED
        assert landed < 1.5, f"the text landed {landed:.1f} s after the delivery began"
        assert clipboard_of(desk) == "trotz allem"  # nothing was saved, so nothing was put back
    finally:
        end(owner)

    # The unanswered requests leave nothing behind that spoils later reads.
    offer_clipboard(desk, "later text".encode())
    assert driver.ask("read") == "text later text"
    assert driver.ask(f"deliver {target.window} autoPaste 1 !") == PASTED
    target.wait_for_text("trotz allem!")
    assert clipboard_of(desk) == "later text"


def test_clipboard_only_types_nothing(desktop):
    desk, driver, open_target = desktop
    target = open_target("Target")
    assert driver.ask(f"deliver {target.window} clipboardOnly 1 nur kopiert") == COPIED
    assert clipboard_of(desk) == "nur kopiert"
    assert target.received_nothing()


def test_the_target_gets_the_focus_back_from_another_window(desktop):
    desk, driver, open_target = desktop
    target = open_target("Target")
    other = open_target("Other")

    assert driver.ask(f"deliver {target.window} autoPaste 0 back home") == PASTED
    target.wait_for_text("back home")
    assert driver.ask("foreground") == str(target.window)
    assert other.received_nothing()


def test_a_closed_target_takes_the_copy_path(desktop):
    desk, driver, open_target = desktop
    target = open_target("Target")
    other = open_target("Other")
    closed = target.window
    target.close()
    XDesktop.wait_for(lambda: hex(closed) not in desk.run("xprop", "-root", "_NET_CLIENT_LIST"), 10,
                      "the target window did not close")

    # BadWindow is expected here; it must not reach Xlib's default handler, which would end the program.
    assert driver.ask("strict-x-errors") == "ok"
    assert driver.ask(f"activate {closed}") == "false"
    assert driver.ask(f"deliver {closed} autoPaste 1 too late") == COPIED
    assert clipboard_of(desk) == "too late"
    assert other.received_nothing()
    assert driver.ask("foreground") == str(other.window)


@pytest.mark.parametrize("layout, group", [
    (["de"], 0),
    (["us", "-variant", "dvorak"], 0),  # "v" sits on another key
    (["-layout", "us,ru"], 1),  # the Cyrillic group has no "v" at all: a spare key code is lent
])
def test_paste_lands_whatever_the_keyboard_layout(desktop, layout, group):
    desk, driver, open_target = desktop
    subprocess.run(["setxkbmap", *layout], env=desk.env, check=True, timeout=10)
    target = open_target("Target")
    assert driver.ask(f"group {group}") == str(group)
    keymap_before = desk.run("xmodmap", "-pke")

    assert driver.ask(f"deliver {target.window} autoPaste 0 layout {group}") == PASTED
    target.wait_for_text(f"layout {group}")
    assert desk.run("xmodmap", "-pke") == keymap_before  # a lent key code is given back
    assert driver.ask("held") == ""


def test_an_ended_key_session_leaves_no_key_down(desktop):
    _, driver, _ = desktop
    assert driver.ask("hold-control") == "ok"
    assert driver.ask("held") == ""


def test_the_tracker_never_takes_the_pill(desktop):
    desk, driver, open_target = desktop
    other = open_target("Other")
    pill = open_target("Pill")
    assert driver.ask(f"track {pill.window}") == "ok"
    time.sleep(0.5)
    assert driver.ask("last") == "0"

    desk.run("xdotool", "windowactivate", "--sync", str(other.window))
    XDesktop.wait_for(lambda: driver.ask("last") == str(other.window), 5, "the tracker missed the window")
    desk.run("xdotool", "windowactivate", "--sync", str(pill.window))
    time.sleep(0.5)
    assert driver.ask("last") == str(other.window)


def test_without_a_window_manager_the_input_focus_is_the_foreground():
    with XDesktop(window_manager=False) as desk:
        driver = Driver(desk.env)
        target = Target(desk.env, "Target")
        try:
            assert driver.ask(f"activate {target.window}") == "true"
            assert driver.ask("foreground") == str(target.window)
            assert driver.ask(f"deliver {target.window} autoPaste 0 no manager") == PASTED
            target.wait_for_text("no manager")
        finally:
            target.close()
            driver.quit()
