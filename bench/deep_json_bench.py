#!/usr/bin/env python3
"""Deep JSON benchmark: what a hostile line costs the harness before it is refused.

Starts tamberlyn-harness in a temporary configuration folder, sends one line of ten million "["
and waits for its complaint, then reports the peak resident memory (VmHWM) before and after and
the time the refusal took. The target is a peak that grows by no more than the buffer that
holds the line as it is read (up to twice its length).

    /usr/bin/python3 bench/deep_json_bench.py [--build build] [--megabytes 10]

TAMBERLYN_HARNESS names another harness executable, for a comparison with an older build.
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--megabytes", type=int, default=10)
    options = parser.parse_args()

    os.environ["TAMBERLYN_BUILD_DIR"] = str(pathlib.Path(options.build).resolve())
    from harness import Harness  # reads the build folder when imported

    with tempfile.TemporaryDirectory() as config, Harness(config) as h:
        h.wait_event("app-status")
        pid = h.pid
        before = kib_fields(pid).get("VmHWM", 0)
        started = time.monotonic()
        h.send_raw("[" * (options.megabytes * 1_000_000))
        h.wait_for(lambda line: list(line) == ["error"], what="the complaint", timeout=600)
        elapsed = time.monotonic() - started
        after = kib_fields(pid).get("VmHWM", 0)
    print(f"| line of {options.megabytes} MB of '[' | peak before | peak after | growth | refused in |")
    print("|---|---|---|---|---|")
    print(f"| harness | {before / 1024:.1f} MiB | {after / 1024:.1f} MiB | {(after - before) / 1024:.1f} MiB "
          f"| {elapsed * 1000:.0f} ms |")


if __name__ == "__main__":
    main()
