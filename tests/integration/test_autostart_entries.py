"""Start at login as the desktop sees it: the harness's answer for an autostart entry compared
with what GLib, whose desktop-entry loader the GNOME session starts entries with, makes of the
same file; and the entry the harness writes, loaded by GLib."""
import json
import os
import shutil
import subprocess
import sys

import pytest

from harness import Harness, harness_path

# Runs in its own process, so that GLib reads this test's PATH and XDG_CURRENT_DESKTOP afresh
# (it keeps the current desktop for the whole process). For each entry it prints the program
# that GLib runs for it when the session would start it at login, else null. Each test program
# writes its own path to the file named by TAMBERLYN_TEST_RECORD.
GLIB_SESSION = r"""
import json, os, sys, time
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio

def program_started(entry, record):
    try:
        info = Gio.DesktopAppInfo.new_from_filename(entry)
    except TypeError:  # GLib does not load the entry at all
        return None
    key = "X-GNOME-Autostart-enabled"
    if (info.get_is_hidden() or not info.get_show_in(None)
            or (info.has_key(key) and not info.get_boolean(key))):
        return None
    os.environ["TAMBERLYN_TEST_RECORD"] = record
    if not info.launch([], None):
        return None
    deadline = time.time() + 20
    while not os.path.exists(record) and time.time() < deadline:
        time.sleep(0.02)
    with open(record) as f:
        return f.read().strip()

print(json.dumps([program_started(entry, entry + ".ran") for entry in sys.argv[1:]]))
"""


def exec_argument(path):
    """One Exec argument for `path`, quoted and escaped as the Desktop Entry specification asks."""
    quoted = "".join("\\" + c if c in '"`$\\' else c for c in str(path)).replace("%", "%%")
    return '"' + quoted.replace("\\", "\\\\") + '"'


@pytest.fixture
def desktop(tmp_path):
    """Private folders and PATH for the harness and for GLib, and programs that say they ran."""
    bin_dir = tmp_path / "bin"
    env = {
        "PATH": str(bin_dir),
        "XDG_CURRENT_DESKTOP": "ubuntu:GNOME",
        "XDG_CONFIG_DIRS": str(tmp_path / "etc-xdg"),
        "XDG_DATA_DIRS": str(tmp_path / "share"),
        "XDG_DATA_HOME": str(tmp_path / "home-share"),
        # GLib tells the session bus about a launch; there is none to tell here.
        "DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-bus",
    }
    for program in (bin_dir / "tamberlyn", bin_dir / "other-program", tmp_path / 'my "apps" $HOME' / "tamberlyn",
                    tmp_path / "100% sure" / "tamberlyn"):
        program.parent.mkdir(exist_ok=True)
        program.write_text('#!/bin/sh\necho "$0" > "$TAMBERLYN_TEST_RECORD.part" '
                           '&& /bin/mv "$TAMBERLYN_TEST_RECORD.part" "$TAMBERLYN_TEST_RECORD"\n')
        program.chmod(0o755)
    return env


def glib_session(env, entries):
    result = subprocess.run([sys.executable, "-c", GLIB_SESSION, *map(str, entries)], env=env, capture_output=True,
                            text=True, timeout=120, check=True)
    return json.loads(result.stdout)


def test_an_entry_counts_as_on_exactly_when_glib_would_start_the_program(desktop, config_dir, tmp_path):
    app = "[Desktop Entry]\nType=Application\nName=Dictation\n"
    spaced = exec_argument(tmp_path / 'my "apps" $HOME' / "tamberlyn")
    percent = exec_argument(tmp_path / "100% sure" / "tamberlyn")
    cases = [
        ("by name", app + "Exec=tamberlyn\n", True),
        ("hidden, as a boolean written 1", app + "Exec=tamberlyn\nHidden=1\n", False),
        ("switched off, as a boolean written 0", app + "Exec=tamberlyn\nX-GNOME-Autostart-enabled=0\n", False),
        ("a repeated key, shown by its last value", app + "Exec=tamberlyn\nHidden=true\nHidden=false\n", True),
        ("a repeated key, hidden by its last value", app + "Exec=tamberlyn\nHidden=false\nHidden=true\n", False),
        ("a repeated Exec that ends on this program", app + "Exec=other-program\nExec=tamberlyn\n", True),
        ("a repeated Exec that ends on another program", app + "Exec=tamberlyn\nExec=other-program\n", False),
        ("TryExec found", app + "Exec=tamberlyn\nTryExec=other-program\n", True),
        ("TryExec missing", app + "Exec=tamberlyn\nTryExec=not-installed\n", False),
        ("OnlyShowIn this desktop", app + "Exec=tamberlyn\nOnlyShowIn=XFCE;GNOME;\n", True),
        ("OnlyShowIn another desktop", app + "Exec=tamberlyn\nOnlyShowIn=KDE;\n", False),
        ("NotShowIn this desktop", app + "Exec=tamberlyn\nNotShowIn=GNOME;\n", False),
        ("NotShowIn another desktop", app + "Exec=tamberlyn\nNotShowIn=KDE;\n", True),
        ("a quoted path with spaces and quotes", app + f"Exec={spaced} --quiet\n", True),
        ("a quoted path with a %", app + f"Exec={percent}\n", False),
        ("another program", app + "Exec=other-program --tamberlyn\n", False),
        ("a line that is neither a key nor a group", app + "Exec=tamberlyn\nplain words\n", False),
        ("not an application", "[Desktop Entry]\nType=Link\nName=Dictation\nExec=tamberlyn\n", False),
    ]
    entries = []
    for index, (_, text, _) in enumerate(cases):
        entry = tmp_path / "entries" / f"case{index}.desktop"
        entry.parent.mkdir(exist_ok=True)
        entry.write_text(text)
        entries.append(entry)
    started = glib_session(desktop, entries)

    answers = []
    with Harness(config_dir, env=desktop) as h:
        autostart = h.xdg_config_home / "autostart"
        autostart.mkdir(parents=True)
        for entry in entries:
            shutil.copyfile(entry, autostart / "tamberlyn.desktop")
            reply = h.call("get_autostart")
            assert reply["ok"] is True, reply
            answers.append(reply["value"])
    assert h.exit_code == 0

    glib_starts_it = [program is not None and os.path.basename(program) == "tamberlyn" for program in started]
    assert [(what, on) for (what, _, _), on in zip(cases, answers)] == \
        [(what, on) for (what, _, _), on in zip(cases, glib_starts_it)]
    assert answers == [expected for _, _, expected in cases]


@pytest.mark.parametrize("folder, refusal", [
    ('my "apps" $HOME \\ `here`', None),
    ("100% local", 'cannot start at login: the desktop does not find a program whose path holds a "%"'),
])
def test_the_entry_written_for_the_executable_is_one_glib_loads_with_its_path(desktop, config_dir, tmp_path, folder,
                                                                          refusal):
    installed = tmp_path / folder / "tamberlyn-harness"
    installed.parent.mkdir()
    shutil.copy2(harness_path(), installed)
    with Harness(config_dir, env=desktop, executable=installed) as h:
        entry = h.xdg_config_home / "autostart" / "tamberlyn.desktop"
        reply = h.call("set_autostart", {"enabled": True})
        if refusal:
            assert reply == {"id": reply["id"], "ok": False,
                             "error": f"Failed to enable autostart: {installed} {refusal}"}
            assert not entry.exists()
        else:
            assert reply["ok"] is True, reply
        assert h.call("get_autostart")["value"] is (refusal is None)
    assert h.exit_code == 0
    if refusal:
        return

    script = ("import sys, gi\ngi.require_version('Gio', '2.0')\nfrom gi.repository import Gio, GLib\n"
              "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
              "print(GLib.shell_parse_argv(info.get_commandline())[1][0])\n")
    loaded = subprocess.run([sys.executable, "-c", script, str(entry)], env=desktop, capture_output=True, text=True,
                            timeout=60)
    assert loaded.returncode == 0, loaded.stderr
    assert loaded.stdout == f"{installed}\n"
