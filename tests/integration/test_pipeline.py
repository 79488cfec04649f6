"""The road of one dictation through tamberlyn-harness: a private PulseAudio server with a virtual
microphone, the real capture, the real whisper.cpp engine, and the events, perf lines and
history that a recording leaves."""
import json
import os
import pathlib
import re
import statistics
import subprocess
import time

import pytest

from conftest import SHARED
from harness import Harness
from pulse_mic import PulseMic, read_wav_16k_mono

FIXTURES = SHARED / "fixtures"
TEST_MODEL = FIXTURES / "for-tests-ggml-tiny.en.bin"
JFK = FIXTURES / "jfk.wav"
FIXED_MODEL_TOOL = SHARED / "tools" / "fixed-model.py"
LAVAPIPE = pathlib.Path("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")
# ggml finds no Vulkan driver at all, so the program sees no GPU device.
NO_GPU = {"VK_ICD_FILENAMES": "/nonexistent/vulkan-icd.json", "VK_DRIVER_FILES": "/nonexistent/vulkan-icd.json"}
# Only mesa's software device, left to ggml's own choice: a Vulkan device of CPU type is no GPU
# to the program, so it runs on the CPU.
LAVAPIPE_UNNAMED = {"VK_ICD_FILENAMES": str(LAVAPIPE), "VK_DRIVER_FILES": str(LAVAPIPE)}
# The same device named for ggml, as a user may name it, so the GPU path is the same on every machine.
LAVAPIPE_ONLY = {**LAVAPIPE_UNNAMED, "GGML_VK_VISIBLE_DEVICES": "0"}

pytestmark = pytest.mark.needs_shared(TEST_MODEL)


@pytest.fixture
def mic(tmp_path):
    with PulseMic(tmp_path / "pulse") as microphone:
        yield microphone


def install_model(config_dir, source=None, sentence=None):
    models = config_dir / "models"
    models.mkdir(exist_ok=True)
    target = models / "ggml-tiny.en.bin"
    if sentence is not None:
        subprocess.run(["python3", str(FIXED_MODEL_TOOL), str(target), sentence], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
    else:
        target.symlink_to(source)
    return target


def perf_lines(config_dir):
    path = config_dir / "perf.log"
    if not path.exists():
        return []
    return [line.split("] ", 1)[1] for line in path.read_text().splitlines()]


def dictate(h, mic, seconds, audio=None, use_hotkey=False):
    """Records for about `seconds`, with `audio` played into the microphone from the start."""
    h.wait_event("app-status")  # "Tamberlyn ready."
    mark = h.mark()
    reply = h.hotkey("press") if use_hotkey else h.call("start_recording")
    assert reply["ok"], reply
    if audio:
        mic.play(audio)
    time.sleep(seconds)
    reply = h.hotkey("press") if use_hotkey else h.call("stop_recording")
    assert reply["ok"], reply
    stopped = h.wait_event("recording-status", start=mark, where=lambda p: p["isRecording"] is False)
    return mark, stopped["payload"]["duration"]


def recording_shortfalls(h, config_dir, lengths):
    """Records once for each of `lengths` (seconds, without a model, so each recording ends with
    "Model ... not found") and returns how much shorter each recording's audio is than its
    measured duration, in seconds: negative when it holds more."""
    durations = []
    for seconds in lengths:
        mark, duration = dictate(h, None, seconds)
        durations.append(duration)
        h.wait_event("transcription-error", start=mark)
    acquired = samples_acquired_each(config_dir)
    assert len(acquired) == len(durations), acquired
    return [duration - samples / 16000 for duration, samples in zip(durations, acquired)]


def pipeline_events(h, mark):
    return [(line["event"], line["payload"]) for line in h.lines[mark:]
            if "event" in line and line["event"] != "audio-level"]


def samples_acquired_each(config_dir):
    """The samples of each recording so far, from perf.log, in order."""
    lines = [line for line in perf_lines(config_dir) if "samples acquired" in line]
    matches = [re.fullmatch(r"\[perf\] (\d+) samples acquired in \d+ms", line) for line in lines]
    assert all(matches), lines
    return [int(match.group(1)) for match in matches]


def samples_acquired(config_dir):
    """The samples of the first recording; perf.log starts with its line."""
    first = perf_lines(config_dir)[0]
    assert "samples acquired" in first, first
    return samples_acquired_each(config_dir)[0]


@pytest.mark.parametrize("gpu, backend", [(NO_GPU, "cpu"), (LAVAPIPE_ONLY, "vulkan"), (LAVAPIPE_UNNAMED, "cpu")],
                         ids=["no-vulkan-device", "lavapipe-named", "lavapipe-unnamed"])
def test_speech_is_transcribed_delivered_and_remembered(config_dir, mic, gpu, backend):
    if gpu is not NO_GPU and not LAVAPIPE.exists():
        pytest.skip("mesa's lavapipe Vulkan driver is not installed")
    if gpu is LAVAPIPE_UNNAMED and "GGML_VK_VISIBLE_DEVICES" in os.environ:
        pytest.skip("GGML_VK_VISIBLE_DEVICES is set for the tests")
    install_model(config_dir, sentence="Hello world.")
    speech = read_wav_16k_mono(JFK)[: 16000 * 2 * 2]
    with Harness(config_dir, env={**mic.env, **gpu}) as h:
        assert h.call("get_capabilities")["value"]["hasVulkanDevice"] is (backend == "vulkan")
        mark, duration = dictate(h, mic, 2.0, speech, use_hotkey=True)
        result = h.wait_event("transcription-result", timeout=120, start=mark)
        final = h.wait_event("app-status", start=h.lines.index(result))
    assert h.exit_code == 0

    events = pipeline_events(h, mark)
    names = [name for name, _ in events]
    assert names[:6] == ["recording-status", "app-status", "recording-status", "app-status",
                         "transcription-progress", "transcription-result"], names
    assert events[0][1] == {"isRecording": True, "duration": 0.0}
    assert events[1][1]["state"] == "recording" and events[1][1]["message"] == "Recording started."
    assert events[3][1]["state"] == "transcribing" and events[3][1]["message"] == "Transcribing audio..."
    assert events[3][1]["recordingDuration"] == duration
    assert events[4][1] == {"status": "transcribing"}
    assert result["payload"]["text"] == "Hello world."
    assert list(result["payload"]) == ["text", "timestamp", "duration"]
    assert final["payload"]["state"] == "idle"
    assert final["payload"]["message"] in ("Transcription pasted.", "Copied transcription to clipboard. Paste manually.")

    levels = [line["payload"] for line in h.lines[mark:] if line.get("event") == "audio-level"]
    assert len(levels) >= 10 and levels[-1] == 0.0
    assert max(levels) > 0.05, "speech should move the level meter"

    # About 16000 samples per recorded second: the first audio arrives within ~50 ms of the start.
    samples = samples_acquired(config_dir)
    assert 16000 * (duration - 0.3) <= samples <= 16000 * duration + 800, (samples, duration)

    perf = perf_lines(config_dir)
    shapes = [re.sub(r"\d+", "N", line) for line in perf]
    assert shapes == ["[perf] N samples acquired in Nms", f"[perf] model load ({backend}): Nms",
                      f"[perf] transcribe ({backend}): Nms", "[perf] inject: Nms", "[perf] total pipeline: Nms"]

    history = json.loads((config_dir / "history.json").read_text())
    assert len(history) == 1
    entry = history[0]
    assert entry["text"] == "Hello world." and entry["wordCount"] == 2
    assert entry["recordingDuration"] == duration
    assert entry["timestamp"] == result["payload"]["timestamp"]
    assert entry["transcribeDuration"] == result["payload"]["duration"]
    assert any(line.get("desktop") == "clipboard-set" and "Hello world." in json.dumps(line)
               for line in h.lines[mark:]), "the text should reach the clipboard"


def test_silence_is_no_speech_and_the_second_run_reuses_the_model(config_dir, mic):
    install_model(config_dir, source=TEST_MODEL)
    with Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
        mark, duration = dictate(h, mic, 1.2)
        h.wait_event("transcription-result", timeout=120, start=mark)
        done = h.wait_event("app-status", start=mark, where=lambda p: p["state"] == "idle")
        assert done["payload"]["message"] == "No speech detected."
        result = h.events("transcription-result")[-1]["payload"]
        assert result["text"] == ""
        first_run = perf_lines(config_dir)

        mark2, _ = dictate(h, mic, 0.6)
        h.wait_event("transcription-result", timeout=120, start=mark2)
    assert h.exit_code == 0

    samples = samples_acquired(config_dir)
    assert 16000 * (duration - 0.3) <= samples <= 16000 * duration + 800, (samples, duration)
    assert [re.sub(r"\d+", "N", line) for line in first_run] == [
        "[perf] N samples acquired in Nms", "[perf] model load (cpu): Nms", "[perf] transcribe (cpu): Nms",
        "[perf] total pipeline: Nms"]
    second_load = perf_lines(config_dir)[5]
    assert re.fullmatch(r"\[perf\] model load \(cpu\): [01]ms", second_load), second_load
    assert not (config_dir / "history.json").exists()


def test_missing_model_and_too_short_recordings(config_dir, mic):
    with Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
        mark, duration = dictate(h, mic, 0.1)
        assert duration < 0.35
        h.wait_event("app-status", start=mark, where=lambda p: p["message"] == "Recording was too short to transcribe.")

        mark, _ = dictate(h, mic, 0.6)
        error = h.wait_event("transcription-error", timeout=60, start=mark)
        status = h.wait_event("app-status", start=mark, where=lambda p: p["state"] == "error")
    assert h.exit_code == 0
    message = "Model 'tiny.en' not found. Download it from Settings > Models."
    assert error["payload"] == message
    assert status["payload"]["message"] == message
    assert "Transcription error: " + message in h.app_log()
    assert [line for line in perf_lines(config_dir) if "model load" in line] == []


def test_corrupt_model_fails_with_the_load_message(config_dir, mic):
    models = config_dir / "models"
    models.mkdir()
    (models / "ggml-tiny.en.bin").write_bytes(TEST_MODEL.read_bytes()[:5000])
    with Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
        mark, _ = dictate(h, mic, 0.5)
        error = h.wait_event("transcription-error", timeout=60, start=mark)
        # The program is still there to record again.
        assert h.call("start_recording")["ok"]
        assert h.call("stop_recording")["ok"]
    assert h.exit_code == 0
    assert error["payload"] == ("Failed to load model with cpu backend: Failed to create a new whisper context. "
                                "The file is not a usable Whisper model (truncated).")


def test_without_a_sound_server_recording_is_refused(config_dir, tmp_path):
    env = {"PULSE_SERVER": f"unix:{tmp_path}/no-such-socket", "SDL_AUDIODRIVER": "pulseaudio", **NO_GPU}
    with Harness(config_dir, env=env) as h:
        h.wait_event("app-status")
        reply = h.call("start_recording")
        assert reply == {"id": reply["id"], "ok": False, "error": "No input device available"}
        assert h.call("stop_recording")["ok"]
    assert h.exit_code == 0
    assert [name for name, _ in pipeline_events(h, 0)] == ["app-status"]


def levels(h, start, end=None):
    return [line["payload"] for line in h.lines[start:end] if line.get("event") == "audio-level"]


INPUT_LOST = "The microphone went away; what it heard before is kept."


def wait_until_told_of_the_loss(h, start):
    """The pill is told that the microphone went away, within about a second, while the recording goes on."""
    told = h.wait_event("app-status", timeout=1.5, start=start, where=lambda p: p["message"] == INPUT_LOST)
    assert told["payload"]["state"] == "recording", told


def test_sound_server_that_goes_away_mid_recording(config_dir, mic):
    install_model(config_dir, sentence="Hello world.")
    with Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
        h.wait_event("app-status")
        mark = h.mark()
        assert h.call("start_recording")["ok"]
        mic.play(read_wav_16k_mono(JFK)[: 16000 * 2 * 2])
        time.sleep(1.0)
        mic.stop()
        gone = h.mark()
        wait_until_told_of_the_loss(h, gone)
        time.sleep(0.5)
        assert h.call("stop_recording")["ok"]
        h.wait_event("transcription-result", timeout=60, start=mark)
        # The program records again once asked, and says why it cannot.
        reply = h.call("start_recording")
        if reply["ok"]:
            assert h.call("stop_recording")["ok"]
    assert h.exit_code == 0
    assert sum("Audio stream error: " in line for line in h.stderr_lines) == 1, h.stderr_text()
    # What was captured before the server went away is transcribed.
    assert 16000 * 0.6 <= samples_acquired(config_dir) <= 16000 * 1.6
    # The meter showed the speech, then nothing once the server was gone; the first level after it
    # may still be from before.
    assert max(levels(h, mark, gone)) > 0.05
    after = levels(h, gone)[1:]
    assert len(after) >= 3 and set(after) == {0.0}, after
    assert "Audio input stopped during the recording: the sound server went away: Connection terminated" in h.app_log()
    assert [message for _, message in h.statuses()].count(INPUT_LOST) == 1, h.statuses()


def test_a_microphone_whose_channels_have_aux_names_is_heard(config_dir, mic):
    """A sound card's pro-audio profile names its inputs aux0, aux1...; what it hears is recorded."""
    install_model(config_dir, sentence="Hello world.")
    mic.remap_microphone("aux0,aux1")
    speech = read_wav_16k_mono(JFK)[: 16000 * 2 * 2]
    with Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
        mark, duration = dictate(h, mic, 2.0, speech)
        result = h.wait_event("transcription-result", timeout=60, start=mark)
    assert h.exit_code == 0, h.stderr_text()
    assert result["payload"]["text"] == "Hello world."
    assert max(levels(h, mark)) > 0.05, "speech should move the level meter"
    assert 16000 * (duration - 0.3) <= samples_acquired(config_dir) <= 16000 * duration + 800


def test_a_microphone_unplugged_mid_recording_never_records_the_speaker(config_dir, mic):
    """The (silent) microphone goes while the speaker plays speech: the recording keeps what the
    microphone heard and never takes the speaker's monitor in its place."""
    install_model(config_dir, sentence="Hello world.")
    speaker = mic.play_on_speaker(JFK)
    try:
        with Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
            h.wait_event("app-status")
            mark = h.mark()
            assert h.call("start_recording")["ok"]
            time.sleep(1.0)
            gone = h.mark()
            mic.remove_microphone()
            wait_until_told_of_the_loss(h, gone)
            sources = set()
            for _ in range(10):
                sources.update(mic.recording_sources())
                time.sleep(0.1)
            assert h.call("stop_recording")["ok"]
            result = h.wait_event("transcription-result", timeout=60, start=mark)
    finally:
        speaker.terminate()
        speaker.wait(10)
    assert h.exit_code == 0, h.stderr_text()
    heard = levels(h, mark)
    assert len(heard) >= 10 and set(heard) == {0.0}, heard
    assert not any(name.endswith(".monitor") for name in sources), sources
    assert result["payload"]["text"] == "Hello world."
    assert 16000 * 0.7 <= samples_acquired(config_dir) <= 16000 * 1.5
    assert "Audio input stopped during the recording: the input device went away: Entity killed" in h.app_log()
    assert [message for _, message in h.statuses()].count(INPUT_LOST) == 1, h.statuses()


# Through SDL's ALSA driver (SDL_AUDIODRIVER=alsa), whose default device reaches the server through
# ALSA's PulseAudio plugin, ALSA's read fails when the server ends or ends the stream, and SDL
# reports the device lost. The plugin's stream may move, though: a microphone unplugged while a
# speaker's monitor is left is followed to that monitor, which neither SDL nor the program sees.
SDL_LOSSES = {
    "the sound server ends": (True, lambda mic: mic.stop()),
    "the only microphone is unplugged": (False, lambda mic: mic.remove_microphone()),
}


@pytest.mark.parametrize("with_sink, lose", SDL_LOSSES.values(), ids=SDL_LOSSES.keys())
def test_through_sdl_a_lost_microphone_is_told_and_what_it_heard_transcribed(config_dir, tmp_path, with_sink, lose):
    install_model(config_dir, sentence="Hello world.")
    with PulseMic(tmp_path / "pulse", with_sink=with_sink) as mic, \
            Harness(config_dir, env={**mic.env, "SDL_AUDIODRIVER": "alsa", **NO_GPU}) as h:
        h.wait_event("app-status")
        mark = h.mark()
        assert h.call("start_recording")["ok"]
        time.sleep(1.0)
        gone = h.mark()
        lose(mic)
        wait_until_told_of_the_loss(h, gone)
        assert h.call("stop_recording")["ok"]
        result = h.wait_event("transcription-result", timeout=60, start=mark)
    assert h.exit_code == 0, h.stderr_text()
    assert result["payload"]["text"] == "Hello world."
    # SDL goes on handing silence on after the loss, so the audio runs to the stop.
    assert samples_acquired(config_dir) >= 16000 * 0.9
    assert [message for _, message in h.statuses()].count(INPUT_LOST) == 1, h.statuses()
    assert ("Audio input stopped during the recording: the input device stopped delivering audio "
            "(disconnected or the sound server went away)") in h.app_log()


# Stops at 13 ms steps fall at every phase of the capture's delivery blocks.
STOP_PHASES = [1.0 + 0.013 * step for step in range(8)]


def test_the_end_of_a_recording_is_kept_at_every_stop_phase(config_dir, tmp_path):
    with PulseMic(tmp_path / "pulse", chunk_seconds=0.005) as mic, \
            Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
        shortfalls = recording_shortfalls(h, config_dir, STOP_PHASES)
    assert h.exit_code == 0
    in_ms = sorted(round(value * 1000, 1) for value in shortfalls)
    # At most 25 ms short (the start-up of the stream and the last block) and never padded. A busy
    # machine can delay the test's own feeder or the stream's start now and then, so a quarter of
    # the stops may miss; a capture that drops whole 64 ms blocks misses at most phases, and its
    # typical stop loses some 40 ms.
    assert sum(-15 <= value <= 25 for value in in_ms) >= len(in_ms) * 3 // 4, in_ms
    assert statistics.median(in_ms) <= 15, in_ms


def test_a_sound_server_with_a_microphone_and_no_speakers(config_dir, tmp_path):
    install_model(config_dir, sentence="Hello world.")
    with PulseMic(tmp_path / "pulse", with_sink=False) as mic:
        # No SDL driver named, as on a user's machine.
        env = {"PULSE_SERVER": mic.env["PULSE_SERVER"], "SDL_AUDIODRIVER": "", **NO_GPU}
        with Harness(config_dir, env=env) as h:
            mark, duration = dictate(h, mic, 1.0)
            result = h.wait_event("transcription-result", timeout=60, start=mark)
    assert h.exit_code == 0, h.stderr_text()
    assert result["payload"]["text"] == "Hello world."
    assert 16000 * (duration - 0.1) <= samples_acquired(config_dir) <= 16000 * (duration + 0.1)


def dictation(h, mic, change=None):
    """One dictation that gives the fixed model's sentence; `change` is made to the server while it records."""
    mark = h.mark()
    assert h.call("start_recording")["ok"]
    time.sleep(0.5)
    if change:
        change(mic)
    time.sleep(0.5)
    assert h.call("stop_recording")["ok"]
    result = h.wait_event("transcription-result", timeout=60, start=mark)
    assert result["payload"]["text"] == "Hello world."
    h.wait_event("app-status", start=mark, where=lambda p: p["state"] == "idle")


def no_input_device(h, mic):
    reply = h.call("start_recording")
    assert reply == {"id": reply["id"], "ok": False, "error": "No input device available"}


# What a desktop's sound server goes through while the program runs: a headset that is the only
# speaker or the microphone is unplugged and plugged in again, between dictations and during one,
# and volumes change. Each step is a dictation that must give its text, or a change to the server.
SERVER_CHANGES = {
    "the only speaker goes and comes back": (True, [
        dictation,
        lambda h, mic: mic.remove_speaker(),
        lambda h, mic: mic.set_microphone_volume(60),
        dictation,
        lambda h, mic: mic.add_speaker(),
        dictation,
        lambda h, mic: dictation(h, mic, change=lambda mic: mic.remove_speaker()),
        dictation,
    ]),
    "a first speaker appears after the start": (False, [
        dictation,
        lambda h, mic: mic.add_speaker(),
        lambda h, mic: mic.set_microphone_volume(80),
        dictation,
        lambda h, mic: mic.remove_speaker(),
        dictation,
    ]),
    "the microphone goes and comes back": (True, [
        dictation,
        lambda h, mic: mic.remove_microphone(),
        no_input_device,
        lambda h, mic: mic.add_microphone(),
        dictation,
        lambda h, mic: mic.remove_speaker(),
        lambda h, mic: mic.remove_microphone(),
        no_input_device,
        lambda h, mic: mic.add_microphone(),
        dictation,
        # Mid-recording, with nowhere for the server to move the recording to: what came before
        # the microphone went is transcribed.
        lambda h, mic: dictation(h, mic, change=lambda mic: mic.remove_microphone()),
        lambda h, mic: mic.add_microphone(),
        dictation,
    ]),
}


@pytest.mark.parametrize("with_sink, steps", SERVER_CHANGES.values(), ids=SERVER_CHANGES.keys())
def test_changes_of_the_sound_server_never_end_the_program(config_dir, tmp_path, with_sink, steps):
    install_model(config_dir, sentence="Hello world.")
    with PulseMic(tmp_path / "pulse", with_sink=with_sink) as mic, \
            Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
        h.wait_event("app-status")
        for number, step in enumerate(steps, 1):
            step(h, mic)
            # The server's events reach the program's audio code, if it listens, within moments.
            time.sleep(0.3)
            assert h.ended() is None, f"the program ended ({h.ended()}) after step {number}: {h.stderr_text()[-300:]}"
    assert h.exit_code == 0, h.stderr_text()
