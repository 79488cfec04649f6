#!/usr/bin/env python3
"""End-to-end benchmarks of the desktop program on a test desktop (the end-to-end tests' set-up:
Xvfb, openbox, a D-Bus session, a PulseAudio virtual microphone, a target application). Prints
one table; not part of the tests.

- Stop-to-text: from the second hotkey press (XTest, the moment the X server has it) to the text
  in the target's field, against the wall time of whisper.cpp's own command-line tool
  (whisper-cli, built here from the same whisper.cpp sources with the same ggml options) on the
  same 16 kHz audio with the same greedy parameters, both on the CPU, both with the fixed model of
  ../shared/tools/fixed-model.py. Measured alternately, round by round; the ratio is the median
  of the rounds' ratios, so load that drifts during the run touches both sides of each. Of the
  paste path's fixed 435 ms of waits only 20 + 15 ms come before the keystrokes; the 400 ms wait
  follows them (it holds back the clipboard restore), so the text is in the field before it
  begins. The ratio subtracts the 35 ms that lie in the measured span; the table also shows the
  time to the end of the delivery (perf.log's inject step done) less all 435 ms. Target: at most
  1.10.
- Stop-to-text with a hung clipboard owner: the same dictation with restoreClipboard on while
  another program holds the clipboard and never answers a request for it
  (tests/x11/hung_clipboard_owner.py). Target: under 3 s.
- Start-up: from launch to the pill window mapped and app.log's "Registered hotkey" line (the
  setup hook writes it just before it builds the tray and reports "Tamberlyn ready.", which only
  the pages see), without a model to preload. Target: under 1 s. The pill's page showing its
  record button (read through AT-SPI) is reported too.
- Idle: CPU time of the program and every process under it (WebKitWebProcess,
  WebKitNetworkProcess and their sandbox helpers) over an idle stretch, as a share of one core;
  target under 1 %. Memory of each of those processes from /proc/<pid>/smaps_rollup: resident
  (Rss), proportional (Pss: each shared page divided among the processes that map it) and private
  (Private_Clean + Private_Dirty). The figure to report is the sum of Pss: a sum of resident sizes
  counts the shared libraries (GTK, WebKit, ...) once per process.
- The web UI bundle: each ui/dist file raw and compressed with brotli (quality 11, as embedded).

    python3 bench/end_to_end_bench.py [--build build] [--rounds 7] [--idle-seconds 30]
"""
import argparse
import collections
import contextlib
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time
import wave

from proc_memory import kib_fields

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "integration"))

WHISPER_SOURCES = ROOT / "deps" / "node_modules" / "nodejs-whisper" / "cpp" / "whisper.cpp"
CLI_BUILD = ROOT / "build-bench-whisper-cli"
SENTENCE = "And so my fellow Americans, ask not what your country can do for you."
PASTE_WAITS = 0.435
WAITS_BEFORE_KEYSTROKES = 0.035
RECORD_SECONDS = 3.0
# Control_L, Shift_L and space on the test desktop's keyboard: the default hotkey.
HOTKEY_KEYS = (37, 50, 65)


def build_whisper_cli(build_type):
    """whisper.cpp's command-line example, with the ggml options the program's build forces."""
    cli = CLI_BUILD / "bin" / "whisper-cli"
    for step in (["cmake", "-S", str(WHISPER_SOURCES), "-B", str(CLI_BUILD), f"-DCMAKE_BUILD_TYPE={build_type}",
                  "-DWHISPER_BUILD_EXAMPLES=ON", "-DWHISPER_BUILD_TESTS=OFF", "-DWHISPER_BUILD_SERVER=OFF",
                  "-DBUILD_SHARED_LIBS=OFF", "-DGGML_NATIVE=OFF", "-DGGML_OPENMP=OFF", "-DGGML_VULKAN=OFF",
                  "-DWHISPER_SDL2=OFF"],
                 ["cmake", "--build", str(CLI_BUILD), "--target", "whisper-cli", f"-j{min(os.cpu_count(), 4)}"]):
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode:
            sys.exit(f"{' '.join(step)} failed:\n{done.stdout[-4000:]}{done.stderr[-4000:]}")
    return cli


def write_wav(path, pcm):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(16000)
        out.writeframes(pcm)


def run_whisper_cli(cli, model, wav):
    """Wall time of one whisper-cli run, with the program's greedy parameters: one candidate, no
    beam, no timestamps, no earlier text as context, English; threads at whisper.cpp's default,
    as in the program."""
    start = time.monotonic()
    out = subprocess.run([str(cli), "-m", str(model), "-f", str(wav), "-l", "en", "-bs", "1", "-bo", "1", "-nt",
                          "-mc", "0", "-ng"], capture_output=True, text=True, check=True)
    wall = time.monotonic() - start
    assert SENTENCE in out.stdout, out.stdout
    load = float(re.search(r"load time =\s*([\d.]+) ms", out.stderr).group(1)) / 1000
    return wall, load


def processes_under(pid):
    """The process and all of its descendants."""
    parents = collections.defaultdict(list)
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            parents[int(fields[1])].append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(parents.get(current, []))
    return found


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime + stime
    return total / os.sysconf("SC_CLK_TCK")


def memory_of(pid):
    """The process's name and its resident, proportional and private memory in KiB; None when it
    is gone or its memory map cannot be read."""
    try:
        name = re.search(r"^Name:\s*(.*)$", pathlib.Path(f"/proc/{pid}/status").read_text(), re.M).group(1)
    except (OSError, AttributeError):
        return None
    field = kib_fields(pid, "smaps_rollup")
    if not field:
        return None
    private = field.get("Private_Clean", 0) + field.get("Private_Dirty", 0)
    return name, collections.Counter(rss=field.get("Rss", 0), pss=field.get("Pss", 0), private=private)


def wait_for_inject_line(app, count):
    """The moment perf.log holds its `count`-th inject line, looked for every 2 ms."""
    deadline = time.monotonic() + 60
    while sum(line.startswith("[perf] inject") for line in app.perf()) < count:
        if time.monotonic() > deadline:
            raise TimeoutError("no inject line in perf.log")
        time.sleep(0.002)
    return time.monotonic()


def dictate_once(desk, app, target, expected):
    """One dictation by hotkey; the seconds from the second press to `expected` in the target's field."""
    from e2e_desktop import speech

    desk.press_keys(*HOTKEY_KEYS)
    app.wait_for_state("recording")
    desk.mic.play(speech(RECORD_SECONDS))
    time.sleep(RECORD_SECONDS)
    pressed = desk.press_keys(*HOTKEY_KEYS)
    target.wait_for_text(expected, timeout=120)
    return pressed, time.monotonic() - pressed


@contextlib.contextmanager
def dictating_app(desk, work, name, **settings):
    """The program with the fixed model installed and `settings` written, started and ready, and
    a target window focused for it to paste into; yields (app, target, model file)."""
    from e2e_desktop import Tamberlyn, write_settings
    from test_pipeline import install_model

    config = work / name / "config"
    config.mkdir(parents=True)
    model = install_model(config, sentence=SENTENCE)
    if settings:
        write_settings(config, **settings)
    app = Tamberlyn(desk, config)
    target = None
    try:
        app.wait_until_ready()
        target = desk.open_target("Bench target")
        time.sleep(0.5)
        yield app, target, model
    finally:
        if target:
            target.close()
        app.stop()


def settle(app):
    """Back to idle, and a moment before the next round."""
    app.wait_for_state("idle")
    time.sleep(0.5)


def stop_to_text(desk, work, cli, rounds):
    from e2e_desktop import speech

    wav = work / "speech.wav"
    write_wav(wav, speech(RECORD_SECONDS))
    rows = collections.defaultdict(list)
    with dictating_app(desk, work, "dictation") as (app, target, model):
        for index in range(rounds):
            wall, load = run_whisper_cli(cli, model, wav)
            rows["cli"].append(wall)
            rows["cli_load"].append(load)

            pressed, landed = dictate_once(desk, app, target, SENTENCE * (index + 1))
            rows["app"].append(landed)
            # The end of the delivery: the inject step's perf line, which follows the 400 ms wait.
            rows["app_delivered"].append(wait_for_inject_line(app, index + 1) - pressed)
            transcribe = [line for line in app.perf() if line.startswith("[perf] transcribe")][-1]
            rows["app_transcribe"].append(int(re.search(r"(\d+)ms$", transcribe).group(1)) / 1000)
            settle(app)
    return rows


def stop_to_text_hung_clipboard(desk, work, rounds):
    """Stop-to-text with restoreClipboard on while the clipboard's owner is hung: the read of the
    earlier text waits for an answer that never comes."""
    landed = []
    with dictating_app(desk, work, "hung-clipboard", restoreClipboard=True) as (app, target, _):
        for index in range(rounds):
            desk.hang_clipboard()
            landed.append(dictate_once(desk, app, target, SENTENCE * (index + 1))[1])
            settle(app)
    return landed


def start_up(desk, work, rounds):
    from e2e_desktop import Tamberlyn

    rows = collections.defaultdict(list)
    for index in range(rounds):
        config = work / f"start-{index}" / "config"
        config.mkdir(parents=True)
        app = Tamberlyn(desk, config)
        try:
            mapped = logged = None
            log = config / "app.log"
            while mapped is None or logged is None:
                now = time.monotonic()
                if now - app.started > 60:
                    raise TimeoutError("the program did not start within 60 s")
                if logged is None and log.exists() and "Registered hotkey" in log.read_text():
                    logged = now
                if mapped is None and app.windows(200, 48):
                    mapped = time.monotonic()
            rows["mapped"].append(mapped - app.started)
            rows["ready"].append(max(mapped, logged) - app.started)
            app.wait_for_state("idle")
            rows["page"].append(time.monotonic() - app.started)
        finally:
            app.stop()
    return rows


def idle(desk, work, seconds):
    from e2e_desktop import Tamberlyn
    from test_pipeline import install_model

    config = work / "idle" / "config"
    config.mkdir(parents=True)
    install_model(config, sentence=SENTENCE)  # a preloaded model, as in everyday use
    app = Tamberlyn(desk, config)
    try:
        app.wait_until_ready()
        time.sleep(3)
        pids = processes_under(app.proc.pid)
        before, start = cpu_seconds(pids), time.monotonic()
        time.sleep(seconds)
        pids_after = processes_under(app.proc.pid)
        used, elapsed = cpu_seconds(pids) - before, time.monotonic() - start
        memory = collections.defaultdict(collections.Counter)
        for pid in pids_after:
            found = memory_of(pid)
            if found:
                memory[found[0]] += found[1]
        return used / elapsed, memory, len(pids_after)
    finally:
        app.stop()


def ui_bundle():
    dist = ROOT / "ui" / "dist"
    files = []
    for path in sorted(p for p in dist.rglob("*") if p.is_file()):
        compressed = subprocess.run(["brotli", "-c", "-q", "11", "-w", "22", str(path)], capture_output=True, check=True).stdout
        files.append((str(path.relative_to(dist)), path.stat().st_size, len(compressed)))
    return files


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("TAMBERLYN_BUILD_DIR", str(ROOT / "build")))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--idle-seconds", type=float, default=30)
    args = parser.parse_args()
    os.environ["TAMBERLYN_BUILD_DIR"] = str(pathlib.Path(args.build).resolve())
    from e2e_desktop import PROGRAM, Desk

    if not PROGRAM.exists():
        sys.exit(f"{PROGRAM} is missing: build with -DTAMBERLYN_DESKTOP=ON")
    cache = (pathlib.Path(args.build) / "CMakeCache.txt").read_text()
    build_type = re.search(r"^CMAKE_BUILD_TYPE:STRING=(.*)$", cache, re.M).group(1) or "Release"
    print(f"building whisper-cli ({build_type}) in {CLI_BUILD} ...", file=sys.stderr)
    cli = build_whisper_cli(build_type)

    with tempfile.TemporaryDirectory(prefix="tamberlyn-e2e-bench-") as folder:
        work = pathlib.Path(folder)
        with Desk(work) as desk:
            print("stop-to-text ...", file=sys.stderr)
            dictation = stop_to_text(desk, work, cli, args.rounds)
            print("stop-to-text with a hung clipboard owner ...", file=sys.stderr)
            hung = stop_to_text_hung_clipboard(desk, work, args.rounds)
            print("start-up ...", file=sys.stderr)
            starts = start_up(desk, work, args.rounds)
            print(f"idle for {args.idle_seconds:.0f} s ...", file=sys.stderr)
            idle_share, memory, process_count = idle(desk, work, args.idle_seconds)
    bundle = ui_bundle()

    median = statistics.median
    app_net = median(dictation["app"]) - WAITS_BEFORE_KEYSTROKES
    delivered_net = median(dictation["app_delivered"]) - PASTE_WAITS
    cli_wall = median(dictation["cli"])
    cli_inference = median(w - l for w, l in zip(dictation["cli"], dictation["cli_load"]))
    cpu_model = re.search(r"^model name\s*:\s*(.*)$", pathlib.Path("/proc/cpuinfo").read_text(), re.M).group(1)

    print(f"Machine: {cpu_model}, {os.cpu_count()} logical CPUs (nproc {len(os.sched_getaffinity(0))}), "
          f"load average {os.getloadavg()[0]:.1f} at the end; build {build_type}; "
          f"{args.rounds} rounds each, medians.")
    print()
    print("| measure | value | target |")
    print("|---|---|---|")
    print(f"| stop-to-text: second hotkey press to the text in the target ({RECORD_SECONDS:.0f} s recording, CPU) "
          f"| {ms(median(dictation['app']))} (best {ms(min(dictation['app']))}) | |")
    print(f"| the same without the 35 ms of waits before the keystrokes | {ms(app_net)} | |")
    print(f"| second press to the end of the delivery (inject logged), without all 435 ms of waits "
          f"| {ms(delivered_net)} | |")
    print(f"| whisper-cli on the same audio, same greedy parameters, wall time "
          f"| {ms(cli_wall)} (best {ms(min(dictation['cli']))}; its model load {ms(median(dictation['cli_load']))}) | |")
    paired = median((a - WAITS_BEFORE_KEYSTROKES) / c for a, c in zip(dictation["app"], dictation["cli"]))
    best = (min(dictation["app"]) - WAITS_BEFORE_KEYSTROKES) / min(dictation["cli"])
    print(f"| **stop-to-text ratio** (without the waits / whisper-cli wall time), median of the rounds' ratios "
          f"| **{paired:.2f}** (of the medians {app_net / cli_wall:.2f}, of the bests {best:.2f}) | at most 1.10 |")
    print(f"| the same against whisper-cli without its model load (the program's model is preloaded) "
          f"| {app_net / cli_inference:.2f} | |")
    print(f"| end of the delivery without its 435 ms of waits / whisper-cli wall time | {delivered_net / cli_wall:.2f} | |")
    print(f"| the program's transcribe step (perf.log) | {ms(median(dictation['app_transcribe']))} | |")
    print(f"| **stop-to-text with a hung clipboard owner** (restore on, the earlier text never answered) "
          f"| **{ms(median(hung))}** (worst {ms(max(hung))}) | under 3 s |")
    print(f"| **start-up**: launch to pill mapped and \"Registered hotkey\" logged, no model "
          f"| **{ms(median(starts['ready']))}** (best {ms(min(starts['ready']))}; pill mapped {ms(median(starts['mapped']))}) "
          f"| under 1 s |")
    print(f"| start-up to the pill's page showing its record button | {ms(median(starts['page']))} | |")
    print(f"| **idle CPU** over {args.idle_seconds:.0f} s, program and its {process_count - 1} child processes "
          f"| **{idle_share * 100:.2f} % of one core** | under 1 % |")
    def mib(kib):
        return f"{kib / 1024:.0f} MiB"

    for name, use in sorted(memory.items(), key=lambda item: -item[1]["pss"]):
        print(f"| memory: {name} | PSS {mib(use['pss'])} (resident {mib(use['rss'])}, private {mib(use['private'])}) | |")
    total = sum(memory.values(), collections.Counter())
    print(f"| **memory (PSS)**, program and its web processes | **{mib(total['pss'])}** "
          f"(resident summed {mib(total['rss'])}, private {mib(total['private'])}) | reported |")
    for name, raw, compressed in bundle:
        print(f"| UI bundle: {name} | {raw / 1024:.1f} KiB, brotli {compressed / 1024:.1f} KiB | |")
    print(f"| UI bundle, all files | {sum(r for _, r, _ in bundle) / 1024:.1f} KiB, "
          f"brotli {sum(c for _, _, c in bundle) / 1024:.1f} KiB | reported |")


if __name__ == "__main__":
    main()
