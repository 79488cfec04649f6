"""The desktop program under a private Xvfb + openbox + D-Bus desktop: its windows, the page bridge,
the tray menu (reached the way a tray host reaches it: the StatusNotifierItem's D-Bus menu) and
the system-wide hotkey.

WebKitGTK runs here as root under Xvfb with WEBKIT_DISABLE_COMPOSITING_MODE=1 (set by XDesktop);
its bubblewrap sandbox works as is, so the tests do not turn it off.
"""
import http.server
import json
import os
import re
import resource
import stat
import subprocess
import threading
import time

import pytest

from conftest import BUILD, ROOT
from xdesktop import XDesktop

PROGRAM = BUILD / "src" / "platform" / "linux" / "tamberlyn"
# The same program with tests/desktop/fixture-dist as its page.
FIXTURE_PROGRAM = BUILD / "tests" / "desktop" / "tamberlyn-fixture-shell"
REMOTE_PORT = 18765  # the fixture page's remote content points here
ARTIFACTS = ROOT / "test-artifacts" / "shell"
MENU_PATH = "/org/ayatana/NotificationItem/tamberlyn/Menu"

pytestmark = pytest.mark.skipif(not PROGRAM.exists(), reason="the desktop program is not built")


def with_model(config_dir):
    """An (empty) file for the default model, so the page's first-run check leaves the control window closed."""
    (config_dir / "models").mkdir(exist_ok=True)
    (config_dir / "models" / "ggml-tiny.en.bin").write_bytes(b"")
    return config_dir


class Program:
    def __init__(self, desk, config_dir, executable=PROGRAM, env=None):
        """`env` changes the desktop's environment for this program; a value of None removes the variable."""
        self.desk = desk
        self.config_dir = config_dir
        env = dict(desk.env, TAMBERLYN_CONFIG_DIR=str(config_dir), XDG_CONFIG_HOME=str(config_dir / "xdg"),
                   **(env or {}))
        env = {name: value for name, value in env.items() if value is not None}
        self.proc = subprocess.Popen([str(executable)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self._bus_name = None

    def log(self):
        path = self.config_dir / "app.log"
        return path.read_text() if path.exists() else ""

    def wait_for_log(self, text, timeout=30):
        self.desk.wait_for(lambda: text in self.log() or self.proc.poll() is not None, timeout,
                           f"app.log never got {text!r}: {self.log()!r}")
        assert text in self.log(), f"program ended early ({self.proc.returncode}): {self.log()!r}"

    def windows(self, width=None, height=None):
        """Visible windows of this process titled "Tamberlyn", optionally of one size."""
        ids = self.desk.search_windows("--all", "--onlyvisible", "--pid", str(self.proc.pid), "--name", "^Tamberlyn$")
        found = []
        for wid in ids:
            geometry = self.geometry(wid)
            if geometry and (width is None or geometry[:2] == (width, height)):
                found.append(wid)
        return found

    def geometry(self, wid):
        info = self.desk.run("xwininfo", "-id", wid)
        match = re.search(r"-geometry (\d+)x(\d+)\+(-?\d+)\+(-?\d+)", info)
        if not match or "IsViewable" not in info:
            return None
        return tuple(int(v) for v in match.groups())

    def wait_for_windows(self, width, height, count=1, timeout=30):
        """The windows of this size once there are `count` of them, as the wait saw them."""
        seen = []

        def counted():
            seen[:] = self.windows(width, height)
            return len(seen) == count
        self.desk.wait_for(counted, timeout, f"expected {count} window(s) of {width}x{height}")
        return seen

    def bus_name(self):
        if self._bus_name:
            return self._bus_name
        daemon = ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                  "--object-path", "/org/freedesktop/DBus", "--method"]

        def find():
            for name in re.findall(r"'(:[0-9.]+)'", self.desk.run(*daemon, "org.freedesktop.DBus.ListNames")):
                pid = re.search(r"uint32 (\d+)", self.desk.run(*daemon, "org.freedesktop.DBus.GetConnectionUnixProcessID", name))
                if pid and int(pid.group(1)) == self.proc.pid and MENU_PATH in self.desk.run(
                        "gdbus", "introspect", "--session", "--dest", name, "--object-path", "/", "--recurse"):
                    self._bus_name = name
                    return True
            return False
        self.desk.wait_for(find, 30, "the tray's StatusNotifierItem never appeared on the bus")
        return self._bus_name

    def tray_items(self):
        layout = self.desk.run("gdbus", "call", "--session", "--dest", self.bus_name(), "--object-path", MENU_PATH,
                               "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        items = []
        for match in re.finditer(r"\((\d+), \{([^{}]*)\}", layout):
            if match.group(1) == "0":  # the root of the layout, not an item
                continue
            props = match.group(2)
            label = re.search(r"'label': <'([^']*)'>", props)
            kind = re.search(r"'type': <'([^']*)'>", props)
            items.append((int(match.group(1)), label.group(1) if label else None, kind.group(1) if kind else None))
        return items

    def tray_icon(self):
        """The file the tray icon shows, checked to be the 16 x 16 default window icon as a PNG."""
        item = self.desk.run("gdbus", "introspect", "--session", "--dest", self.bus_name(),
                             "--object-path", MENU_PATH.rsplit("/", 1)[0], "--only-properties")
        assert "Title = 'Tamberlyn'" in item
        icon = re.search(r"IconName = '([^']+)'", item).group(1)
        with open(icon, "rb") as png:
            header = png.read(24)
        assert header[:8] == b"\x89PNG\r\n\x1a\n"
        assert (int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")) == (16, 16)
        return icon

    def click_tray(self, label):
        ids = [item_id for item_id, text, _ in self.tray_items() if text == label]
        assert ids, f"no tray item {label!r} in {self.tray_items()}"
        self.desk.run("gdbus", "call", "--session", "--dest", self.bus_name(), "--object-path", MENU_PATH,
                      "--method", "com.canonical.dbusmenu.Event", "--", str(ids[0]), "clicked", "<0>", "0")

    def pixel(self, x, y):
        out = self.desk.run("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-")
        match = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1] if out else "")
        return tuple(int(v) for v in match.groups()) if match else None

    def wait_until_painted(self, x, y, timeout=30):
        """Waits until the page has drawn something at x, y (an unpainted transparent window shows black)."""
        self.desk.wait_for(lambda: self.pixel(x, y) not in (None, (0, 0, 0)), timeout,
                           f"nothing was drawn at {x},{y}: the page was not served or did not render")

    def picture(self, x, y, width, height):
        """The screen's pixels in a box, as raw RGB bytes."""
        return subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8",
                               "rgb:-"], env=self.desk.env, capture_output=True, timeout=30, check=True).stdout

    def screenshot(self, name):
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        self.desk.run("import", "-window", "root", str(ARTIFACTS / name))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            return self.proc.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.communicate(timeout=15)


def assert_frameless_fixed_size(props, width, height):
    """xprop output of a window with no frame (Motif hints: no decorations) that cannot be resized."""
    motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)", props).group(1).split(", ")
    assert int(motif[0], 0) & 2 and int(motif[2], 0) == 0
    assert f"program specified minimum size: {width} by {height}" in props
    assert f"program specified maximum size: {width} by {height}" in props


@pytest.fixture
def desk():
    with XDesktop() as desktop:
        yield desktop


@pytest.fixture
def program(desk, config_dir):
    running = Program(desk, with_model(config_dir))
    yield running
    running.stop()


def test_pill_window_tray_and_hotkey_at_start(desk, program):
    program.wait_for_log("Registered hotkey CommandOrControl+Shift+Space")
    (pill,) = program.wait_for_windows(200, 48)
    assert program.geometry(pill) == (200, 48, 600, 24)

    props = desk.run("xprop", "-id", pill)
    assert '"tamberlyn"' in props.split("WM_CLASS")[1].splitlines()[0]
    state = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", props).group(1)
    assert "_NET_WM_STATE_ABOVE" in state
    assert "_NET_WM_STATE_SKIP_TASKBAR" in state
    assert "_NET_WM_STATE_SKIP_PAGER" in state
    assert_frameless_fixed_size(props, 200, 48)
    # No focus when created: a user time of 0 is EWMH's request not to focus a newly mapped window.
    assert "_NET_WM_USER_TIME(CARDINAL) = 0" in props
    # The window icon: 16 x 16 pixels first.
    assert re.search(r"_NET_WM_ICON\(CARDINAL\) =\s+Icon \(16 x 16\)", props)

    # The tray icon is the default window icon, written as a 16 x 16 PNG for the indicator.
    program.tray_icon()

    assert [(text, kind) for _, text, kind in program.tray_items()] == [
        ("Tamberlyn Control...", None), (None, "separator"), ("Show Pill", None), ("Hide Pill", None),
        (None, "separator"), ("Quit", None)]
    # The embedded page was served and drew the pill's shape near its left end.
    program.wait_until_painted(615, 48)
    program.screenshot("pill.png")
    assert len(program.windows()) == 1  # no control window at start when the model is there


def test_tray_control_window_opens_once_then_is_focused_and_quit_ends_with_0(desk, program):
    program.wait_for_log("Registered hotkey")
    (pill,) = program.wait_for_windows(200, 48)

    program.click_tray("Tamberlyn Control...")
    (control,) = program.wait_for_windows(480, 640)
    width, height, x, y = program.geometry(control)
    assert (x + width // 2, y + height // 2) == (desk.width // 2, desk.height // 2)  # centred
    desk.wait_for(lambda: desk.run("xdotool", "getactivewindow").strip() == control, 10, "control window not active")
    program.wait_until_painted(x + 20, y + 100)
    program.screenshot("control.png")
    control_props = desk.run("xprop", "-id", control)
    assert re.search(r"_NET_WM_ICON\(CARDINAL\) =\s+Icon \(16 x 16\)", control_props)
    assert "_NET_WM_STATE_ABOVE" not in control_props
    assert_frameless_fixed_size(control_props, 480, 640)

    desk.run("xdotool", "windowactivate", "--sync", pill)
    assert desk.run("xdotool", "getactivewindow").strip() == pill
    program.click_tray("Tamberlyn Control...")
    desk.wait_for(lambda: desk.run("xdotool", "getactivewindow").strip() == control, 10,
                  "the open control window was not focused")
    time.sleep(0.5)
    assert program.windows(480, 640) == [control]

    program.click_tray("Hide Pill")
    desk.wait_for(lambda: not program.windows(200, 48), 10, "pill not hidden")
    program.click_tray("Show Pill")
    program.wait_for_windows(200, 48)

    program.click_tray("Quit")
    stdout, stderr = program.proc.communicate(timeout=15)
    assert program.proc.returncode == 0, stderr
    assert "Failed" not in stderr


def test_closing_the_control_window_keeps_the_program_closing_the_last_window_ends_it(desk, program):
    program.wait_for_log("Registered hotkey")
    (pill,) = program.wait_for_windows(200, 48)
    program.click_tray("Tamberlyn Control...")
    (control,) = program.wait_for_windows(480, 640)

    # openbox closes the active window on Alt+F4 with WM_DELETE_WINDOW, as a user would.
    desk.run("xdotool", "windowactivate", "--sync", control)
    desk.run("xdotool", "key", "alt+F4")
    desk.wait_for(lambda: not program.windows(480, 640), 10, "control window not closed")
    time.sleep(0.5)
    assert program.proc.poll() is None
    assert program.windows(200, 48) == [pill]

    # A new control window can be opened after the first one closed.
    program.click_tray("Tamberlyn Control...")
    (reopened,) = program.wait_for_windows(480, 640)
    desk.run("xdotool", "windowactivate", "--sync", reopened)
    desk.run("xdotool", "key", "alt+F4")
    desk.wait_for(lambda: not program.windows(480, 640), 10, "control window not closed")

    desk.run("xdotool", "windowactivate", "--sync", pill)
    desk.run("xdotool", "key", "alt+F4")
    program.proc.wait(timeout=15)
    assert program.proc.returncode == 0


def test_first_run_check_opens_the_control_window_through_the_bridge(desk, config_dir):
    # No model file: the pill's page asks for the settings and the model list over the bridge and
    # calls open_control with the models tab, an asynchronous command whose work comes back to the
    # main thread.
    program = Program(desk, config_dir)
    try:
        program.wait_for_windows(200, 48)
        program.wait_for_windows(480, 640)
    finally:
        program.stop()


@pytest.mark.skipif(not FIXTURE_PROGRAM.exists(), reason="the fixture program is not built")
@pytest.mark.parametrize("cache", ["usable", "not writable"])
def test_bridge_answers_the_fixture_page_and_no_remote_content_is_fetched(desk, config_dir, tmp_path, cache):
    requests = []

    class Recorder(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            requests.append(self.path)
            self.send_response(200)
            self.end_headers()

        def log_message(self, *args):
            pass

    try:
        server = http.server.HTTPServer(("127.0.0.1", REMOTE_PORT), Recorder)
    except OSError:
        pytest.skip(f"port {REMOTE_PORT} is taken")
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The remote content blocker is compiled into the cache folder; a file in that folder's place
    # makes that fail (even for root, whom permissions would not stop).
    cache_home = tmp_path / "cache"
    if cache == "not writable":
        cache_home.write_text("")
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    program = Program(desk, with_model(config_dir), executable=FIXTURE_PROGRAM,
                      env={"XDG_CACHE_HOME": str(cache_home), "TMPDIR": str(temporary)})
    try:
        # The page's checks of refused, unknown and ill-typed calls all held: it turned start at
        # login on through the bridge.
        autostart = config_dir / "xdg" / "autostart" / "tamberlyn.desktop"
        desk.wait_for(autostart.exists, 30, "the fixture page's bridge checks did not pass")
        program.wait_until_painted(615, 48)
        time.sleep(1)
    finally:
        _, stderr = program.stop()
        server.shutdown()
    assert requests == []
    assert list(temporary.iterdir()) == []  # no compiled blocker left behind
    # Malformed messages were dropped with a note, and the program carried on.
    assert stderr.count("malformed bridge message from pill dropped") == 4, stderr
    assert "bridge message that is not a JSON text dropped" in stderr


def test_second_copy_logs_the_taken_hotkey_and_still_starts(desk, program, tmp_path):
    program.wait_for_log("Registered hotkey CommandOrControl+Shift+Space")
    second_config = tmp_path / "second"
    second_config.mkdir()
    second = Program(desk, with_model(second_config))
    try:
        second.wait_for_log("Initial hotkey registration failed: ")
        assert ("Initial hotkey registration failed: Failed to register hotkey 'CommandOrControl+Shift+Space': "
                "HotKey already registered: ") in second.log()
        second.wait_for_windows(200, 48)
        assert second.proc.poll() is None
    finally:
        second.stop()


@pytest.mark.parametrize("hotkey", ["Shift+Space+A", "CommandOrControl+Return"])
def test_invalid_hotkey_in_settings_is_logged_and_the_program_runs(desk, config_dir, hotkey):
    settings = {"model": "tiny.en", "language": "en", "hotkey": hotkey, "showNotification": True,
                "outputMode": "autoPaste", "restoreClipboard": False}
    (config_dir / "settings.json").write_text(json.dumps(settings, indent=2))
    program = Program(desk, with_model(config_dir))
    try:
        program.wait_for_log("Initial hotkey registration failed: ")
        assert f"Initial hotkey registration failed: Invalid hotkey: {hotkey}\n" in program.log()
        program.wait_for_windows(200, 48)
    finally:
        program.stop()


def hotkey_toggles(program):
    """Log lines of hotkey presses that asked to start recording (a start that fails logs its error)."""
    return len(re.findall(r"Hotkey toggle failed: |Recording started", program.log()))


def test_the_pill_gear_opens_the_control_window_while_a_status_message_lies_over_it(desk, program):
    program.wait_for_log("Registered hotkey")
    (pill,) = program.wait_for_windows(200, 48)
    _, _, x, y = program.geometry(pill)
    program.wait_until_painted(x + 15, y + 24)
    time.sleep(3)  # a message from the start has gone
    quiet = program.picture(x, y, 200, 48)

    # A press of the hotkey starts a recording or fails: either way a status message shows, over
    # the gear, from the moment the pill's picture changes and for a good two seconds after.
    desk.run("xdotool", "key", "ctrl+shift+space")
    desk.wait_for(lambda: program.picture(x, y, 200, 48) != quiet, 10, "the pill never showed the new status")
    # The gear's middle: the pill's border and padding, then half the 20 px gear.
    desk.run("xdotool", "mousemove", str(x + 25), str(y + 24), "click", "1")
    program.screenshot("pill-gear-under-message.png")
    program.wait_for_windows(480, 640, timeout=10)
    assert program.geometry(pill)[2:] == (x, y)


def test_a_key_missing_from_the_keymap_cannot_be_registered(desk, config_dir):
    # Xvfb's keymap has no keys for F13 to F24.
    settings = {"model": "tiny.en", "language": "en", "hotkey": "F24", "showNotification": True,
                "outputMode": "autoPaste", "restoreClipboard": False}
    (config_dir / "settings.json").write_text(json.dumps(settings, indent=2))
    program = Program(desk, with_model(config_dir))
    try:
        program.wait_for_log("Initial hotkey registration failed: ")
        assert ("Initial hotkey registration failed: Failed to register hotkey 'F24': "
                "Unable to register hotkey: F24\n") in program.log()
    finally:
        program.stop()


def test_hotkey_press_reaches_the_handler_also_under_caps_lock_and_num_lock(desk, program):
    program.wait_for_log("Registered hotkey")
    program.wait_for_windows(200, 48)

    desk.run("xdotool", "key", "ctrl+shift+space")
    desk.wait_for(lambda: hotkey_toggles(program) >= 1, 20,
                  f"the hotkey press did not reach the handler: {program.log()!r}")
    # Two presses from any state include at least one start: one more line each time.
    for lock in ("Caps_Lock", "Caps_Lock Num_Lock"):
        before = hotkey_toggles(program)
        desk.run("xdotool", "key", *lock.split())
        desk.run("xdotool", "key", "ctrl+shift+space")
        desk.run("xdotool", "key", "ctrl+shift+space")
        desk.wait_for(lambda: hotkey_toggles(program) > before, 20, f"no toggle after {lock}: {program.log()!r}")

    # A combination that is not registered does nothing.
    before = hotkey_toggles(program)
    desk.run("xdotool", "key", "ctrl+alt+space")
    time.sleep(1)
    assert hotkey_toggles(program) == before


def test_holding_the_hotkey_toggles_once(desk, program):
    program.wait_for_log("Registered hotkey")
    program.wait_for_windows(200, 48)
    desk.run("xset", "r", "rate", "200", "40")  # the server repeats a held key every 25 ms

    desk.run("xdotool", "keydown", "ctrl+shift+space")
    time.sleep(1.5)
    desk.run("xdotool", "keyup", "ctrl+shift+space")
    desk.wait_for(lambda: hotkey_toggles(program) >= 1, 20, f"no toggle: {program.log()!r}")
    time.sleep(1)
    assert hotkey_toggles(program) == 1, program.log()


def test_the_tray_icon_is_one_file_however_many_copies_start(desk, config_dir, tmp_path):
    # Without XDG_RUNTIME_DIR the icon goes to the cache folder, which nothing clears; the program
    # never cleans up on its way out.
    cache = tmp_path / "cache"
    env = {"XDG_RUNTIME_DIR": None, "XDG_CACHE_HOME": str(cache)}
    second_config = tmp_path / "second"
    second_config.mkdir()
    copies = [Program(desk, with_model(config_dir), env=env)]
    try:
        first_icon = copies[0].tray_icon()
        copies.append(Program(desk, with_model(second_config), env=env))
        assert copies[1].tray_icon() == first_icon
        copies[0].tray_icon()  # still shown whole by the first copy
    finally:
        for copy in copies:
            copy.stop()
    # WebKit keeps its own caches beside it.
    assert [path.name for path in (cache / "tamberlyn").iterdir() if path.name.startswith("tray-icon")] == [
        "tray-icon.png"]


def test_a_tray_that_cannot_be_built_is_fatal(desk, config_dir, tmp_path):
    # The tray icon is written into the runtime folder; a file in its place makes that fail.
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("")
    env = dict(desk.env, TAMBERLYN_CONFIG_DIR=str(with_model(config_dir)), XDG_RUNTIME_DIR=str(blocker))
    result = subprocess.run([str(PROGRAM)], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 101
    assert "Failed to setup app: " in result.stderr
    # The hook had registered the hotkey before the tray step failed; it stopped there.
    log = (config_dir / "app.log").read_text()
    assert "Registered hotkey" in log


def test_a_link_in_the_tray_icons_place_is_replaced_and_what_it_led_to_stays(desk, config_dir, tmp_path):
    runtime = tmp_path / "runtime"
    (runtime / "tamberlyn").mkdir(parents=True)
    runtime.chmod(0o700)
    os.mkfifo(tmp_path / "pipe")
    icon = runtime / "tamberlyn" / "tray-icon.png"
    icon.symlink_to(tmp_path / "pipe")
    program = Program(desk, with_model(config_dir), env={"XDG_RUNTIME_DIR": str(runtime)})
    try:
        assert program.tray_icon() == str(icon)
    finally:
        program.stop()
    assert not icon.is_symlink()
    assert stat.S_ISFIFO(os.stat(tmp_path / "pipe").st_mode)


def test_a_write_past_the_file_size_limit_fails_with_its_error_instead_of_ending_the_program(desk, config_dir):
    # The tray icon is the first file start-up writes; past the limit it cannot be written, and the
    # program says so on its way out instead of being ended by the system without a word.
    env = dict(desk.env, TAMBERLYN_CONFIG_DIR=str(with_model(config_dir)))
    result = subprocess.run([str(PROGRAM)], env=env, capture_output=True, text=True, timeout=60,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (10, 10)))
    assert result.returncode == 101, result.stderr
    assert "File too large" in result.stderr


def test_no_display_is_a_fatal_start_error(config_dir):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["TAMBERLYN_CONFIG_DIR"] = str(config_dir)
    result = subprocess.run([str(PROGRAM)], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 101
    assert "error while running tamberlyn application: " in result.stderr
