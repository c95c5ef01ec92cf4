"""Shared fixtures of the black-box tests (the harness itself is orvo.py)."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from orvo import make_root  # noqa: E402


@pytest.fixture
def root(tmp_path):
    """An otherwise empty root holding the default game's folder."""
    return make_root(tmp_path)
