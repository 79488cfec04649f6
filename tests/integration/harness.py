"""Drives tamberlyn-harness, the real core behind a line-based JSON protocol on stdin/stdout.

Usage:
    with Harness(config_dir) as h:
        assert h.call("get_app_info")["value"]["platform"] == "linux"
        h.first_event("app-status")
    assert h.exit_code == 0

Each harness gets its own configuration folder (TAMBERLYN_CONFIG_DIR) and its own
XDG_CONFIG_HOME (where start at login writes its entry), so tests never touch the user's files
and can run side by side. Output lines are collected by a reader thread; the wait_* methods
block until a matching line arrives or the timeout passes.
"""
import json
import os
import pathlib
import subprocess
import tempfile
import threading
import time

from conftest import BUILD

DEFAULT_TIMEOUT = 30


def harness_path():
    return pathlib.Path(os.environ.get("TAMBERLYN_HARNESS", BUILD / "src" / "tamberlyn-harness"))


class HarnessTimeout(AssertionError):
    pass


class Harness:
    def __init__(self, config_dir, xdg_config_home=None, env=None, executable=None):
        self.config_dir = pathlib.Path(config_dir)
        if xdg_config_home is None:
            xdg_config_home = tempfile.mkdtemp(prefix="tamberlyn-xdg-")
        self.xdg_config_home = pathlib.Path(xdg_config_home)
        self.executable = pathlib.Path(executable) if executable else harness_path()
        self.extra_env = dict(env or {})
        self.lines = []  # every output line, parsed, in order
        self.raw_lines = []  # the same lines as text
        self.stderr_lines = []
        self.exit_code = None
        self._next_id = 1
        self._cond = threading.Condition()
        self._proc = None

    @property
    def pid(self):
        """The harness process's id, once started."""
        return self._proc.pid

    # Starting and stopping.

    def start(self):
        env = dict(os.environ)
        env["TAMBERLYN_CONFIG_DIR"] = str(self.config_dir)
        env["XDG_CONFIG_HOME"] = str(self.xdg_config_home)
        # The machine's own sound server is never reached: a test that records names its own
        # microphone's server in `env`, and any other recording finds no input device.
        env["PULSE_SERVER"] = f"unix:{self.config_dir}/no-sound-server"
        env["SDL_AUDIODRIVER"] = "pulseaudio"
        env.update(self.extra_env)
        # None in `env` leaves the variable out, as on a machine where nobody set it.
        env = {name: value for name, value in env.items() if value is not None}
        self._proc = subprocess.Popen([str(self.executable)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env)
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, traceback):
        if self._proc and self._proc.poll() is None:
            if kind is None:
                self.close()
            else:
                self.kill()

    def close(self, timeout=DEFAULT_TIMEOUT):
        """Closes standard input and waits for the harness to end; returns its exit code."""
        try:
            self._proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            self.exit_code = self._proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise HarnessTimeout(f"the harness did not end within {timeout} s; stderr:\n{self.stderr_text()}")
        # Let the reader threads take the last lines.
        deadline = time.time() + 5
        with self._cond:
            while not self._stdout_done and time.time() < deadline:
                self._cond.wait(0.05)
        return self.exit_code

    def ended(self):
        """The exit code once the harness has ended (minus the signal's number when one ended it), else None."""
        return self._proc.poll()

    def kill(self):
        if self._proc and self._proc.poll() is None:
            self._proc.kill()
            self.exit_code = self._proc.wait(timeout=DEFAULT_TIMEOUT)

    # Sending.

    def send_raw(self, text):
        self._proc.stdin.write(text.encode() + b"\n")
        self._proc.stdin.flush()

    def send(self, message):
        """Sends one request object; gives it a fresh numeric id unless it has one. Returns the id."""
        message = dict(message)
        if "id" not in message:
            message["id"] = self._next_id
            self._next_id += 1
        self.send_raw(json.dumps(message, ensure_ascii=False, separators=(",", ":")))
        return message["id"]

    @property
    def last_id(self):
        """The numeric id that send() gave last."""
        return self._next_id - 1

    def call(self, cmd, args=None, timeout=DEFAULT_TIMEOUT):
        """Calls a command and returns its reply line ({"id", "ok", "value"|"error"})."""
        message = {"cmd": cmd}
        if args is not None:
            message["args"] = args
        return self.wait_reply(self.send(message), timeout)

    def hotkey(self, event="press", timeout=DEFAULT_TIMEOUT):
        return self.wait_reply(self.send({"hotkey": event}), timeout)

    def tray(self, menu_id, timeout=DEFAULT_TIMEOUT):
        return self.wait_reply(self.send({"tray": menu_id}), timeout)

    # Waiting and looking.

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT, start=0, what="a matching line"):
        """Returns the first line from index `start` on for which predicate(line) holds."""
        deadline = time.time() + timeout
        with self._cond:
            index = start
            while True:
                while index < len(self.lines):
                    if predicate(self.lines[index]):
                        return self.lines[index]
                    index += 1
                remaining = deadline - time.time()
                if remaining <= 0 or self._stdout_done:
                    raise HarnessTimeout(f"no {what} within {timeout} s; lines:\n"
                                         + "\n".join(json.dumps(line) for line in self.lines)
                                         + "\nstderr:\n" + self.stderr_text())
                self._cond.wait(min(remaining, 0.1))

    def wait_reply(self, request_id, timeout=DEFAULT_TIMEOUT):
        return self.wait_for(lambda line: "id" in line and line.get("id") == request_id
                             and ("ok" in line), timeout, what=f"reply to {request_id!r}")

    def wait_event(self, name, timeout=DEFAULT_TIMEOUT, start=0, where=None):
        return self.wait_for(lambda line: line.get("event") == name and (where is None or where(line["payload"])),
                             timeout, start, what=f"event {name}")

    def wait_desktop(self, what, timeout=DEFAULT_TIMEOUT, start=0, where=None):
        return self.wait_for(lambda line: line.get("desktop") == what and (where is None or where(line)),
                             timeout, start, what=f"desktop line {what}")

    def events(self, name=None):
        with self._cond:
            return [line for line in self.lines if "event" in line and (name is None or line["event"] == name)]

    def desktop(self, what=None):
        with self._cond:
            return [line for line in self.lines if "desktop" in line and (what is None or line["desktop"] == what)]

    def statuses(self):
        """(state, message) of every app-status event so far."""
        return [(e["payload"]["state"], e["payload"]["message"]) for e in self.events("app-status")]

    def mark(self):
        """The number of lines so far, to wait only for lines that come after this point."""
        with self._cond:
            return len(self.lines)

    def stderr_text(self):
        with self._cond:
            return "\n".join(self.stderr_lines)

    def app_log(self):
        """The messages of app.log, without their time stamps."""
        path = self.config_dir / "app.log"
        if not path.exists():
            return []
        return [line.split("] ", 1)[1] if line.startswith("[") and "] " in line else line
                for line in path.read_text(encoding="utf-8").split("\n") if line]

    # Reader threads.

    _stdout_done = False

    def _read_stdout(self):
        for raw in self._proc.stdout:
            text = raw.decode("utf-8", errors="replace").rstrip("\n")
            try:
                line = json.loads(text)
            except ValueError:
                line = {"unparsable": text}
            with self._cond:
                self.lines.append(line)
                self.raw_lines.append(text)
                self._cond.notify_all()
        with self._cond:
            self._stdout_done = True
            self._cond.notify_all()

    def _read_stderr(self):
        for raw in self._proc.stderr:
            with self._cond:
                self.stderr_lines.append(raw.decode("utf-8", errors="replace").rstrip("\n"))
