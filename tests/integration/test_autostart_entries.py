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
# (it keeps the current desktop for the whole process). Each test program writes its own path to
# the file named by TAMBERLYN_TEST_RECORD; whatever GLib starts is waited for, so a launch that runs
# none of them (env alone, which prints the environment) counts as starting nothing. The launched
# commands' output goes to /dev/null, the answer to the saved standard output. Given "entries" and files, it prints for each the
# program that GLib runs for it when the session would start it at login, else null. Given
# "sessions" and a JSON list of [user folder, [system-wide folders], records folder], it prints for each the
# programs that the GNOME session starts at login from those folders: for each file name the
# first entry that GLib loads, the user's folder first, as gnome-session fills its list.
GLIB_SESSION = r"""
import json, os, sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

answer = os.fdopen(os.dup(1), "w")
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)

def load(entry):
    try:
        return Gio.DesktopAppInfo.new_from_filename(entry)
    except TypeError:  # GLib does not load the entry at all
        return None

def program_started(info, record):
    key = "X-GNOME-Autostart-enabled"
    if (info is None or info.get_is_hidden() or not info.get_show_in(None)
            or (info.has_key(key) and not info.get_boolean(key))):
        return None
    os.environ["TAMBERLYN_TEST_RECORD"] = record
    pids = []
    if not info.launch_uris_as_manager([], None, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
                                       None, None, lambda _info, pid, *_: pids.append(pid), None):
        return None
    for pid in pids:
        os.waitpid(pid, 0)
    if not os.path.exists(record):
        return None
    with open(record) as f:
        return f.read().strip()

def session_starts(folders, records):
    in_force = {}
    for folder in folders:
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            info = load(os.path.join(folder, name)) if name.endswith(".desktop") else None
            if info is not None:
                in_force.setdefault(info.get_id(), info)
    os.makedirs(records, exist_ok=True)
    started = [program_started(info, os.path.join(records, name)) for name, info in sorted(in_force.items())]
    return [program for program in started if program]

if sys.argv[1] == "entries":
    print(json.dumps([program_started(load(entry), entry + ".ran") for entry in sys.argv[2:]]), file=answer)
else:
    sessions = json.loads(sys.argv[2])
    print(json.dumps([session_starts([user, *system], records) for user, system, records in sessions]), file=answer)
answer.flush()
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
    # Entries run programs through env by name, which the session finds on its PATH.
    (bin_dir / "env").symlink_to("/usr/bin/env")
    return env


def glib_session(env, *args):
    result = subprocess.run([sys.executable, "-c", GLIB_SESSION, *map(str, args)], env=env, capture_output=True,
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
        ("through env, with an assignment", app + f"Exec=env GDK_BACKEND=x11 {tmp_path}/bin/tamberlyn\n", True),
        ("through env by its full path, with variables unset", app + "Exec=/usr/bin/env -u A --unset=B tamberlyn\n",
         True),
        ("through env, with options run together and the end of options", app + "Exec=env -vC / -- A=1 tamberlyn\n",
         True),
        # (An empty environment would take the test programs' record file away too.)
        ("through env, given a PATH that holds it", app + f"Exec=env PATH=/nowhere:{tmp_path}/bin tamberlyn\n", True),
        ("through env, given a PATH that lacks it", app + "Exec=env PATH=/nowhere tamberlyn\n", False),
        ("through env with PATH unset, where /bin:/usr/bin lack it", app + "Exec=env -u PATH tamberlyn\n", False),
        ("through env, with its words in one split string", app + "Exec=env -S \"-u X A='x 1' tamberlyn -q\"\n",
         True),
        ("through env, with a long option shortened", app + "Exec=env --uns=X tamberlyn\n", True),
        ("through env twice", app + "Exec=env A=1 env B=2 tamberlyn\n", True),
        ("through env, by a quoted path with a %", app + f"Exec=env A=1 {percent}\n", True),
        ("env alone", app + "Exec=env GDK_BACKEND=x11\n", False),
        ("env running another program", app + "Exec=env GDK_BACKEND=x11 other-program tamberlyn\n", False),
        ("env given an option it does not know", app + "Exec=env --frobnicate tamberlyn\n", False),
        ("env with output ended by NUL, which it refuses with a program", app + "Exec=env -0 tamberlyn\n", False),
        ("a line that is neither a key nor a group", app + "Exec=tamberlyn\nplain words\n", False),
        ("not an application", "[Desktop Entry]\nType=Link\nName=Dictation\nExec=tamberlyn\n", False),
    ]
    entries = []
    for index, (_, text, _) in enumerate(cases):
        entry = tmp_path / "entries" / f"case{index}.desktop"
        entry.parent.mkdir(exist_ok=True)
        entry.write_text(text)
        entries.append(entry)
    started = glib_session(desktop, "entries", *entries)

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


def link_target_state(path):
    """What a link leads to, byte for byte: a file's text, "(folder)" or "(missing)"."""
    if path.is_dir():
        return "(folder)"
    return path.read_text() if path.exists() else "(missing)"


def test_on_and_off_agree_with_what_the_session_starts_at_login(desktop, tmp_path):
    """On exactly when the GNOME session would start the program from the user's folder and a
    system-wide one; off then stops it, in the place of a link without changing what it leads to,
    or refuses and names a file of the user's that stands in the way, leaving it as it was."""
    app = "[Desktop Entry]\nType=Application\nName=Dictation\n"
    launcher = app + "Exec=tamberlyn\nIcon=tamberlyn\n"
    stale = app + "Exec=/opt/old/tamberlyn\nIcon=tamberlyn\n"
    through_env = app + f"Exec=env GDK_BACKEND=x11 {tmp_path}/bin/tamberlyn --quiet\n# for X11\n"
    unloadable = app + "Exec=tamberlyn --quiet\nTryExec=not-installed\n# started with a tool of mine\n"
    # (what, file name, the user's entry: text, or a link to a file's text, a folder or nothing;
    #  a system-wide entry of that name that starts the program; on; off refused)
    cases = [
        ("none of the user's", "tamberlyn.desktop", None, True, True, False),
        ("a link that leads nowhere", "tamberlyn.desktop", ("link", None), True, True, False),
        ("a link to a folder", "tamberlyn.desktop", ("link", "(folder)"), True, True, False),
        ("a link to a launcher whose program moved", "tamberlyn.desktop", ("link", stale), True, True, False),
        ("a link that leads nowhere, under another name", "dictation.desktop", ("link", None), True, True, False),
        ("a link to a launcher", "tamberlyn.desktop", ("link", launcher), True, True, False),
        ("its TryExec missing", "tamberlyn.desktop", app + "Exec=tamberlyn\nTryExec=not-installed\n", True, True,
         False),
        ("its program missing", "tamberlyn.desktop", app + "Exec=not-installed\n", True, True, False),
        ("hidden, but its TryExec missing", "tamberlyn.desktop",
         app + "Exec=tamberlyn\nHidden=true\nTryExec=not-installed\n", True, True, False),
        ("not a key file", "tamberlyn.desktop", app + "Exec=tamberlyn\nplain words\n", True, True, False),
        ("hidden", "tamberlyn.desktop", app + "Exec=tamberlyn\nHidden=true\n", True, False, False),
        ("another program", "tamberlyn.desktop", app + "Exec=other-program\n", True, False, False),
        ("running it through env", "tamberlyn.desktop", through_env, False, True, False),
        ("running it through env, over the system-wide one", "tamberlyn.desktop", through_env, True, True, False),
        ("running it through env, under another name", "dictation.desktop", through_env, False, True, True),
        ("its TryExec missing, under another name", "dictation.desktop", unloadable, True, True, True),
        ("not a key file, under another name", "dictation.desktop", app + "Exec=tamberlyn\nplain words\n", True,
         True, True),
    ]
    folders = []  # (case folder, the user's entry, what a link there leads to)
    for index, (_, name, user_entry, system_entry, *_) in enumerate(cases):
        case = tmp_path / f"case{index}"
        user, system = case / "xdg" / "autostart", case / "etc-xdg" / "autostart"
        user.mkdir(parents=True)
        system.mkdir(parents=True)
        if system_entry:
            (system / name).write_text(app + "Exec=tamberlyn\n")
        target = None
        if isinstance(user_entry, str):
            (user / name).write_text(user_entry)
        elif user_entry is not None:
            target = case / "applications" / name
            target.parent.mkdir()
            if user_entry[1] == "(folder)":
                target.mkdir()
            elif user_entry[1] is not None:
                target.write_text(user_entry[1])
            (user / name).symlink_to(target)
        folders.append((case, user / name, target))

    def sessions(run):
        started = glib_session(desktop, "sessions", json.dumps([
            [str(case / "xdg" / "autostart"), [str(case / "etc-xdg" / "autostart")], str(case / f"ran-{run}")]
            for case, _, _ in folders]))
        return [any(os.path.basename(program) == "tamberlyn" for program in programs) for programs in started]

    session_starts_it = sessions("before")
    targets_before = [target and link_target_state(target) for _, _, target in folders]
    answers = []
    for (what, *_, refused), (case, entry, _) in zip(cases, folders):
        env = dict(desktop, XDG_CONFIG_DIRS=str(case / "etc-xdg"))
        (case / "config").mkdir()
        with Harness(case / "config", xdg_config_home=case / "xdg", env=env) as h:
            before = h.call("get_autostart")
            assert before["ok"] is True, before
            answers.append(before["value"])
            reply = h.call("set_autostart", {"enabled": False})
            if refused:
                assert reply["ok"] is False, (what, reply)
                assert reply["error"].startswith(f"Failed to disable autostart: {entry} "), (what, reply)
            else:
                assert reply["ok"] is True, (what, reply)
            assert h.call("get_autostart")["value"] is (before["value"] and refused), what
        assert h.exit_code == 0

    assert [(what, on) for (what, *_), on in zip(cases, answers)] == \
        [(what, on) for (what, *_), on in zip(cases, session_starts_it)]
    assert answers == [on for *_, on, _ in cases]
    # Off: the session starts nothing of the program unless off was refused; the links were
    # replaced, not written through; a refusal left the user's file as it was.
    assert sessions("after") == [on and refused for *_, on, refused in cases]
    for (what, _, user_entry, _, on, refused), (_, entry, target), target_before in zip(cases, folders,
                                                                                         targets_before):
        if target is not None:
            assert link_target_state(target) == target_before, what
            assert not entry.is_symlink(), what
        elif not on or refused:
            assert entry.read_text() == user_entry, what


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
