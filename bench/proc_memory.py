"""Memory figures of a running process, read from /proc, for the benchmarks."""
import pathlib
import re


def kib_fields(pid, name="status"):
    """The "<Field>: <n> kB" lines of /proc/<pid>/<name> (status or smaps_rollup) as {field: KiB};
    empty once the process is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/{name}").read_text()
    except OSError:
        return {}
    return {key: int(value) for key, value in re.findall(r"^(\w+):\s*(\d+) kB", text, re.M)}
