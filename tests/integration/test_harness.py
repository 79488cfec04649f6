"""End-to-end tests of the core through tamberlyn-harness: start-up, the command table, the
settings and history files, the control window and the tray."""
import json
import os
import pathlib
import resource
import shutil
import socket
import stat
import tempfile

import pytest

from harness import Harness, harness_path

DEFAULT_SETTINGS = {
    "model": "tiny.en", "language": "en", "hotkey": "CommandOrControl+Shift+Space",
    "showNotification": True, "outputMode": "autoPaste", "restoreClipboard": False,
}


def test_startup_reports_ready_first_after_hotkey_and_tray(config_dir):
    with Harness(config_dir) as h:
        ready = h.wait_event("app-status")
        assert ready["payload"] == {"state": "idle", "message": "Tamberlyn ready.", "recordingDuration": 0.0,
                                    "canAutoPaste": True, "outputMode": "autoPaste"}
        index = h.lines.index(ready)
        effects = [line.get("desktop") for line in h.lines[:index]]
        assert effects == ["hotkey-registered", "tray-built"]
        assert h.lines[0] == {"desktop": "hotkey-registered", "control": True, "alt": False, "shift": True,
                              "super": False, "key": "Space"}
        assert [entry["id"] for entry in h.lines[1]["menu"]] == ["settings", "", "show", "hide", "", "quit"]
        assert h.call("get_settings")["value"] == DEFAULT_SETTINGS
    assert h.exit_code == 0
    assert h.app_log() == ["Registered hotkey CommandOrControl+Shift+Space"]
    # Start-up reads settings.json but never creates it.
    assert not (config_dir / "settings.json").exists()
    # Every output line is one compact JSON object.
    assert all(isinstance(line, dict) and "unparsable" not in line for line in h.lines)
    assert all(json.dumps(json.loads(raw), separators=(",", ":"), ensure_ascii=False) == raw
               for raw in h.raw_lines)


def test_all_eighteen_commands_are_answered(config_dir):
    with Harness(config_dir) as h:
        value = lambda cmd, args=None: h.call(cmd, args)["value"]

        info = value("get_app_info")
        assert list(info.items()) == [("platform", "linux"), ("version", "0.2.0")]
        capabilities = value("get_capabilities")
        assert list(capabilities) == ["compiledWithVulkan", "hasVulkanDevice", "platform", "supportsAutoPaste",
                                      "supportsForegroundRestore"]
        assert capabilities["platform"] == "linux"
        assert capabilities["supportsAutoPaste"] is True and capabilities["supportsForegroundRestore"] is True
        assert list(value("get_permissions").items()) == [("microphone", "granted"), ("accessibility", "granted")]
        assert value("request_permission", {"permission": "camera"}) is None
        assert value("get_settings") == DEFAULT_SETTINGS
        assert [m["name"] for m in value("get_models")] == ["tiny.en", "base.en", "small.en", "tiny", "base",
                                                            "small", "medium"]
        assert value("get_history") == []
        assert value("get_history_stats")["totalEntries"] == 0
        assert value("clear_history") is None

        mark = h.mark()
        assert value("open_permission_settings", {"permission": "microphone"}) is None
        assert value("open_permission_settings", {"permission": "Microphone"}) is None
        assert len([line for line in h.lines[mark:] if line.get("desktop") == "open-microphone-settings"]) == 1

        assert value("get_autostart") is False
        assert value("set_autostart", {"enabled": True}) is None
        entry = h.xdg_config_home / "autostart" / "tamberlyn.desktop"
        assert f'Exec="{h.executable}"' in entry.read_text()
        assert value("get_autostart") is True
        assert value("set_autostart", {"enabled": False}) is None
        assert not entry.exists()
        assert value("get_autostart") is False

        assert value("open_control", {"tab": "about"}) is None
        assert h.wait_desktop("window-created")["url"] == "index.html#settings?tab=about"

        # These reach the desktop or the network; without a microphone or a model they fail,
        # and whether they succeed or fail, each gets exactly one reply.
        download = h.call("download_model", {"modelName": "not-a-model"})
        assert download["ok"] is False and isinstance(download["error"], str)
        for cmd in ("start_recording", "stop_recording"):
            reply = h.call(cmd)
            assert reply["value"] is None if reply["ok"] else isinstance(reply["error"], str)
        copy = h.call("copy_history_text", {"text": "hello there"})
        if copy["ok"]:
            assert copy["value"] is None
            assert h.wait_desktop("clipboard-set")["text"] == "hello there"
        else:
            assert copy["error"].startswith("Failed to set clipboard: ")
    assert h.exit_code == 0
    answered = {line["id"] for line in h.lines if "ok" in line}
    assert len(answered) == h.last_id


def test_start_at_login_never_names_the_removed_executable_of_an_upgrade(config_dir, tmp_path):
    installed = tmp_path / "bin" / "tamberlyn-harness"
    installed.parent.mkdir()
    shutil.copy2(harness_path(), installed)
    with Harness(config_dir, executable=installed) as h:
        entry = h.xdg_config_home / "autostart" / "tamberlyn.desktop"
        # The upgrade removes the running program's file...
        installed.unlink()
        reply = h.call("set_autostart", {"enabled": True})
        assert reply["ok"] is False
        assert reply["error"].startswith(f"Failed to enable autostart: the program's executable {installed} ")
        assert not entry.exists()
        # ...and puts the new one in its place.
        shutil.copy2(harness_path(), installed)
        assert h.call("set_autostart", {"enabled": True})["ok"] is True
        assert f'\nExec="{installed}"\n' in entry.read_text()
        assert h.call("get_autostart")["value"] is True
    assert h.exit_code == 0


def test_bad_lines_and_bad_calls_are_answered_without_harm(config_dir):
    with Harness(config_dir) as h:
        for bad in ("not json at all", '{"cmd":"get_app_info"}', "[1,2,3]", '{"id":1,'):
            h.send_raw(bad)
        # Lines are handled in order, so the four complaints come before this reply.
        assert h.call("get_app_info")["ok"] is True
        complaints = [line for line in h.lines if list(line) == ["error"]]
        assert len(complaints) == 4 and all(isinstance(c["error"], str) and c["error"] for c in complaints)

        for name in ("start_Recording", "get_app_info ", "Get_app_info", ""):
            reply = h.call(name)
            assert reply == {"id": reply["id"], "ok": False, "error": f"command {name} not found"}

        reply = h.call("set_autostart", {"enabled": "x"})
        assert reply["error"] == ("invalid args `enabled` for command `set_autostart`: "
                                  "invalid type: string \"x\", expected a boolean")
        reply = h.call("set_settings", {})
        assert reply["ok"] is False and reply["error"].startswith("invalid args `settings` for command `set_settings`: ")
        assert h.call("open_control", {"tab": 5})["ok"] is False
        assert h.call("get_autostart")["value"] is False

        # Any JSON value is an id and comes back as it was sent.
        for request_id in ("text", [1, "two"], {"nested": True}, 2.5):
            assert h.wait_reply(h.send({"id": request_id, "cmd": "get_app_info"}))["ok"] is True
        assert h.hotkey("hold")["ok"] is False
        assert h.wait_reply(h.send({"neither": 1}))["ok"] is False
    assert h.exit_code == 0
    assert not h.desktop("window-created")
    assert h.statuses() == [("idle", "Tamberlyn ready.")]


def nested(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


def test_deeply_nested_lines_get_the_usual_error_and_the_harness_goes_on(config_dir):
    with Harness(config_dir) as h:
        for line in ('{"id":1,"cmd":"download_model","args":' + nested(90_000) + "}",
                     '{"id":' + nested(60_000) + ',"cmd":"get_app_info"}',
                     '{"id":2,"cmd":"open_control","args":{"tab":' + nested(5_000) + "}}",
                     "[" * 10_000_000):
            h.send_raw(line)
        assert h.call("get_app_info")["ok"] is True
        complaints = [line for line in h.lines if list(line) == ["error"]]
        assert complaints == [{"error": "the line is not valid JSON"}] * 4

        # Up to the limit of 512 levels, the line's own object included, a value reaches the
        # commands, the two that copy their arguments into a task among them.
        reply = h.call("open_control", {"tab": json.loads(nested(510))})
        assert reply["error"].startswith("invalid args `tab` for command `open_control`: ")
        reply = h.call("download_model", {"modelName": json.loads(nested(510))})
        assert reply["error"].startswith("invalid args `modelName` for command `download_model`: ")
        deep_id = json.loads(nested(511))
        assert h.wait_reply(h.send({"id": deep_id, "cmd": "get_app_info"}))["ok"] is True
        h.send_raw(json.dumps({"id": json.loads(nested(512)), "cmd": "get_app_info"}))
        assert h.call("get_app_info")["ok"] is True
        assert [line for line in h.lines if list(line) == ["error"]][4:] == [
            {"error": "the line is not valid JSON"}]
    assert h.exit_code == 0


def test_settings_round_trip_through_set_settings_and_a_restart(config_dir):
    wanted = dict(DEFAULT_SETTINGS, language="de", hotkey="Alt+Shift+F9", outputMode="clipboardOnly",
                  restoreClipboard=True, showNotification=False)
    with Harness(config_dir) as h:
        h.wait_event("app-status")
        mark = h.mark()
        reply = h.call("set_settings", {"settings": wanted})
        assert reply == {"id": reply["id"], "ok": True, "value": wanted}
        assert h.wait_desktop("hotkey-registered", start=mark)["key"] == "F9"
        assert h.wait_event("app-status", start=mark)["payload"]["message"] == "Settings saved."
        assert h.call("get_settings")["value"] == wanted
    assert (config_dir / "settings.json").exists()

    with Harness(config_dir) as again:
        assert again.call("get_settings")["value"] == wanted
        registered = again.wait_desktop("hotkey-registered")
        assert (registered["alt"], registered["shift"], registered["control"], registered["key"]) == (
            True, True, False, "F9")
        assert again.wait_event("app-status")["payload"]["outputMode"] == "clipboardOnly"
    assert again.exit_code == 0
    assert again.app_log()[-1] == "Registered hotkey Alt+Shift+F9"


def test_a_successful_save_tells_every_page_the_saved_settings_before_its_status(config_dir):
    # Sent in the five-value array form: the pages get the settings now in force as the record
    # they read everywhere else, not the argument as it came.
    wanted = dict(DEFAULT_SETTINGS, showNotification=False, language="fr", restoreClipboard=False)
    with Harness(config_dir) as h:
        h.wait_event("app-status")
        mark = h.mark()
        reply = h.call("set_settings", {"settings": list(wanted.values())[:5]})
        assert reply["ok"] is True
        told = [line for line in h.lines[mark:] if "event" in line]
        assert [line["event"] for line in told] == ["settings-saved", "app-status"]
        assert told[0]["payload"] == wanted and list(told[0]["payload"]) == list(DEFAULT_SETTINGS)
        assert told[1]["payload"]["message"] == "Settings saved."

        mark = h.mark()
        assert h.call("set_settings", {"settings": dict(wanted, showNotification=True)})["ok"] is True
        assert h.wait_event("settings-saved", start=mark)["payload"]["showNotification"] is True
    assert h.exit_code == 0


@pytest.mark.parametrize("change, error", [
    ({"hotkey": "Ctrl+Shift+Nope"}, "Invalid hotkey: Ctrl+Shift+Nope"),
    ({"model": "base.en"}, "Model 'base.en' is not available yet. Download it from Settings > Models."),
    ({"hotkey": "Alt+F9"}, "Failed to register hotkey 'Alt+F9': "),
    ({"showNotification": False}, "Failed to write settings: "),
], ids=["bad-hotkey", "missing-model", "hotkey-taken", "unwritable-file"])
def test_a_refused_save_tells_no_page_anything(config_dir, change, error):
    # A folder where settings.json belongs: start-up takes the defaults, and no save can replace it.
    (config_dir / "settings.json").mkdir()
    with Harness(config_dir, env={"TAMBERLYN_HARNESS_TAKEN_HOTKEYS": "Alt+F9"}) as h:
        h.wait_event("app-status")
        mark = h.mark()
        reply = h.call("set_settings", {"settings": dict(DEFAULT_SETTINGS, **change)})
        assert reply["ok"] is False and reply["error"].startswith(error)
        # The command runs on the main thread, so anything it sent came before its reply.
        assert [line for line in h.lines[mark:] if "event" in line] == []
        assert h.call("get_settings")["value"] == DEFAULT_SETTINGS
    assert h.exit_code == 0


def start_with_defaults_and_no_history(config_dir):
    """Runs the harness to its end, checking that it started on the default settings and an empty
    history; returns it for a look at what it left."""
    with Harness(config_dir) as h:
        assert h.wait_event("app-status")["payload"]["message"] == "Tamberlyn ready."
        assert h.call("get_settings")["value"] == DEFAULT_SETTINGS
        assert h.call("get_history")["value"] == []
        assert h.call("get_history_stats")["value"]["totalEntries"] == 0
    assert h.exit_code == 0
    return h


@pytest.mark.parametrize("settings_bytes", [
    b"{not json",
    b'{"model":"tiny.en","language":"en","hotkey":5,"showNotification":true,"outputMode":"autoPaste"}',
    b'{"model":"tiny.en","language":"\xff\xfe","hotkey":"F9","showNotification":true,"outputMode":"autoPaste"}',
    b'\xef\xbb\xbf{"model":"tiny.en","language":"en","hotkey":"F9","showNotification":true,"outputMode":"autoPaste"}',
    b"",
], ids=["invalid-json", "wrong-type", "invalid-utf8", "byte-order-mark", "empty"])
def test_malformed_files_never_crash_and_are_never_overwritten(config_dir, settings_bytes):
    history_bytes = b'[{"text": "half an entry", "timestamp": '
    (config_dir / "settings.json").write_bytes(settings_bytes)
    (config_dir / "history.json").write_bytes(history_bytes)
    h = start_with_defaults_and_no_history(config_dir)
    assert (config_dir / "settings.json").read_bytes() == settings_bytes
    assert (config_dir / "history.json").read_bytes() == history_bytes
    # The defaults' hotkey was registered, and nothing about the bad file was logged.
    assert h.app_log() == ["Registered hotkey CommandOrControl+Shift+Space"]


def test_named_pipes_in_place_of_the_files_read_as_unreadable_and_hold_nothing_up(config_dir, tmp_path):
    # Nothing ever writes to these pipes: a program that opened one to read would wait for good.
    for name in ("settings.json", "history.json", "app.log"):
        os.mkfifo(config_dir / name)
    os.mkfifo(tmp_path / "elsewhere")
    (config_dir / "perf.log").symlink_to(tmp_path / "elsewhere")
    h = start_with_defaults_and_no_history(config_dir)
    assert all(stat.S_ISFIFO(os.stat(config_dir / name).st_mode)
               for name in ("settings.json", "history.json", "app.log", "perf.log"))


def make_entry(kind, path):
    """Puts an entry of this kind at `path`; the device is a copy of /dev/null's node, so the
    real one is never at stake."""
    if kind == "pipe":
        os.mkfifo(path)
    elif kind == "socket":
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(str(path))
    elif kind == "device":
        os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, 3))
    elif kind == "folder":
        path.mkdir()
    else:
        path.write_bytes(b"the user's own file")


def entry_at(path):
    info = os.lstat(path)
    return stat.S_IFMT(info.st_mode), info.st_rdev, os.readlink(path) if stat.S_ISLNK(info.st_mode) else None


SAVES = {
    "set_settings": ("settings.json", {"settings": dict(DEFAULT_SETTINGS, language="de")},
                     "Failed to write settings: Not a regular file", dict(DEFAULT_SETTINGS, language="de")),
    "clear_history": ("history.json", None, "Failed to clear history: Failed to write history: Not a regular file",
                      []),
}


@pytest.mark.parametrize("kind", ["pipe", "socket", "device", "folder", "file"])
@pytest.mark.parametrize("command", list(SAVES))
def test_a_save_through_a_link_writes_over_a_regular_file_and_replaces_nothing_else(config_dir, command, kind):
    name, args, error, saved = SAVES[command]
    # A short folder: a socket's path has a small limit.
    with tempfile.TemporaryDirectory(prefix="tamberlyn-") as elsewhere:
        target = pathlib.Path(elsewhere) / "kept"
        make_entry(kind, target)
        (config_dir / name).symlink_to(target)
        before = entry_at(config_dir / name), entry_at(target)
        with Harness(config_dir) as h:
            h.wait_event("app-status")
            reply = h.call(command, args)
            if kind == "file":
                assert reply["ok"] is True
                assert json.loads(target.read_bytes()) == saved
            else:
                assert reply.get("error") == error, reply
            assert h.call("get_app_info")["ok"] is True
        assert h.exit_code == 0
        if kind == "file":
            assert entry_at(config_dir / name) == before[0]
        else:
            assert (entry_at(config_dir / name), entry_at(target)) == before
        assert [p.name for p in config_dir.iterdir() if ".tmp-" in p.name] == []
        assert [p.name for p in pathlib.Path(elsewhere).iterdir()] == ["kept"]


def test_anything_after_the_json_value_even_a_nul_byte_makes_files_and_lines_invalid(config_dir):
    settings = json.dumps(dict(DEFAULT_SETTINGS, language="de")).encode()
    history = json.dumps([{"text": "hello", "timestamp": 1.0, "transcribeDuration": 1.0, "recordingDuration": 1.0,
                           "wordCount": 1}]).encode()
    (config_dir / "settings.json").write_bytes(settings + b"\0garbage")
    (config_dir / "history.json").write_bytes(history + b"\0garbage")
    with Harness(config_dir) as h:
        assert h.call("get_settings")["value"] == DEFAULT_SETTINGS
        assert h.call("get_history")["value"] == []
        h.send_raw('{"id":"nul","cmd":"get_app_info"}\0garbage')
        assert h.call("get_app_info")["ok"] is True
        assert [line for line in h.lines if line.get("id") == "nul"] == []
        assert [line for line in h.lines if list(line) == ["error"]] == [{"error": "the line is not valid JSON"}]
    assert h.exit_code == 0

    # Without what follows the NUL, the same files are valid.
    (config_dir / "settings.json").write_bytes(settings)
    (config_dir / "history.json").write_bytes(history)
    with Harness(config_dir) as h:
        assert h.call("get_settings")["value"]["language"] == "de"
        assert len(h.call("get_history")["value"]) == 1


def test_a_save_past_the_file_size_limit_fails_with_its_error_and_the_harness_goes_on(config_dir):
    with Harness(config_dir) as h:
        h.wait_event("app-status")
        resource.prlimit(h.pid, resource.RLIMIT_FSIZE, (100, 100))
        reply = h.call("set_settings", {"settings": dict(DEFAULT_SETTINGS, language="de")})
        assert reply["error"] == "Failed to write settings: File too large"
        assert h.call("get_settings")["value"] == DEFAULT_SETTINGS
        # A save that fits under the limit still lands.
        assert h.call("clear_history")["ok"] is True
    assert h.exit_code == 0
    assert not (config_dir / "settings.json").exists()
    assert (config_dir / "history.json").read_bytes() == b"[]"
    assert [p.name for p in config_dir.iterdir() if ".tmp-" in p.name] == []


def test_hotkeys_that_cannot_be_registered_are_logged_and_start_up_goes_on(config_dir, tmp_path):
    (config_dir / "settings.json").write_text(json.dumps(dict(DEFAULT_SETTINGS, hotkey="CommandOrControl+Return")))
    with Harness(config_dir) as h:
        assert h.wait_event("app-status")["payload"]["message"] == "Tamberlyn ready."
        assert h.hotkey("press") == {"id": h.last_id, "ok": False, "error": "no hotkey is registered"}
    assert h.app_log() == ["Initial hotkey registration failed: Invalid hotkey: CommandOrControl+Return"]
    assert not h.desktop("hotkey-registered")

    # A second copy of the program: the combination is held by someone else.
    other = tmp_path / "other-config"
    other.mkdir()
    with Harness(other, env={"TAMBERLYN_HARNESS_TAKEN_HOTKEYS": "Ctrl+Shift+Space"}) as second:
        assert second.wait_event("app-status")["payload"]["message"] == "Tamberlyn ready."
    log = second.app_log()
    assert len(log) == 1
    assert log[0].startswith("Initial hotkey registration failed: Failed to register hotkey "
                             "'CommandOrControl+Shift+Space': HotKey already registered: ")


def test_open_control_creates_the_window_once_then_only_focuses_it(config_dir):
    with Harness(config_dir) as h:
        assert h.call("open_control", {"tab": "history"})["value"] is None
        created = h.wait_desktop("window-created")
        assert created == {"desktop": "window-created", "label": "settings",
                           "url": "index.html#settings?tab=history", "title": "Tamberlyn", "width": 480,
                           "height": 640, "resizable": False, "transparent": True, "decorations": False,
                           "centred": True}
        mark = h.mark()
        assert h.call("open_control", {"tab": "models"})["value"] is None
        assert h.wait_desktop("window-focused", start=mark)["label"] == "settings"
        mark = h.mark()
        assert h.tray("settings")["value"] is None
        h.wait_desktop("window-focused", start=mark)
        assert h.tray("hide")["ok"] is True
        assert h.tray("show")["ok"] is True
        assert h.tray("Quit")["ok"] is True  # not a menu id: ignored
    assert h.exit_code == 0
    assert len(h.desktop("window-created")) == 1
    assert [line["desktop"] for line in h.desktop() if line["desktop"].startswith("window-")] == [
        "window-created", "window-focused", "window-focused", "window-hidden", "window-shown"]


def test_end_of_input_waits_for_asynchronous_commands(config_dir):
    with Harness(config_dir) as h:
        request = h.send({"cmd": "open_control"})
        assert h.close() == 0
    assert h.wait_reply(request, timeout=1)["value"] is None
    assert h.desktop("window-created")[0]["url"] == "index.html#settings"


def test_tray_quit_ends_the_harness_with_exit_code_zero(config_dir):
    h = Harness(config_dir).start()
    try:
        h.wait_event("app-status")
        h.send({"tray": "quit"})
        # Standard input stays open: the quit alone ends the process.
        assert h.wait_exit(timeout=15) == 0
        assert h.desktop("exit") == [{"desktop": "exit", "code": 0}]
    finally:
        h.kill()
