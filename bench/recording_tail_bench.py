"""How much of a recording's end is lost at the stop: recordings of 1.0 s to 1.15 s in 13 ms steps
from the tests' virtual microphone (a private PulseAudio server whose pipe source is read all the
time, as a real microphone is), each compared with its measured duration. The capture delivers
audio in blocks and closing it drops the block being filled, so the shortfall follows the stop's
phase in the block: the table shows the spread over the phases.

    TAMBERLYN_BUILD_DIR=build /usr/bin/python3 bench/recording_tail_bench.py [--rounds N]
"""
import argparse
import pathlib
import statistics
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "integration"))

from harness import Harness  # noqa: E402
from pulse_mic import PulseMic  # noqa: E402
from test_pipeline import NO_GPU, recording_shortfalls  # noqa: E402

LENGTHS = [1.0 + 0.013 * step for step in range(12)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    rows = []
    with tempfile.TemporaryDirectory(prefix="tamberlyn-tail-") as folder:
        folder = pathlib.Path(folder)
        with PulseMic(folder / "pulse", chunk_seconds=0.005) as mic:
            for round_number in range(args.rounds):
                config_dir = folder / f"config-{round_number}"
                config_dir.mkdir()
                with Harness(config_dir, env={**mic.env, **NO_GPU}) as h:
                    rows.append(recording_shortfalls(h, config_dir, LENGTHS))
    print("length (s)  shortfall per round (ms)")
    for index, length in enumerate(LENGTHS):
        print(f"{length:9.3f}   " + "  ".join(f"{row[index] * 1000:6.1f}" for row in rows))
    every = [value * 1000 for row in rows for value in row]
    print(f"shortfall over {len(every)} stops: min {min(every):.1f} ms, median {statistics.median(every):.1f} ms, "
          f"max {max(every):.1f} ms")


if __name__ == "__main__":
    main()
