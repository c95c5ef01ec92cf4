"""Black-box tests of the world's physics as the sample library sees it: the
door of the generated map "box" opens and closes over frames, and in a room
made for the test a crate and a ball dropped from the air come to rest on
the floor, the crate through a trigger that fires once. Positions come from
the library's alerts."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from orvo import Server

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
BSPGEN = SOURCE / "tests" / "tools" / "bspgen.py"

POSITION = r"(-?\d+\.\d) (-?\d+\.\d) (-?\d+\.\d)"

# a 2 x 2 x 2 room of 128-unit cells, the trigger's box "*1" under the crate
DROP_MAP = {
    "cells": [[x, y, z] for z in range(2) for y in range(2) for x in range(2)],
    "submodels": [[[96, 96, 40], [160, 160, 80]]],
    "entities": [
        {"classname": "worldspawn"},
        {"classname": "info_player_deathmatch", "origin": "64 64 37"},
        {"classname": "item_crate", "origin": "128 128 200"},
        {"classname": "item_ball", "origin": "64 192 150"},
        {"classname": "trigger_once", "model": "*1"},
    ],
}


def game_library():
    path = os.environ.get("ORVO_GAME_LIB")
    if not path:
        build = os.environ.get("ORVO_BUILD_DIR", str(SOURCE / "build"))
        path = os.path.join(build, "game", "game.so")
    if not os.path.isfile(path):
        pytest.fail("the sample game library is not built (%s)" % path)
    return path


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


@pytest.fixture
def game(tmp_path):
    """The sample game with its library, the map "box" and the map "drop"."""
    root = tmp_path / "root"
    shutil.copytree(SOURCE / "game" / "root", root)
    (root / "vudud" / "dlls").mkdir(exist_ok=True)
    shutil.copy(game_library(), root / "vudud" / "dlls" / "game.so")
    maps = root / "vudud" / "maps"
    maps.mkdir(exist_ok=True)
    subprocess.run([sys.executable, str(BSPGEN), "box", str(maps / "box.bsp")], check=True)
    subprocess.run([sys.executable, str(BSPGEN), "spec", str(maps / "drop.bsp"), json.dumps(DROP_MAP)], check=True)
    return root


def start(root, *args):
    return Server(root, ["-dev", "1", "+port", str(free_port())] + list(args), net=True)


def position(match):
    return tuple(float(match.group(i)) for i in (1, 2, 3))


def test_the_door_opens_and_closes_over_frames(game):
    with start(game, "+map", "box") as server:
        server.wait_for(r"player server started|Game started")
        # twice round, so the door comes back to where it started and goes again
        for _ in range(2):
            start_at = position(server.wait_for(r"opening func_door at " + POSITION))
            opened = position(server.wait_for(r"open func_door at " + POSITION))
            leaving = position(server.wait_for(r"closing func_door at " + POSITION))
            closed = position(server.wait_for(r"closed func_door at " + POSITION))

            assert start_at == (0.0, 0.0, 0.0)
            # "angle" 90: along +y, by the slab's width less the lip
            assert opened[0] == 0.0 and opened[2] == 0.0
            assert 100.0 < opened[1] < 128.0
            assert leaving == opened
            assert closed == start_at
        out = server.output()
        assert "blocked func_door" not in out


def test_dropped_objects_come_to_rest_on_the_floor(game):
    with start(game, "+map", "drop") as server:
        # in either order, and possibly while the level still settles
        crate = position(server.wait_for(r"rest item_crate at " + POSITION, since=0))
        ball = position(server.wait_for(r"rest item_ball at " + POSITION, since=0))
        server.wait_for(r"player server started|Game started", since=0)
        server.send("echo still-here")
        server.wait_for(r"still-here")
        out = server.output()

    # straight down, the crate's 16-unit box standing on the floor at z 0
    assert crate == (128.0, 128.0, 8.0)
    # the ball is point-sized against the world: its origin lies on the floor
    assert ball[:2] == (64.0, 192.0) and ball[2] == 0.0
    # the crate fell through the trigger's box, which fired once and went
    assert len(re.findall(r"trigger trigger_once fired by item_crate", out)) == 1
    assert "free trigger_once" in out
    # each came to rest once and stayed
    assert len(re.findall(r"rest item_crate", out)) == 1
    assert len(re.findall(r"rest item_ball", out)) == 1
