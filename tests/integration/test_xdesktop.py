"""The test desktop's own helpers, where the X server's behaviour could mislead a test."""
import subprocess
import sys
import time

from conftest import ROOT
from waits import read_line
from xdesktop import XDesktop

TARGET = ROOT / "tests" / "x11" / "target_window.py"
CHURN = ROOT / "tests" / "x11" / "window_churn.py"


def test_a_window_search_still_finds_a_steady_window_while_other_windows_come_and_go():
    # A window destroyed while the search walks the window tree must not make the windows that
    # stay look gone.
    with XDesktop() as desk:
        target = subprocess.Popen([sys.executable, str(TARGET), "steady"], env=desk.env, stdout=subprocess.PIPE,
                                  text=True)
        churn = subprocess.Popen([sys.executable, str(CHURN)], env=desk.env, stdout=subprocess.PIPE, text=True)
        try:
            line = read_line(target.stdout, 20, "the steady window")
            assert line.startswith("window "), line
            steady = line.split()[1]
            assert read_line(churn.stdout, 20, "the window churn") == "ready\n"
            deadline = time.time() + 3
            while time.time() < deadline:
                assert desk.search_windows("--onlyvisible", "--name", "^steady$") == [steady]
        finally:
            for proc in (churn, target):
                proc.terminate()
                proc.wait(5)
