"""End to end: the real desktop program on a test desktop (Xvfb, openbox, D-Bus session) with a
virtual microphone, a real speech model and an application of the test's own holding the focus;
the hotkey pressed with XTest key events, the pill's button clicked where the pill shows it, and
the outcome read where a user sees it: the target's text field, the clipboard, the pill's state
and toast, the control window, and the files in the configuration folder.

One desktop and microphone serve the whole module; each test starts its own program with its own
configuration folder and closes its own windows.
"""
import re
import subprocess
import time

import pytest

from conftest import BUILD
from e2e_desktop import HOTKEY, PILL_SIZE, PROGRAM, Desk, Tamberlyn, center, speech, write_settings
from https_server import HttpsServer
from test_desktop_shell import ARTIFACTS
from test_pipeline import INPUT_LOST, LAVAPIPE, LAVAPIPE_ONLY, NO_GPU, TEST_MODEL, install_model
from xdesktop import XDesktop

SENTENCE = "Grüße aus Köln, señor."
PASTED = "Transcription pasted."
COPIED = "Copied transcription to clipboard. Paste manually."
NO_MODEL = "Model 'tiny.en' not found. Download it from Settings > Models."
MODEL_ROUTE = "/whisper.cpp/resolve/main/ggml-tiny.en.bin"


def perf_shapes(backend="cpu", inject=True):
    shapes = ["[perf] N samples acquired in Nms", f"[perf] model load ({backend}): Nms",
              f"[perf] transcribe ({backend}): Nms", "[perf] inject: Nms", "[perf] total pipeline: Nms"]
    return shapes if inject else [line for line in shapes if "inject" not in line]


def shapes_of(lines):
    return [re.sub(r"\d+", "N", line) for line in lines]


pytestmark = [
    pytest.mark.skipif(not PROGRAM.exists(), reason="the desktop program is not built (-DTAMBERLYN_DESKTOP=ON)"),
    pytest.mark.needs_shared(TEST_MODEL),
]


@pytest.fixture(scope="module")
def e2e(tmp_path_factory):
    with Desk(tmp_path_factory.mktemp("e2e")) as desk:
        yield desk


@pytest.fixture
def launch(e2e):
    started = []

    def start(config_dir, **kwargs):
        app = Tamberlyn(e2e, config_dir, **kwargs)
        started.append(app)
        return app
    yield start
    for app in started:
        app.stop()


@pytest.fixture
def open_target(e2e):
    """Opens the paste target, which takes the focus; the program's tracker then has 200 ms to see it."""
    opened = []

    def open_one(title="Target"):
        target = e2e.open_target(title)
        opened.append(target)
        time.sleep(0.5)
        return target
    yield open_one
    for target in opened:
        target.close()


@pytest.fixture
def dictation_ready(launch, config_dir, open_target):
    """The fixed model installed, the program started with `settings`, and the target focused."""
    def start(**settings):
        install_model(config_dir, sentence=SENTENCE)
        if settings:
            write_settings(config_dir, **settings)
        app = launch(config_dir)
        app.wait_until_ready()
        return app, open_target()
    return start


def test_first_run_opens_the_models_tab_and_a_download_there_ends_it(e2e, launch, config_dir, tmp_path):
    (tmp_path / "served").mkdir()
    served = install_model(tmp_path / "served", sentence=SENTENCE)
    with HttpsServer(tmp_path) as server:
        server.set_route(MODEL_ROUTE, {"kind": "file", "path": str(served), "chunks": [300_000] * 4, "pause": 0.05})
        app = launch(config_dir, env={"TAMBERLYN_MODEL_BASE_URL": server.base, "TAMBERLYN_CA_FILE": server.ca_file})
        app.wait_until_ready()
        started = time.monotonic()
        # The pill's page finds no model and opens the control window, 480 x 640, on the models tab.
        app.wait_for(lambda: app.control(), 30, "the control window did not open by itself")
        opened_after = time.monotonic() - started
        assert len(app.wait_for_windows(480, 640)) == 1  # a window titled "Tamberlyn" of that size
        control = app.control()
        assert "No model installed. Download a model below to start using Tamberlyn." in app.texts(control)
        catalogue = ("tiny.en", "base.en", "small.en", "tiny", "base", "small", "medium")
        downloads = [item for item in control if item["role"] == "push button" and item["name"].startswith("Download")]
        # One per catalogue model, each named after the model it fetches.
        assert [item["name"] for item in downloads] == [f"Download {name}" for name in catalogue], control

        e2e.click(*center(downloads[0]["extents"]))
        app.wait_for(lambda: "Model 'tiny.en' downloaded." in app.texts(app.control() or []), 60,
                     f"no download message in the control window: {app.control()}")
        buttons = [item["name"] for item in app.control() if item["role"] == "push button"]
        assert [name for name in buttons if name == "Ready" or name.startswith("Download")] == (
            ["Ready"] + [f"Download {name}" for name in catalogue[1:]]), buttons
        assert "No model installed. Download a model below to start using Tamberlyn." not in app.texts(app.control())
        assert server.requested() == [MODEL_ROUTE]
    models = config_dir / "models"
    assert (models / "ggml-tiny.en.bin").read_bytes() == served.read_bytes()
    assert sorted(path.name for path in models.iterdir()) == ["ggml-tiny.en.bin"]
    app.stop()

    # The next start finds the model: the pill alone, however long the first opening took.
    again = launch(config_dir)
    again.wait_until_ready()
    time.sleep(max(3.0, 3 * opened_after))
    assert again.control() is None and again.windows(480, 640) == []
    assert len(again.windows(200, 48)) == 1


def test_dictation_pastes_into_the_focused_application(e2e, dictation_ready):
    app, target = dictation_ready()
    app.dictate(1.0)
    target.wait_for_text(SENTENCE, timeout=60)
    app.wait_for_toast(PASTED)
    app.wait_for_state("idle")
    assert e2e.active_window() == target.window

    (entry,) = app.history()
    assert entry["text"] == SENTENCE and entry["wordCount"] == 4
    assert 1.0 <= entry["recordingDuration"] < 5.0
    assert shapes_of(app.perf()) == perf_shapes()
    samples = int(re.match(r"\[perf\] (\d+) ", app.perf()[0]).group(1))
    assert 16000 * (entry["recordingDuration"] - 0.3) <= samples <= 16000 * entry["recordingDuration"] + 800
    assert app.log().count("Recording started") == 1


@pytest.mark.parametrize("restore, how", [(True, "pill"), (False, "hotkey")])
def test_the_earlier_clipboard_text_comes_back_only_when_asked(e2e, dictation_ready, restore, how):
    app, target = dictation_ready(restoreClipboard=restore)
    e2e.offer_clipboard("earlier text")
    # With the pill's button the target stays the one that had the focus before the click.
    app.dictate(1.0, start=how, stop=how)
    target.wait_for_text(SENTENCE, timeout=60)
    app.wait_for_toast(PASTED)
    expected = "earlier text" if restore else SENTENCE
    XDesktop.wait_for(lambda: e2e.clipboard() == expected, 5, f"the clipboard holds {e2e.clipboard()!r}")
    time.sleep(1.0)
    assert e2e.clipboard() == expected
    assert len(app.history()) == 1


def test_a_hung_clipboard_owner_delays_the_paste_only_briefly(e2e, dictation_ready):
    app, target = dictation_ready(restoreClipboard=True)
    e2e.hang_clipboard()
    app.dictate(1.0)
    target.wait_for_text(SENTENCE, timeout=60)
    app.wait_for_toast(PASTED)
    # The delivery is its 435 ms of waits, the activation, the keystrokes and at most 500 ms for an
    # owner that does not answer; the transcription before it depends on the machine's load.
    inject = int(re.fullmatch(r"\[perf\] inject: (\d+)ms", app.perf()[3]).group(1))
    assert inject < 2000, f"the delivery took {inject} ms"
    # The earlier text could not be read, so the transcription stays.
    assert e2e.clipboard() == SENTENCE
    assert len(app.history()) == 1


def test_clipboard_only_types_nothing(e2e, dictation_ready):
    app, target = dictation_ready(outputMode="clipboardOnly")
    app.dictate(1.0)
    app.wait_for_toast(COPIED)
    assert e2e.clipboard() == SENTENCE
    assert target.received_nothing()
    assert [entry["text"] for entry in app.history()] == [SENTENCE]
    assert shapes_of(app.perf()) == perf_shapes()


def pixels_apart(picture, other, tolerance=4):
    """How many pixels of two RGB pictures of one size differ by more than `tolerance` in a channel."""
    return sum(1 for i in range(0, len(picture), 3)
               if max(abs(picture[i + k] - other[i + k]) for k in range(3)) > tolerance)


def top_edge(picture, width=200, rows=4):
    """The middle of the pill's top edge, where its glow lies inside its outline."""
    return b"".join(picture[(y * width + 60) * 3:(y * width + 140) * 3] for y in range(rows))


def glows_red(pixels):
    return any(r >= g + 8 and r >= b + 8 for r, g, b in zip(pixels[0::3], pixels[1::3], pixels[2::3]))


def shows_the_record_button(picture):
    """The idle pill's indigo record button is on screen: the page has painted (a window that has not
    yet been painted stands still too, all black)."""
    return any(b >= 200 and r <= 140 for r, b in zip(picture[0::3], picture[2::3]))


def save_pill_picture(picture, name):
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    subprocess.run(["convert", "-size", "x".join(map(str, PILL_SIZE)), "-depth", "8", "rgb:-", str(ARTIFACTS / name)],
                   input=picture, check=False, timeout=30)


@pytest.mark.parametrize("drawing", [
    # What users set where WebKit's GPU drawing fails, and what the test desktop sets.
    {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
    # Another way into the same drawing, that users set where WebKit's buffers fail to reach GTK.
    {"WEBKIT_DISABLE_COMPOSITING_MODE": None, "WEBKIT_DISABLE_DMABUF_RENDERER": "1"},
    {"WEBKIT_DISABLE_COMPOSITING_MODE": None},
], ids=["without GPU compositing", "without DMA-BUF renderer", "WebKit's default drawing"])
def test_once_a_dictation_and_its_messages_are_over_the_pill_looks_as_at_rest(e2e, launch, config_dir, open_target,
                                                                              drawing):
    """The pill's window is transparent, and the page leaves parts of it see-through (the pill's
    translucent body, the corners outside its rounded ends): a message or a glow that has ended
    must leave nothing behind there, however WebKit draws."""
    install_model(config_dir, sentence=SENTENCE)
    app = launch(config_dir, env=drawing)
    app.wait_until_ready()
    open_target()
    app.wait_for(lambda: not app.texts(app.pill()), 30, "a message from the start never went")
    shown = [app.pill_picture()]

    def steady():
        shown.append(app.pill_picture())
        return shown[-1] == shown[-2] and shows_the_record_button(shown[-1])
    app.wait_for(steady, 30, "the pill at rest never stood still")
    rest = shown[-1]

    app.record(1.0, speech(1.0))
    app.wait_for(lambda: glows_red(top_edge(app.pill_picture())), 15,
                 f"the recording pill never glowed red along its edge: {list(top_edge(app.pill_picture()))}")
    app.toggle()
    app.wait_for_toast(PASTED)
    app.wait_for_state("idle")
    app.wait_for(lambda: not app.texts(app.pill()), 30, f"{PASTED!r} never went")

    # The page no longer shows the message; its last frame reaches the screen a moment later.
    try:
        app.wait_for(lambda: pixels_apart(app.pill_picture(), rest) == 0, 10, "")
    except TimeoutError:
        mode = '-'.join(name for name, value in drawing.items() if value) or 'default'
        app.screenshot(f"pill-after-messages-{mode}.png")
        after = app.pill_picture()
        save_pill_picture(rest, f"pill-at-rest-{mode}.png")
        save_pill_picture(after, f"pill-after-messages-only-{mode}.png")
        pytest.fail(f"{pixels_apart(after, rest)} pixels of the pill differ from the pill at rest")


def test_short_silent_and_overlapping_dictations_say_why_nothing_came(e2e, launch, config_dir, open_target):
    install_model(config_dir, source=TEST_MODEL)  # whisper.cpp's test model: always empty text
    app = launch(config_dir)
    app.wait_until_ready()
    target = open_target()
    e2e.offer_clipboard("untouched")

    e2e.key(HOTKEY, HOTKEY)  # two presses 12 ms apart
    app.wait_for_toast("Recording was too short to transcribe.")
    app.wait_for_state("idle")
    assert app.log().count("Recording started") == 1
    assert app.perf() == []

    app.record(1.0)  # silence
    e2e.key(HOTKEY, HOTKEY)  # stop, and at once start again while the recording is transcribed
    app.wait_for_log("Hotkey toggle failed: Transcription is still in progress.")
    app.wait_for_toast("No speech detected.")
    app.wait_for_state("idle")
    assert shapes_of(app.perf()) == perf_shapes(inject=False)
    assert app.log().count("Recording started") == 2
    assert app.history() == []
    assert target.received_nothing()
    assert e2e.clipboard() == "untouched"


def test_without_a_model_the_dictation_fails_with_the_reason(e2e, launch, config_dir):
    app = launch(config_dir)
    app.wait_until_ready()
    app.wait_for(lambda: app.control(), 30, "the control window did not open by itself")
    app.dictate(0.8)
    app.wait_for_toast(NO_MODEL)
    app.wait_for_log("Transcription error: " + NO_MODEL)
    app.wait_for_state("idle")
    # The samples were taken before the model was looked for; nothing was loaded.
    assert shapes_of(app.perf()) == ["[perf] N samples acquired in Nms"]
    assert app.history() == []


def test_a_target_closed_before_the_text_is_ready_gets_the_copy(e2e, dictation_ready, open_target):
    app, target = dictation_ready()
    # Another application with a text field, on the second desktop, where the focus cannot go.
    bystander = open_target("Bystander")
    e2e.run("xdotool", "set_desktop_for_window", str(bystander.window), "1")
    e2e.run("xdotool", "windowactivate", "--sync", str(target.window))
    XDesktop.wait_for(lambda: e2e.active_window() == target.window, 10, "the target did not get the focus back")
    time.sleep(0.5)

    app.record(1.0, speech(1.0))
    closed = target.window
    target.close()
    XDesktop.wait_for(lambda: hex(closed) not in e2e.run("xprop", "-root", "_NET_CLIENT_LIST"), 10,
                      "the target window did not close")
    app.toggle()
    app.wait_for_toast(COPIED)
    assert e2e.clipboard() == SENTENCE
    assert bystander.received_nothing()
    assert e2e.active_window() != bystander.window
    inject = int(re.fullmatch(r"\[perf\] inject: (\d+)ms", app.perf()[3]).group(1))
    assert inject < 435  # no paste waits


LAYOUTS = [
    # setxkbmap arguments, the key that switches to the second group (or none), a physical key and
    # what it types there
    pytest.param(["-layout", "de"], None, 29, "z", id="de"),
    pytest.param(["-layout", "us,ru", "-option", "grp:caps_toggle"], 66, 55, "м", id="us,ru-second-group"),
]


@pytest.mark.parametrize("layout, switch_key, probe_key, typed", LAYOUTS)
def test_the_paste_lands_whatever_the_keyboard_layout(e2e, dictation_ready, layout, switch_key, probe_key, typed):
    app, _ = dictation_ready()
    try:
        # The layout changes while the program runs, as when a user switches it.
        subprocess.run(["setxkbmap", *layout], env=e2e.x.env, check=True, timeout=10)
        target = e2e.open_target("Layout target")
        if switch_key:
            e2e.press_keys(switch_key)
        e2e.press_keys(probe_key)
        target.wait_for_text(typed)  # the layout (and group) is in force
        time.sleep(0.5)
        app.dictate(1.0)
        target.wait_for_text(typed + SENTENCE, timeout=60)
        app.wait_for_toast(PASTED)
        target.close()
    finally:
        subprocess.run(["setxkbmap", "-layout", "us", "-option", ""], env=e2e.x.env, check=True, timeout=10)


def build_has_vulkan():
    cache = BUILD / "CMakeCache.txt"
    return cache.exists() and "GGML_VULKAN:BOOL=ON" in cache.read_text()


@pytest.mark.parametrize("backend", ["vulkan", "cpu"])
def test_the_perf_lines_name_the_backend_in_use(e2e, launch, config_dir, open_target, backend):
    if backend == "vulkan":
        if not build_has_vulkan():
            pytest.skip("this build has no Vulkan backend (glslc or the Vulkan headers were missing)")
        if not LAVAPIPE.exists():
            pytest.skip("no Vulkan device on this machine: mesa's lavapipe (mesa-vulkan-drivers) is not installed")
    install_model(config_dir, sentence=SENTENCE)
    app = launch(config_dir, gpu=LAVAPIPE_ONLY if backend == "vulkan" else NO_GPU)
    app.wait_until_ready()
    target = open_target()
    app.dictate(1.0)
    target.wait_for_text(SENTENCE, timeout=120)
    app.wait_for_toast(PASTED)
    assert shapes_of(app.perf()) == perf_shapes(backend)


def test_the_only_speaker_going_away_and_coming_back_ends_nothing(e2e, dictation_ready):
    """A headset that is the desktop's only speaker is unplugged after a dictation, the microphone's
    volume changes, and the headset comes back: every dictation is transcribed."""
    app, target = dictation_ready()
    mic = e2e.mic
    changes = [lambda: None, lambda: (mic.remove_speaker(), mic.set_microphone_volume(60)), mic.add_speaker]
    try:
        for dictations, change in enumerate(changes, 1):
            change()
            time.sleep(0.5)
            app.dictate(1.0)
            app.wait_for(lambda: len(app.history()) == dictations, 60, f"dictation {dictations} gave no text")
            app.wait_for_state("idle")
    finally:
        # The microphone serves the module's other tests as it was.
        if "testspeaker" not in mic.pactl("list", "short", "sinks"):
            mic.add_speaker()
        mic.set_microphone_volume(100)
    assert [entry["text"] for entry in app.history()] == [SENTENCE] * 3


def test_a_microphone_unplugged_while_recording_is_told_and_what_it_heard_is_pasted(e2e, dictation_ready):
    """The headset with the microphone is unplugged a second into a recording: the pill says so at
    once (a message stays 2.4 s) and still shows the recording with its stop button; the stop
    pastes what the microphone heard before."""
    app, target = dictation_ready()
    mic = e2e.mic
    try:
        app.record(1.0, speech(1.0))
        mic.remove_microphone()
        app.wait_for_toast(INPUT_LOST, timeout=5)
        assert app.pill_state() == "recording"
        app.toggle()
        target.wait_for_text(SENTENCE, timeout=60)
        app.wait_for_toast(PASTED)
        app.wait_for_state("idle")
    finally:
        # The microphone serves the module's other tests as it was.
        if "testmic" not in mic.pactl("list", "short", "sources"):
            mic.add_microphone()
    assert [entry["text"] for entry in app.history()] == [SENTENCE]
    assert "Audio input stopped during the recording: the input device went away: Entity killed" in app.log()


def test_quit_from_the_tray_while_recording_ends_cleanly_and_writes_nothing(e2e, dictation_ready):
    app, target = dictation_ready()
    app.record(1.0, speech(1.0), start="pill")
    log_before = app.log()
    assert log_before.endswith("Recording started\n")
    app.click_tray("Quit")
    assert app.proc.wait(15) == 0
    time.sleep(1.0)
    assert app.log() == log_before
    assert app.history() == [] and app.perf() == []
    assert target.received_nothing()
    assert e2e.clipboard() != SENTENCE
