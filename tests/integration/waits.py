"""Limits for the waits of the integration tests' helpers that have none of their own, so that a
child process that hangs fails the test with what it waited for instead of holding the run."""
import threading


def read_line(stream, timeout, what):
    """The next line of a pipe from a child process (text or bytes, as the stream gives it).

    Raises AssertionError naming `what` when no whole line came within `timeout` seconds. The
    read goes on in a thread left behind, which ends when the child's output closes.
    """
    line = []
    reader = threading.Thread(target=lambda: line.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    if not line:
        raise AssertionError(f"no line from {what} within {timeout} s")
    return line[0]
