#!/usr/bin/env python3
"""Memory the core holds over a day's dictations: tamberlyn-harness records from the integration
tests' PulseAudio virtual microphone (speech, 1 to 5.5 s, a different length each time, as people
dictate), transcribes it and copies the text, again and
again: on the CPU with every Vulkan device hidden, or with --gpu lavapipe on mesa's software Vulkan
device, named for ggml through GGML_VK_VISIBLE_DEVICES. The model is whisper.cpp's test model for tiny.en (the real tiny model's layers and
compute buffers; it hears nothing) or, with --model fixed, the small model of
../shared/tools/fixed-model.py. After each dictation has
ended (its final status, then a short pause for the worker thread to finish), the harness's
resident size (VmRSS) and proportional size (Pss) are read from /proc. Prints one line per
dictation and the growth after the warm-up; not part of the tests.

Target: after the first 5 dictations, the resident size stays within 30 MiB of its value then over
the next 25.

    python3 bench/dictation_memory_bench.py [--build build] [--model test|fixed] [--gpu none|lavapipe] [--dictations 30] [--warm-up 5]
"""
import argparse
import os
import pathlib
import sys
import tempfile
import time

from proc_memory import kib_fields

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "integration"))

TARGET_MIB = 30


def record_seconds(round_number):
    return 1.0 + (round_number * 7 % 10) * 0.5
# The worker reports the result and then tidies up; memory is read once it has.
SETTLE_SECONDS = 0.5


def memory_kib(pid):
    """(VmRSS, Pss) of the process in KiB."""
    return kib_fields(pid)["VmRSS"], kib_fields(pid, "smaps_rollup")["Pss"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--model", choices=["test", "fixed"], default="test")
    parser.add_argument("--gpu", choices=["none", "lavapipe"], default="none")
    parser.add_argument("--dictations", type=int, default=30)
    parser.add_argument("--warm-up", type=int, default=5)
    options = parser.parse_args()
    os.environ["TAMBERLYN_BUILD_DIR"] = str(pathlib.Path(options.build).resolve())

    # The test helpers read the build folder when they are imported.
    from harness import Harness
    from pulse_mic import PulseMic, read_wav_16k_mono
    from test_pipeline import JFK, LAVAPIPE_ONLY, NO_GPU, TEST_MODEL, dictate, install_model

    gpu = LAVAPIPE_ONLY if options.gpu == "lavapipe" else NO_GPU
    speech = read_wav_16k_mono(JFK)
    with tempfile.TemporaryDirectory(prefix="tamberlyn-memory-bench-") as folder:
        folder = pathlib.Path(folder)
        config_dir = folder / "config"
        config_dir.mkdir()
        if options.model == "fixed":
            install_model(config_dir, sentence="Hello world.")
        else:
            install_model(config_dir, source=TEST_MODEL)
        # The copy path: nothing to paste into, and no clipboard waits in the way.
        (config_dir / "settings.json").write_text(
            '{"model":"tiny.en","language":"en","hotkey":"CommandOrControl+Shift+Space",'
            '"showNotification":true,"outputMode":"clipboardOnly","restoreClipboard":false}')
        with PulseMic(folder / "pulse") as mic, Harness(config_dir, env={**mic.env, **gpu}) as h:
            pid = h.pid
            h.wait_event("app-status")
            print(f"after start-up: VmRSS {memory_kib(pid)[0] / 1024:.1f} MiB, Pss {memory_kib(pid)[1] / 1024:.1f} MiB")
            readings = []
            for round_number in range(1, options.dictations + 1):
                seconds = record_seconds(round_number)
                mark, _ = dictate(h, mic, seconds, speech[: int(16000 * seconds) * 2])
                result = h.wait_event("transcription-result", timeout=120, start=mark)
                h.wait_event("app-status", start=h.lines.index(result))
                time.sleep(SETTLE_SECONDS)
                rss, pss = memory_kib(pid)
                readings.append((rss, pss))
                print(f"dictation {round_number:3d}: VmRSS {rss / 1024:7.1f} MiB   Pss {pss / 1024:7.1f} MiB  "
                      f"({seconds:.1f} s recorded, {result['payload']['duration'] * 1000:.0f} ms transcribing)")
            assert h.close() == 0

    if len(readings) <= options.warm_up:
        return
    base_rss, base_pss = readings[options.warm_up - 1]
    growth_rss = (max(rss for rss, _ in readings[options.warm_up:]) - base_rss) / 1024
    growth_pss = (max(pss for _, pss in readings[options.warm_up:]) - base_pss) / 1024
    later = len(readings) - options.warm_up
    verdict = "within" if growth_rss <= TARGET_MIB else "OVER"
    print(f"growth over the {later} dictations after the first {options.warm_up}: VmRSS {growth_rss:+.1f} MiB, "
          f"Pss {growth_pss:+.1f} MiB ({verdict} the {TARGET_MIB} MiB target)")
    print(f"first to last: VmRSS {readings[0][0] / 1024:.1f} -> {readings[-1][0] / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
