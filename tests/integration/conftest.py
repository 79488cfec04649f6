"""Shared fixtures for the integration tests: where the build is and a fresh configuration folder."""
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TAMBERLYN_BUILD_DIR", ROOT / "build"))
SHARED = ROOT.parent / "shared"


@pytest.fixture
def config_dir(tmp_path):
    folder = tmp_path / "config"
    folder.mkdir()
    return folder
