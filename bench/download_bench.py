#!/usr/bin/env python3
"""Model download benchmark: the harness's download against the curl command line.

Serves a 512 MiB file (made in a temporary folder for the run) from a loopback HTTPS server,
downloads it with `download_model` through tamberlyn-harness and with `curl` from the same server
in the same run, alternately, and samples the harness's resident memory (VmRSS) while it
downloads. Prints a table; the targets are a throughput of at least 90 % of curl's and a
resident-memory growth below 16 MiB.

    python3 bench/download_bench.py [--build build] [--size-mib 512] [--rounds 5]
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from proc_memory import kib_fields

ROOT = pathlib.Path(__file__).resolve().parents[1]
SERVER_SCRIPT = ROOT / "tests" / "integration" / "https_server.py"

MODEL = "tiny.en"
MODEL_PATH = "/whisper.cpp/resolve/main/ggml-tiny.en.bin"


def make_body(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for _ in range(size >> 20):
            out.write(block)


class Server:
    """The loopback HTTPS server in a process of its own, so that this script's work (reading the
    harness's progress lines) never competes with it for the interpreter."""

    def __init__(self, workdir, body):
        self.proc = subprocess.Popen([sys.executable, str(SERVER_SCRIPT), str(workdir)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        hello = json.loads(self.proc.stdout.readline())
        self.base, self.ca_file = hello["base"], hello["ca_file"]
        route = {"kind": "file", "path": str(body)}
        self.proc.stdin.write(f"route {MODEL_PATH} {json.dumps(route)}\n")
        self.proc.stdout.readline()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def harness_download(harness, server, config_dir):
    """Seconds for one download through the harness, and its peak VmRSS growth in KiB."""
    env = dict(os.environ, TAMBERLYN_CONFIG_DIR=str(config_dir), TAMBERLYN_MODEL_BASE_URL=server.base,
               TAMBERLYN_CA_FILE=server.ca_file, NO_PROXY="127.0.0.1")
    # The protocol output (one line per received chunk) goes to a file, so that reading it costs
    # the harness nothing; the replies are found by looking at the file's end.
    output_path = config_dir / "harness-output.jsonl"
    with open(output_path, "wb") as output:
        proc = subprocess.Popen([str(harness)], stdin=subprocess.PIPE, stdout=output,
                                stderr=subprocess.DEVNULL, env=env)

    def reply_to(request_id):
        prefix = b'{"id":%d,' % request_id
        while True:
            with open(output_path, "rb") as output:
                output.seek(max(0, output_path.stat().st_size - 4096))
                for line in output.read().split(b"\n"):
                    if line.startswith(prefix):
                        return json.loads(line)
            if proc.poll() is not None:
                raise RuntimeError("the harness ended without replying")
            time.sleep(0.005)

    def send(message):
        proc.stdin.write((json.dumps(message) + "\n").encode())
        proc.stdin.flush()

    # A first command shows that start-up is over; memory is measured from there.
    send({"id": 1, "cmd": "get_models", "args": {}})
    reply_to(1)
    baseline = kib_fields(proc.pid).get("VmRSS")
    peak = baseline
    done = threading.Event()

    def sample():
        nonlocal peak
        while not done.is_set():
            rss = kib_fields(proc.pid).get("VmRSS")
            if rss is not None:
                peak = max(peak, rss)
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    started = time.perf_counter()
    send({"id": 2, "cmd": "download_model", "args": {"modelName": MODEL}})
    reply = reply_to(2)
    elapsed = time.perf_counter() - started
    done.set()
    sampler.join()
    proc.stdin.close()
    proc.wait(timeout=60)
    if not reply.get("ok"):
        raise RuntimeError(f"download failed: {reply}")
    if output_path.read_bytes().count(b'"model-download-progress"') < 2:
        raise RuntimeError("the harness sent no progress events")
    return elapsed, peak - baseline


def curl_download(server, target):
    started = time.perf_counter()
    subprocess.run(["curl", "-sS", "--fail", "--noproxy", "127.0.0.1", "--cacert", server.ca_file, "-o", str(target),
                    server.base + MODEL_PATH], check=True)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.environ.get("TAMBERLYN_BUILD_DIR", ROOT / "build"))
    parser.add_argument("--size-mib", type=int, default=512)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    harness = pathlib.Path(args.build) / "src" / "tamberlyn-harness"
    if not harness.exists():
        sys.exit(f"no harness at {harness}; build first")
    size = args.size_mib << 20

    with tempfile.TemporaryDirectory(prefix="tamberlyn-download-bench-") as folder:
        folder = pathlib.Path(folder)
        body = folder / "model.bin"
        make_body(body, size)
        ours, theirs, growth = [], [], []
        server = Server(folder, body)
        try:
            for round_number in range(args.rounds):
                config_dir = folder / f"config-{round_number}"
                config_dir.mkdir()
                seconds, rss_growth = harness_download(harness, server, config_dir)
                downloaded = config_dir / "models" / "ggml-tiny.en.bin"
                if downloaded.stat().st_size != size:
                    sys.exit("the harness's file has the wrong size")
                downloaded.unlink()
                ours.append(seconds)
                growth.append(rss_growth)
                target = folder / "curl.bin"
                theirs.append(curl_download(server, target))
                target.unlink()
        finally:
            server.stop()

    mib = size / (1 << 20)
    ours_rate, curl_rate = mib / min(ours), mib / min(theirs)
    ratio = ours_rate / curl_rate
    median_ratio = statistics.median(theirs) / statistics.median(ours)
    worst_growth = max(growth) / 1024
    print(f"download of {mib:.0f} MiB from a loopback HTTPS server, {args.rounds} rounds, load {os.getloadavg()[0]:.1f}")
    print(f"{'':30}{'best':>9}{'median':>9}  target")
    print(f"{'tamberlyn-harness MiB/s':30}{ours_rate:9.1f}{mib / statistics.median(ours):9.1f}")
    print(f"{'curl command line MiB/s':30}{curl_rate:9.1f}{mib / statistics.median(theirs):9.1f}")
    print(f"{'throughput vs curl':30}{ratio * 100:8.1f}%{median_ratio * 100:8.1f}%  >= 90%  "
          f"{'ok' if ratio >= 0.9 else 'MISSED'}")
    print(f"{'harness VmRSS growth MiB (max)':30}{worst_growth:9.1f}{'':9}  < 16    "
          f"{'ok' if worst_growth < 16 else 'MISSED'}")
    return 0 if ratio >= 0.9 and worst_growth < 16 else 1


if __name__ == "__main__":
    sys.exit(main())
