"""Snapshots as the test client reads them from a running server: full then
delta updates, an entity leaving when it leaves the client's visible set on a
two-room map, the 511-entity cap, a delta base the ring has overwritten, and
choke at a low rate. The map: room A around the origin, where every player
starts, a corridor to a corner both rooms see, a second leg and room B. A door in the corner slides into the second leg and back."""
import contextlib
import os
import shutil
import sys
import time
from pathlib import Path

import pytest

from orvo import Server

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import bspgen  # noqa: E402
import orvoclient as oc  # noqa: E402
from test_orvoclient import free_port, game_library  # noqa: E402

ROOM_A = bspgen.room_cells(3, 3, 1, at=(-1, -1, 0))
LEG_1 = [(2, 0, 0), (3, 0, 0)]
CORNER = [(4, 0, 0)]
LEG_2 = [(4, 1, 0), (4, 2, 0)]
ROOM_B = bspgen.room_cells(3, 3, 1, at=(3, 3, 0))
CELLS = ROOM_A + LEG_1 + CORNER + LEG_2 + ROOM_B

# "*1": a door across the corner, 112 units deep in y; with a lip of -24 it
# slides 136 units into the second leg, out of room A's sight, and back
DOOR = ((560, 8, 0), (592, 120, 96))
# "*2": a small block in room A, clear of the players at the origin
BLOCK = ((-100, 150, 0), (-80, 170, 20))


def snapshot_map(triggers=0):
    ents = [{"classname": "worldspawn", "wad": "\\vudud\\vudud.wad", "mapversion": "220"},
            {"classname": "info_player_start", "origin": "0 0 37"},
            {"classname": "info_player_deathmatch", "origin": "0 0 37"},
            {"classname": "func_door", "model": "*1", "angle": "90", "lip": "-24", "wait": "1"}]
    ents += [{"classname": "trigger_once", "model": "*2"} for _ in range(triggers)]
    vis = bspgen.vis_from_groups(CELLS, [ROOM_A + LEG_1 + CORNER, CORNER + LEG_2 + ROOM_B])
    return bspgen.box_room(CELLS, vis=vis, entities=ents, submodels=[DOOR, BLOCK])


@contextlib.contextmanager
def level(tmp_path, *extra, triggers=0, maxplayers=4):
    root = tmp_path / "root"
    shutil.copytree(SOURCE / "game" / "root", root)
    (root / "vudud" / "dlls").mkdir(exist_ok=True)
    shutil.copy(game_library(), root / "vudud" / "dlls" / "game.so")
    (root / "vudud" / "maps").mkdir(exist_ok=True)
    (root / "vudud" / "maps" / "snap.bsp").write_bytes(snapshot_map(triggers))
    port = free_port()
    args = ["+maxplayers", str(maxplayers), "+port", str(port), "+sv_query_rate", "0",
            "+sv_query_total", "0"] + list(extra) + ["+map", "snap"]
    with Server(root, args, net=True) as srv:
        with oc.Client(port, timeout=2.0) as client:
            deadline = time.monotonic() + 20
            while client.query("info", timeout=0.5) is None:
                if time.monotonic() > deadline:
                    pytest.fail("the level did not come up:\n%s" % srv.output())
            yield srv, client


def spawned(client, name="snap", **userinfo):
    info = {"rate": "100000", "cl_updaterate": "100"}
    info.update(userinfo)
    assert client.connect(name, userinfo=info).accepted
    sent = client.signon()
    assert sent and sent[-1].startswith("begin "), sent
    return client


def snapshots(messages):
    return [m for m in messages if m.name in ("svc_packetentities", "svc_deltapacketentities")]


def model_index(client, name):
    for m in client.named("svc_modelindex"):
        if m["name"] == name:
            return m["index"]
    raise AssertionError("no model %s was announced" % name)


def test_full_updates_until_the_client_acknowledges_then_deltas(tmp_path):
    with level(tmp_path) as (srv, client):
        spawned(client)
        full = snapshots(client.pump(0.5))
        assert full and all(m.name == "svc_packetentities" for m in full), [m.name for m in full]
        assert all(1 in m["entities"] for m in full), "the player's own entity is in every snapshot"

        client.send_delta = True
        got = client.pump(1.5)
        delta = [m for m in snapshots(got) if m.name == "svc_deltapacketentities"]
        assert len(delta) > 10, [m.name for m in snapshots(got)]
        assert all(1 in m["entities"] for m in delta)
        # each names a frame this client held, and its client data follows the same base
        datas = [m for m in got if m.name == "svc_clientdata" and m["delta_sequence"] is not None]
        assert datas
        assert not client.errors, client.errors
        assert client.state.entities[1]["origin[0]"] == 0.0


def test_an_entity_leaves_the_snapshot_when_it_leaves_the_visible_set(tmp_path):
    with level(tmp_path) as (srv, client):
        spawned(client)
        client.send_delta = True
        door_model = model_index(client, "*1")
        seen = []
        deadline = time.monotonic() + 12
        while time.monotonic() < deadline:
            for m in snapshots(client.pump(0.2)):
                doors = [n for n, s in m["entities"].items() if s["modelindex"] == door_model]
                seen.append(bool(doors))
            runs = [v for i, v in enumerate(seen) if i == 0 or seen[i - 1] != v]
            if runs[:3] == [True, False, True]:
                break
        runs = [v for i, v in enumerate(seen) if i == 0 or seen[i - 1] != v]
        assert runs[:3] == [True, False, True], "the door in the corner, gone in the second leg, back: %r" % runs
        assert not client.errors, client.errors
        srv.wait_for(r"open func_door", timeout=1)


def test_at_most_511_entities_are_sent(tmp_path):
    with level(tmp_path, "+developer", "3", triggers=600) as (srv, client):
        spawned(client)
        client.send_delta = True
        got = snapshots(client.pump(1.0))
        assert got, "no snapshot came"
        counts = {len(m["entities"]) for m in got}
        assert counts == {511}, counts
        assert not client.errors, client.errors
        srv.wait_for(r"too many entities in visible packet list", timeout=2)


def test_a_delta_from_an_overwritten_frame_gets_a_full_update(tmp_path):
    # two slots of 128 frames of 64 states: about 32 snapshots of 511 entities
    with level(tmp_path, "+developer", "3", triggers=600, maxplayers=2) as (srv, client):
        spawned(client, name="late")
        client.send_delta = True
        client.pump(0.3)
        client.delta_base = client.state.last_frame  # the client stops acknowledging newer ones
        base = client.delta_base
        got = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not any(m.name == "svc_packetentities" for m in got):
            got += snapshots(client.pump(0.2))
        names = [m.name for m in got]
        assert "svc_packetentities" in names, names
        first_full = names.index("svc_packetentities")
        assert first_full > 20, "deltas against the held frame first, then the ring wrapped: %r" % names
        assert all(m["delta_sequence"] == base for m in got[:first_full])
        assert len(got[first_full]["entities"]) == 511
        srv.wait_for(r"late: delta request from out of date entities", timeout=2)
        assert not client.errors, client.errors


def test_a_low_rate_chokes_and_the_count_is_reported(tmp_path):
    with level(tmp_path, "+sv_minrate", "500") as (srv, client):
        spawned(client, rate="1000")
        client.send_delta = True
        got = client.pump(3.0)
        chokes = [m["count"] for m in got if m.name == "svc_chokecount"]
        assert chokes and sum(chokes) > 10, chokes
        frames = snapshots(got)
        # 1000 bytes a second carry far fewer than the 300 snapshots asked for
        assert 0 < len(frames) < 150, len(frames)
        assert not client.errors, client.errors


def test_a_walking_client_sees_its_own_origin_change(tmp_path):
    with level(tmp_path) as (srv, client):
        spawned(client)
        got = []
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline:
            client.send_walk(forward=320.0, yaw=0.0)
            got += client.pump(0.02)
        own = [m["entities"][1]["origin[0]"] for m in snapshots(got) if 1 in m["entities"]]
        data = [m["clientdata"]["origin[0]"] for m in got if m.name == "svc_clientdata"]
        assert own and data
        assert own[0] < 20.0 and own[-1] > 150.0, "walking +x from the spawn point at 0: %r" % own[::10]
        assert data[-1] == pytest.approx(own[-1], abs=1.0), "the player data agrees with its entity"
        assert all(b >= a - 0.5 for a, b in zip(own, own[1:])), "never back"
        assert not client.errors, client.errors
