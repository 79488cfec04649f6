"""A sound server that accepts connections and never answers (a hung server, or one stopped with
SIGSTOP) must not hold the program: every command is answered within a bounded time, a recording
that cannot deliver audio is refused at its start with a clear message, and the program still
ends cleanly. SDL_AUDIODRIVER is left unset as on users' machines, so SDL's ALSA driver, whose
default device is ALSA's PulseAudio plugin, would reach the same server by another road."""
import contextlib
import socket
import time

import pytest

from harness import Harness
from pulse_mic import PulseMic, SilentSoundServer
from test_pipeline import NO_GPU

# The program waits about a second for a sound server; a hung one used to hold a command for half
# a minute. The bound leaves room for a loaded machine.
ANSWER_BOUND = 3.0
UNSET = None


@contextlib.contextmanager
def harness_on(config_dir, pulse_server, sdl_drivers=UNSET):
    """The harness reaching `pulse_server`, with SDL's drivers as a user has them, once it is ready."""
    env = {"PULSE_SERVER": pulse_server, "SDL_AUDIODRIVER": sdl_drivers, **NO_GPU}
    with Harness(config_dir, env=env) as h:
        h.wait_event("app-status")
        yield h


def timed_call(h, command):
    began = time.monotonic()
    reply = h.call(command, timeout=60)
    return reply, time.monotonic() - began


def assert_refused_in_time(h, expected_error):
    """Start, stop and another command are each answered in time; the start is refused."""
    mark = h.mark()
    for _ in range(2):  # a second start finds the first one's leftovers
        reply, took = timed_call(h, "start_recording")
        assert not reply["ok"] and expected_error in reply["error"], reply
        assert took < ANSWER_BOUND, (reply, took)
        reply, took = timed_call(h, "stop_recording")
        assert reply["ok"] and took < ANSWER_BOUND, (reply, took)
        reply, took = timed_call(h, "get_settings")
        assert reply["ok"] and took < ANSWER_BOUND, (reply, took)
    assert not [line for line in h.lines[mark:] if line.get("event") in ("recording-status", "app-status")]


@pytest.mark.parametrize("sdl_drivers", [UNSET, "alsa"], ids=["sdl-driver-unset", "sdl-alsa"])
def test_a_server_that_accepts_and_never_answers(config_dir, tmp_path, sdl_drivers):
    with SilentSoundServer(tmp_path) as server:
        with harness_on(config_dir, server.env["PULSE_SERVER"], sdl_drivers) as h:
            assert_refused_in_time(h, "did not answer")
            began = time.monotonic()
            assert h.close(timeout=60) == 0
            assert time.monotonic() - began < ANSWER_BOUND
        assert server.connections() >= 1


@pytest.mark.parametrize("socket_file", [False, True], ids=["no-socket", "connection-refused"])
def test_no_server_there_turns_to_sdl_at_once(config_dir, tmp_path, socket_file):
    path = tmp_path / "native"
    if socket_file:  # a socket file that nothing listens on, as a crashed server leaves
        leftover = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        leftover.bind(str(path))
        leftover.close()
    with harness_on(config_dir, f"unix:{path}") as h:
        # What SDL finds depends on the machine's ALSA devices; it is never taken for a hung server.
        reply, took = timed_call(h, "start_recording")
        assert took < ANSWER_BOUND, (reply, took)
        assert reply["ok"] or "did not answer" not in reply["error"], reply
        for command in ("stop_recording", "get_settings"):
            reply, took = timed_call(h, command)
            assert reply["ok"] and took < ANSWER_BOUND, (reply, took)
    assert h.exit_code == 0


def test_a_stopped_server(config_dir, tmp_path):
    with PulseMic(tmp_path / "pulse") as mic:
        with harness_on(config_dir, mic.env["PULSE_SERVER"]) as h:
            mic.freeze()
            try:
                assert_refused_in_time(h, "did not answer")
            finally:
                mic.thaw()
            # Once the server runs again, so does recording.
            assert h.call("start_recording")["ok"]
            assert h.call("stop_recording")["ok"]
        assert h.exit_code == 0


def test_a_server_that_stops_during_a_recording(config_dir, tmp_path):
    with PulseMic(tmp_path / "pulse") as mic:
        with harness_on(config_dir, mic.env["PULSE_SERVER"]) as h:
            assert h.call("start_recording")["ok"]
            time.sleep(0.5)
            mic.freeze()
            try:
                mark = h.mark()
                reply, took = timed_call(h, "stop_recording")
                assert reply["ok"] and took < ANSWER_BOUND, (reply, took)
                # Without a model here, the transcription ends at once.
                h.wait_event("app-status", start=mark, where=lambda p: p["state"] == "error")
                assert_refused_in_time(h, "did not answer")
            finally:
                mic.thaw()
        assert h.exit_code == 0


def test_the_end_of_input_during_a_recording_ends_it_and_the_harness(config_dir, tmp_path):
    with PulseMic(tmp_path / "pulse") as mic, Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
        h.wait_event("app-status")
        assert h.call("start_recording")["ok"]
        time.sleep(0.5)
        assert h.close(timeout=20) == 0
    stopped = [e["payload"] for e in h.events("recording-status") if not e["payload"]["isRecording"]]
    assert len(stopped) == 1 and stopped[0]["duration"] >= 0.5, stopped
    # The recording went on to its transcription, which finds no model here.
    assert h.events("transcription-error"), h.lines
