"""How long the start_recording command holds the main thread: the time from the command to its
reply, over repeated start and stop pairs, through the harness and the tests' virtual microphone
(a private PulseAudio server). Starting asks the sound server about its sources, then waits for the
capture thread to open and start the stream, so that a recording is only reported started once the
microphone delivers.

    TAMBERLYN_BUILD_DIR=build /usr/bin/python3 bench/recording_start_bench.py [--rounds N]
"""
import argparse
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "integration"))

from harness import Harness  # noqa: E402
from pulse_mic import PulseMic  # noqa: E402
from test_pipeline import NO_GPU  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=40)
    args = parser.parse_args()
    replies = []
    with tempfile.TemporaryDirectory(prefix="tamberlyn-start-") as folder:
        folder = pathlib.Path(folder)
        config_dir = folder / "config"
        config_dir.mkdir()
        with PulseMic(folder / "pulse") as mic, Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
            h.wait_event("app-status")
            for _ in range(args.rounds):
                began = time.perf_counter()
                reply = h.call("start_recording")
                replies.append((time.perf_counter() - began) * 1000)
                assert reply["ok"], reply
                time.sleep(0.05)
                assert h.call("stop_recording")["ok"]
    print(f"start_recording reply over {len(replies)} starts: min {min(replies):.2f} ms, "
          f"median {statistics.median(replies):.2f} ms, max {max(replies):.2f} ms")


if __name__ == "__main__":
    main()
