"""Shared fixtures for the integration tests: where the build is and a fresh configuration folder."""
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TAMBERLYN_BUILD_DIR", ROOT / "build"))
SHARED = ROOT.parent / "shared"


def pytest_configure(config):
    config.addinivalue_line("markers", "needs_shared(path): the test reads this file from the shared fixtures")


def pytest_runtest_setup(item):
    # Without the shared fixtures a developer's run skips the tests that read them; a CI run
    # (CI=true) fails them, so a missing fixture folder cannot pass there unnoticed.
    for mark in item.iter_markers("needs_shared"):
        path = mark.args[0]
        if not path.exists():
            if os.environ.get("CI") == "true":
                pytest.fail(f"shared fixtures missing: {path} (CI=true)", pytrace=False)
            pytest.skip(f"shared fixtures missing: {path}")


@pytest.fixture
def config_dir(tmp_path):
    folder = tmp_path / "config"
    folder.mkdir()
    return folder
