"""A private X11 desktop for one test: Xvfb on a free display, a D-Bus session bus and openbox.

Usage:
    with XDesktop() as desk:
        subprocess.run([...], env=desk.env)

Everything is started by the test and stopped at the end; nothing listens on the network
(Xvfb runs with -nolisten tcp, the bus is a private unix socket).
"""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time


def search_windows(env, *criteria):
    """The ids of the windows `xdotool search` finds with these criteria on the display of `env`.

    xdotool walks the whole window tree; a window that any client destroys during the walk (GTK's
    short-lived helper windows, say) ends it with Xlib's BadWindow error before it prints anything,
    which would read as "no such window". Such a search is run again.
    """
    for _ in range(50):
        out = subprocess.run(["xdotool", "search", *criteria], env=env, capture_output=True, text=True, timeout=30)
        if "X Error of failed request" not in out.stderr:
            return out.stdout.split()
    raise RuntimeError(f"xdotool search {' '.join(criteria)} kept failing: {out.stderr}")


class XDesktop:
    def __init__(self, width=1280, height=800, window_manager=True):
        self.width = width
        self.height = height
        self.window_manager = window_manager
        self.procs = []
        self.env = None
        self.display = None
        self._tmp = None

    def __enter__(self):
        self._tmp = tempfile.mkdtemp(prefix="tamberlyn-xdesk-")
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24",
             "-nolisten", "tcp", "-noreset", "+extension", "XTEST", "+extension", "RANDR"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        number = b""
        deadline = time.time() + 20
        # A read waits only as long as the deadline leaves: an Xvfb that hangs before it names its
        # display must fail the start, not hold it.
        while not number.endswith(b"\n") and select.select([read_fd], [], [], max(0, deadline - time.time()))[0]:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        env["XDG_RUNTIME_DIR"] = self._tmp
        env["GDK_BACKEND"] = "x11"
        env["NO_AT_BRIDGE"] = "1"
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=env, capture_output=True, text=True, check=True, timeout=30)
        address, pid = bus.stdout.split()[:2]
        self._bus_pid = int(pid)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.env = env

        if self.window_manager:
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.procs.append(wm)
            self.wait_for(lambda: self._has_wm(), 10, "openbox did not start")
        return self

    def _has_wm(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                             capture_output=True, text=True, timeout=30)
        return "window id" in out.stdout

    @staticmethod
    def wait_for(predicate, timeout, message):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        raise TimeoutError(message)

    def search_windows(self, *criteria):
        """The ids of the windows `xdotool search` finds with these criteria."""
        return search_windows(self.env, *criteria)

    def run(self, *args, **kwargs):
        """Runs an X client (xdotool, xprop...) on this display and returns its stdout."""
        out = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30, **kwargs)
        return out.stdout

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        if getattr(self, "_bus_pid", None):
            try:
                os.kill(self._bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self._tmp:
            # WebKit starts the document portal on this bus, which mounts a FUSE folder in here; the
            # mount goes away with the bus, at times a moment later, and fails the removal meanwhile.
            for _ in range(50):
                try:
                    shutil.rmtree(self._tmp)
                    break
                except FileNotFoundError:
                    break
                except OSError:
                    time.sleep(0.1)
        return False
