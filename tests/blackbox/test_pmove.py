"""Black-box tests of player movement on the sample game's "box": a test
client's movement commands walk its player across the floor, as the
library's once-a-second "origin NAME X Y Z" alerts and the snapshots the
client receives both show, and a bot added from the console walks by itself."""
import os
import re
import sys
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import orvoclient as oc  # noqa: E402
from test_orvoclient import running_level  # noqa: E402

POSITION = r"(-?\d+\.\d) (-?\d+\.\d) (-?\d+\.\d)"
FLOOR_Z = 36.0  # a standing player's origin on the box's floor


@pytest.fixture
def level(tmp_path):
    with running_level(tmp_path, "+sv_query_rate", "0", "+sv_query_total", "0") as both:
        yield both


def signed_on(port, name):
    client = oc.Client(port, timeout=2.0)
    assert client.connect(name).accepted
    sent = client.signon()
    assert sent[-1].startswith("begin "), sent
    return client


def origin_of(srv, name, timeout=5.0, since=None):
    match = srv.wait_for(r"origin %s %s" % (re.escape(name), POSITION), timeout=timeout, since=since)
    return tuple(float(v) for v in match.groups())


def walk(client, seconds, **move):
    """movement commands for `seconds`, the server's packets read in between"""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        client.send_walk(**move)
        client.pump(0.02)


def test_a_walking_client_crosses_the_floor_and_stops_at_the_wall(level):
    srv, client = level
    walker = signed_on(client.server[1], "walker")
    start = origin_of(srv, "walker")
    assert start[:2] == (448.0, 448.0), "the deathmatch spawn point"

    walk(walker, 2.5, forward=320.0, yaw=180.0)
    mark = srv.mark()
    end = origin_of(srv, "walker", since=mark)
    assert end[0] == pytest.approx(16.0, abs=1.0), "against the wall at x 0: %r" % (end,)
    assert end[1] == pytest.approx(448.0, abs=0.5)
    assert end[2] == pytest.approx(FLOOR_Z, abs=1.5), "still on the floor"

    # standing still now: the next reports stay put
    walk(walker, 1.2)
    assert origin_of(srv, "walker", since=srv.mark()) == pytest.approx(end, abs=0.5)
    out = srv.output()
    assert "failed command checksum" not in out
    assert "speedhack" not in out
    walker.disconnect()


def test_a_bot_walks_by_itself(level):
    srv, client = level
    srv.send("addbot robo")
    srv.wait_for(r"addbot: robo joined")
    first = origin_of(srv, "robo")
    later = origin_of(srv, "robo", timeout=5.0)
    moved = ((later[0] - first[0]) ** 2 + (later[1] - first[1]) ** 2) ** 0.5
    assert moved > 50.0, (first, later)
    assert later[2] == pytest.approx(FLOOR_Z, abs=1.5)
    assert [p["name"] for p in client.query("status")["players"]] == ["robo"]


def test_a_walking_clients_origin_changes_in_its_snapshots(level):
    srv, client = level
    walker = signed_on(client.server[1], "walker")
    walker.send_delta = True
    walker.pump(0.5)
    own = walker.state.entities[1]
    assert (own["origin[0]"], own["origin[1]"]) == (448.0, 448.0)

    walk(walker, 1.0, forward=320.0, yaw=270.0)
    walker.pump(0.5)
    own = walker.state.entities[1]
    assert own["origin[0]"] == pytest.approx(448.0, abs=0.5)
    assert own["origin[1]"] < 448.0 - 150.0, own
    assert not walker.errors, walker.errors
    walker.disconnect()
