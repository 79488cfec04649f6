"""What is the user's stays the user's: history.json reached through a link on a dictation's road,
one file under two names, and the clean-up of interrupted saves at start-up, each through the real
harness."""
import json
import os

import pytest

from conftest import SHARED
from harness import Harness
from pulse_mic import PulseMic
from test_pipeline import FIXED_MODEL_TOOL, dictate, install_model

SENTENCE = "Hello world."
SECRET = "an old private sentence"
BROKEN = '[{"text": "' + SECRET + '", "timest'


@pytest.fixture
def mic(tmp_path):
    with PulseMic(tmp_path / "pulse") as microphone:
        yield microphone


def files_holding(folder, text):
    """The files below `folder` (links not followed, models left out) whose bytes hold `text`."""
    found = []
    for root, folders, names in os.walk(folder):
        folders[:] = [name for name in folders if name != "models"]
        for name in names:
            path = os.path.join(root, name)
            if not os.path.islink(path) and text.encode() in open(path, "rb").read():
                found.append(os.path.relpath(path, folder))
    return sorted(found)


def dictation(h, mic):
    mark, _ = dictate(h, mic, 0.8)
    h.wait_event("transcription-result", timeout=120, start=mark)
    return h.wait_event("app-status", start=mark, where=lambda p: p["state"] in ("idle", "error")
                        and p["message"] != "Transcribing audio...")


# (id, where the link leads relative to the test's folder, the target's bytes before, whether the
# target's folder is there)
LAYOUTS = [
    ("relative-link-to-a-file-not-made-yet", "../dotfiles/history.json", None, True),
    ("absolute-link-to-a-file-not-made-yet", "{root}/dotfiles/history.json", None, True),
    ("link-into-a-folder-not-there", "{root}/unmounted/history.json", None, False),
    ("link-to-a-broken-file", "../dotfiles/history.json", BROKEN, True),
]


@pytest.mark.needs_shared(FIXED_MODEL_TOOL)
@pytest.mark.parametrize("link, before, folder_there", [layout[1:] for layout in LAYOUTS],
                         ids=[layout[0] for layout in LAYOUTS])
def test_a_dictation_and_a_clear_act_on_the_file_the_history_link_leads_to(tmp_path, mic, link, before,
                                                                           folder_there):
    root = tmp_path / "home"
    config = root / "config"
    config.mkdir(parents=True)
    (root / "dotfiles").mkdir()
    install_model(config, sentence=SENTENCE)
    link = link.format(root=root)
    (config / "history.json").symlink_to(link)
    target = config / link if not os.path.isabs(link) else root / os.path.relpath(link, root)
    if before is not None:
        target.write_text(before)

    with Harness(config, env=mic.env) as h:
        dictation(h, mic)
        history = h.call("get_history")["value"]
        cleared = h.call("clear_history")
        after_clear = h.call("get_history")["value"]
    assert h.exit_code == 0

    assert (config / "history.json").is_symlink(), "the link stays a link"
    assert os.readlink(config / "history.json") == link
    log = "\n".join(h.app_log())
    if folder_there:
        assert [entry["text"] for entry in history] == [SENTENCE]
        assert cleared == {"id": cleared["id"], "ok": True, "value": None}
        assert json.loads(target.read_text()) == []
    else:
        assert history == []
        assert not target.parent.exists(), "nothing is made in the place of a folder that is not there"
        assert "A transcription was not saved to the history: Failed to write history: No such file or directory" \
            in log, log
        assert cleared["ok"] is False
        assert cleared["error"] == "Failed to clear history: Failed to write history: No such file or directory"
    assert after_clear == []
    if before == BROKEN:
        # The broken bytes were kept beside their file until the clear, which took them too.
        assert "history.json could not be read; moved it to " + str(target.resolve()) + ".unreadable-" in log, log
    assert files_holding(root, SECRET) == []
    assert files_holding(root, SENTENCE) == [], "the clear leaves no copy of a transcript"


SETTINGS = {"model": "tiny.en", "language": "en", "hotkey": "F9", "showNotification": True,
            "outputMode": "clipboardOnly", "restoreClipboard": False}


@pytest.mark.needs_shared(FIXED_MODEL_TOOL)
def test_history_that_is_the_settings_file_under_another_name_is_never_written(config_dir, mic):
    install_model(config_dir, sentence=SENTENCE)
    settings_text = json.dumps(SETTINGS, indent=2)
    (config_dir / "settings.json").write_text(settings_text)
    (config_dir / "history.json").symlink_to("settings.json")

    with Harness(config_dir, env=mic.env) as h:
        final = dictation(h, mic)
        cleared = h.call("clear_history")
        settings = h.call("get_settings")["value"]
    assert h.exit_code == 0

    refusal = "Failed to write history: history.json is the same file as settings.json"
    assert final["payload"]["message"] == "Copied transcription to clipboard. Paste manually."
    assert cleared["ok"] is False and cleared["error"] == "Failed to clear history: " + refusal
    assert (config_dir / "settings.json").read_text() == settings_text
    assert settings == SETTINGS, "the settings in force are the file's, not the defaults"
    assert "A transcription was not saved to the history: " + refusal in h.app_log()
    assert [name for name in os.listdir(config_dir) if ".unreadable-" in name] == []


def test_settings_that_are_the_history_file_under_another_name_are_never_saved(config_dir):
    transcripts = json.dumps([{"text": SECRET, "timestamp": 1.5, "transcribeDuration": 0.5,
                               "recordingDuration": 2.0, "wordCount": 4}], indent=2)
    (config_dir / "history.json").write_text(transcripts)
    os.link(config_dir / "history.json", config_dir / "settings.json")

    with Harness(config_dir) as h:
        defaults = h.call("get_settings")["value"]
        saved = h.call("set_settings", {"settings": {**defaults, "language": "de"}})
        history = h.call("get_history")["value"]
    assert h.exit_code == 0

    assert saved["ok"] is False
    assert saved["error"] == "Failed to write settings: settings.json is the same file as history.json"
    assert (config_dir / "history.json").read_text() == transcripts
    assert [entry["text"] for entry in history] == [SECRET]


def test_start_up_leaves_the_users_files_that_look_like_interrupted_saves(tmp_path):
    root = tmp_path / "home"
    config = root / "config"
    dotfiles = root / "dotfiles"
    config.mkdir(parents=True)
    dotfiles.mkdir()
    (config / "history.json").symlink_to("../dotfiles/history.json")
    users = {config: ["settings.json.tmp-2024v1", "history.json.tmp-backup"],
             dotfiles: ["history.json.tmp-backup", "history.json.tmp-abc123"]}
    for folder, names in users.items():
        for name in names:
            (folder / name).write_text("the user's own")

    with Harness(config) as h:
        h.wait_event("app-status")
        assert h.call("clear_history")["ok"]
    assert h.exit_code == 0

    for folder, names in users.items():
        for name in names:
            assert (folder / name).read_text() == "the user's own", folder / name
