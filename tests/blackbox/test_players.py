"""Black-box tests of players seen by other players on the sample game's
"box": each test client is sent the others' player entities with the
player model, their origins follow their walk, and a bot added from the
console is sent and walks too. Snapshots are read by the test client."""
import os
import sys
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import orvoclient as oc  # noqa: E402
from test_orvoclient import running_level, signed_on  # noqa: E402

SPAWN = (448.0, 448.0)  # the box's first deathmatch spawn point, where every player starts


@pytest.fixture
def level(tmp_path):
    with running_level(tmp_path, "+sv_query_rate", "0", "+sv_query_total", "0") as both:
        yield both


def spawned(port, name):
    client = signed_on(port, name, userinfo={"rate": "100000", "cl_updaterate": "100"})
    client.send_delta = True
    return client


def player_model(client):
    for m in client.named("svc_modelindex"):
        if m["name"] == "models/player.mdl":
            return m["index"]
    raise AssertionError("the player model was not announced")


def snapshots(messages):
    return [m for m in messages if m.name in ("svc_packetentities", "svc_deltapacketentities")]


def seen(messages, number):
    """the (x, y) of entity `number` in every snapshot that holds it"""
    return [(m["entities"][number]["origin[0]"], m["entities"][number]["origin[1]"])
            for m in snapshots(messages) if number in m["entities"]]


def walk(walker, seconds, yaw, watcher=None):
    """walker's movement commands for `seconds`; what watcher received meanwhile"""
    got = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        walker.send_walk(forward=320.0, yaw=yaw)
        walker.pump(0.01)
        if watcher is not None:
            got += watcher.pump(0.01)
    return got


def test_two_clients_see_each_other_and_follow_each_others_walk(level):
    srv, query = level
    port = query.server[1]
    first = spawned(port, "first")  # slot 0: entity 1
    second = None
    try:
        walk(first, 1.0, 180.0)  # off the spawn point, which the second player takes
        second = spawned(port, "second")  # slot 1: entity 2
        watched = {first: 2, second: 1}
        for client, other in watched.items():
            got = client.pump(0.5)
            states = [m["entities"][other] for m in snapshots(got) if other in m["entities"]]
            assert states, "entity %d was never sent to the other client" % other
            assert states[-1]["modelindex"] == player_model(client)

        # each walks -y in turn; the other one's snapshots carry the walk
        for walker, watcher in ((second, first), (first, second)):
            before = seen(watcher.pump(0.3), watched[watcher])[-1][1]
            assert before > 400.0, "standing at y 448: %r" % before
            track = [y for x, y in seen(walk(walker, 1.5, 270.0, watcher), watched[watcher])]
            assert len(track) > 10, track
            assert track[-1] < before - 150.0, "walking from y %r: %r" % (before, track[::10])
            assert all(b <= a + 0.5 for a, b in zip([before] + track, track)), "never back: %r" % track
        for client in watched:
            assert not client.errors, client.errors
        assert "player.mdl couldn't load" not in srv.output()
    finally:
        first.disconnect()
        if second is not None:
            second.disconnect()


def test_a_bot_is_seen_and_walks_in_a_clients_snapshots(level):
    srv, query = level
    watcher = spawned(query.server[1], "watcher")  # entity 1
    try:
        walk(watcher, 1.0, 180.0)  # off the spawn point, which the bot takes
        srv.send("addbot robo")
        srv.wait_for(r"addbot: robo joined")
        got = watcher.pump(3.0)
        states = [m["entities"][2] for m in snapshots(got) if 2 in m["entities"]]
        assert states, "the bot's entity 2 was never sent"
        assert states[-1]["modelindex"] == player_model(watcher)
        track = seen(got, 2)
        moved = max(((x - SPAWN[0]) ** 2 + (y - SPAWN[1]) ** 2) ** 0.5 for x, y in track)
        assert moved > 50.0, track[::10]
        assert not watcher.errors, watcher.errors
    finally:
        watcher.disconnect()
