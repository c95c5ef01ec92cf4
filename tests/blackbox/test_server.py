"""Black-box tests of the server's level life: "+map" and the default map of
the sample game's server.cfg, the library's view of the map's key values,
"changelevel", "restart", entity patches, refused map names, "killserver",
broken maps, the packets answered with and without a level, and the
heartbeat and farewell a public level sends its master. Every root
is the sample game (game/root/) with the built game library and maps written
by tests/tools/bspgen.py."""
import os
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

from orvo import Server, udp_client

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
BSPGEN = SOURCE / "tests" / "tools" / "bspgen.py"

SPAWN_COUNT = r"SV_LoadFromFile: \d+ entities inhibited"


def game_library():
    path = os.environ.get("ORVO_GAME_LIB")
    if not path:
        build = os.environ.get("ORVO_BUILD_DIR", str(SOURCE / "build"))
        path = os.path.join(build, "game", "game.so")
    if not os.path.isfile(path):
        pytest.fail("the sample game library is not built (%s)" % path)
    return path


def bspgen(name, out, *extra):
    subprocess.run([sys.executable, str(BSPGEN), name, str(out)] + list(extra), check=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


@pytest.fixture
def game(tmp_path):
    """A root holding the sample game with its library and the maps "box" and
    "tworooms"; the game's own server.cfg names "box" as the default map."""
    root = tmp_path / "root"
    shutil.copytree(SOURCE / "game" / "root", root)
    (root / "vudud" / "dlls").mkdir(exist_ok=True)
    shutil.copy(game_library(), root / "vudud" / "dlls" / "game.so")
    maps = root / "vudud" / "maps"
    maps.mkdir(exist_ok=True)
    for name in ("box", "tworooms"):
        bspgen(name, maps / ("%s.bsp" % name))
    return root


def start(root, *args, port=None):
    port = port or free_port()
    return Server(root, ["-dev", "1", "+port", str(port)] + list(args), net=True), port


def test_map_starts_the_level_and_the_library_sees_its_keys(game):
    server, _ = start(game, "+map", "box")
    with server:
        server.wait_for(r"Spawn Server: box\n")
        # the library is told every key of the map's entity text, the door's submodel too
        server.wait_for(r"keyvalue worldspawn message Box")
        server.wait_for(r"keyvalue func_door model \*1")
        server.wait_for(r"spawn func_door")
        server.wait_for(SPAWN_COUNT)
        server.wait_for(r"player server started|Game started")
        # the level runs: the light thinks
        server.wait_for(r"think light \d+")
        assert "execing server.cfg" in server.output()
        assert server.stop() == 0


def test_changelevel_and_restart_start_the_map_again(game):
    server, _ = start(game, "+map", "box")
    with server:
        server.wait_for(r"player server started|Game started")
        mark = server.mark()
        server.send("changelevel tworooms")
        server.wait_for(r"SV_Shutdown: Server restarted", since=mark)
        server.wait_for(r"Spawn Server: tworooms\n")
        server.wait_for(r"keyvalue worldspawn message Two rooms")
        server.wait_for(r"player server started|Game started")
        server.send("restart")
        server.wait_for(r"execing server.cfg")
        server.wait_for(r"Spawn Server: tworooms\n")
        server.wait_for(r"player server started|Game started")
        assert server.output().count("Spawn Server: box") == 1
        assert server.stop() == 0


def test_a_newer_entity_patch_replaces_the_maps_entities(game):
    maps = game / "vudud" / "maps"
    patch = maps / "box.ent"
    patch.write_text('{\n"classname" "worldspawn"\n"message" "Patched"\n}\n'
                     '{\n"classname" "info_player_start"\n"origin" "64 64 37"\n}\n'
                     '{\n"classname" "info_player_deathmatch"\n"origin" "64 64 37"\n}\n'
                     '{\n"classname" "light"\n"origin" "100 100 100"\n"light_level" "77"\n}\n')
    now = time.time()
    os.utime(maps / "box.bsp", (now - 100, now - 100))
    os.utime(patch, (now, now))
    server, _ = start(game, "+map", "box")
    with server:
        server.wait_for(r"Read entity patch: maps/box.ent")
        server.wait_for(r"keyvalue worldspawn message Patched")
        server.wait_for(r"keyvalue light light_level 77")
        server.wait_for(SPAWN_COUNT)
        assert "keyvalue func_door" not in server.output()  # the map's own text is not spawned
        assert server.stop() == 0


def test_an_older_entity_patch_is_ignored(game):
    maps = game / "vudud" / "maps"
    patch = maps / "box.ent"
    patch.write_text('{\n"classname" "worldspawn"\n"message" "Patched"\n}\n')
    now = time.time()
    os.utime(patch, (now - 100, now - 100))
    os.utime(maps / "box.bsp", (now, now))
    server, _ = start(game, "+map", "box")
    with server:
        server.wait_for(r"Entity patch maps/box.ent is older than BSP. Ignored.")
        server.wait_for(r"keyvalue worldspawn message Box")
        assert server.stop() == 0


@pytest.mark.parametrize("line,refusal", [
    ('map "bo;x"', r'SV_NewMap: "bo;x" is not a valid map name'),
    ('map "box\\";quit"', r'is not a valid map name'),
    ("map ../box", r'SV_NewMap: "../box" is not a valid map name'),
    ('changelevel "tworooms;quit"', r'SV_ChangeLevel: "tworooms;quit" is not a valid map name'),
    ("map nosuchmap", r"SV_NewMap: map nosuchmap doesn't exist"),
])
def test_refused_map_names_leave_the_level_running(game, line, refusal):
    server, _ = start(game, "+map", "box")
    with server:
        server.wait_for(r"player server started|Game started")
        mark = server.mark()
        server.send(line)
        server.send("echo still-here")
        server.wait_for(refusal, since=mark)
        server.wait_for(r"still-here", since=mark)
        assert "Spawn Server" not in server.output()[mark:]  # no level was started
        mark = server.mark()
        server.wait_for(r"think light \d+", since=mark, timeout=15)  # and the old one still runs (one think in 50 is shown)
        assert server.stop() == 0


def test_killserver_returns_to_no_level(game):
    server, _ = start(game, "+map", "box")
    with server:
        server.wait_for(r"player server started|Game started")
        server.send("killserver")
        server.wait_for(r"SV_Shutdown: Server was killed")
        server.wait_for(r"free func_door")
        mark = server.mark()
        server.send("restart")
        server.wait_for(r"No server running.", since=mark)
        server.send("killserver")  # a second one has nothing to end
        server.send("map box")
        server.wait_for(r"Spawn Server: box\n", since=mark)
        server.wait_for(r"player server started|Game started", since=mark)
        assert server.stop() == 0


@pytest.mark.parametrize("kind,report", [
    ("truncated", r"Host_Error: .*broken.bsp"),
    ("node_cycle", r"Host_Error: .*broken.bsp"),
    ("bad_headnode", r"Host_Error: .*broken.bsp"),
    ("no_models", r"Host_Error: .*broken.bsp"),
    ("bad_version", r"SV_NewMap: map broken is invalid or not supported"),
])
def test_the_server_keeps_running_after_a_broken_map(game, kind, report):
    bspgen("box", game / "vudud" / "maps" / "broken.bsp", "--mutate", kind)
    server, _ = start(game, "+map", "box")
    with server:
        # past the first frames, where any error is fatal by the host's rule
        server.wait_for(r"think light 3\n")
        mark = server.mark()
        server.send("map broken")
        server.wait_for(report, since=mark)
        server.send("echo after-broken")
        server.wait_for(r"after-broken", since=mark)
        # nothing of the broken world was spawned or went live
        assert "keyvalue" not in server.output()[mark:]
        assert "player server started" not in server.output()[mark:]
        mark = server.mark()
        server.send("map box")
        server.wait_for(r"Spawn Server: box\n", since=mark)
        server.wait_for(r"player server started|Game started", since=mark)
        server.wait_for(r"think light \d+", since=mark)
        assert server.stop() == 0


def test_without_a_map_the_default_map_starts(game):
    server, _ = start(game)
    with server:
        server.wait_for(r"execing server.cfg")
        server.wait_for(r"Spawn Server: box\n")
        server.wait_for(r"player server started|Game started")
        # server.cfg ran once for the start, not a second time for the queued "map"
        assert server.output().count("execing server.cfg") == 1
        assert server.stop() == 0


def test_without_a_default_map_the_operator_is_told(game):
    (game / "vudud" / "server.cfg").write_text("// no default map\n")
    server, _ = start(game)
    with server:
        server.wait_for(r'Please add "defaultmap" cvar with default map name to your server.cfg!')
        assert "Spawn Server" not in server.output()
        assert server.stop() == 0


def test_before_a_level_only_rcon_is_answered(game):
    (game / "vudud" / "server.cfg").write_text("rcon_password hunter2\n")
    server, port = start(game)
    with server:
        server.wait_for(r"Please add")
        with udp_client(port) as client:
            client.send_oob("info 48\n")
            client.send_oob("getchallenge\n")
            assert client.recv(timeout=1.0) is None
            client.send_oob('rcon hunter2 echo rcon-answer\n')
            reply = client.recv(timeout=5.0)
            assert reply is not None and b"rcon-answer" in reply
        # and the remote console still starts a level
        with udp_client(port) as client:
            client.send_oob("rcon hunter2 map box\n")
            server.wait_for(r"Spawn Server: box\n")
        assert server.stop() == 0


def test_split_packets_from_clients_are_refused(game):
    server, port = start(game, "+map", "box")
    with server:
        server.wait_for(r"player server started|Game started")
        with udp_client(port) as client:
            split = b"\xfe\xff\xff\xff"
            client.send(split + b"\x00" * 14)  # 18 bytes: too short to be answered
            assert client.recv(timeout=1.0) is None
            client.send(split + b"\x00" * 15)  # 19 bytes
            assert client.recv(timeout=5.0) == b"\xff\xff\xff\xffdisconnect\n"
        server.wait_for(r"netsplit from unknown addr 127\.0\.0\.1:\d+")
        assert server.stop() == 0


def master_datagram(master, from_port, timeout=10.0):
    """The next datagram the master socket gets from the server's port, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        master.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data, sender = master.recvfrom(2048)
        except socket.timeout:
            return None
        if sender == ("127.0.0.1", from_port):
            return data
    return None


def start_with_master(game, master, lan):
    """A public level of "box" whose one master is the socket master, bound here."""
    master.bind(("127.0.0.1", 0))
    address = "127.0.0.1:%d" % master.getsockname()[1]
    return start(game, "+public", "1", "+maxplayers", "8", "+sv_lan", lan,
                 "+addmaster", address, "+map", "box")


def test_a_public_level_sends_its_master_a_heartbeat_and_a_farewell(game):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as master:
        server, port = start_with_master(game, master, "0")
        with server:
            server.wait_for(r"player server started|Game started")
            # the level's start forces one: 'q', 0xFF and the challenge
            beat = master_datagram(master, port)
            assert beat is not None and len(beat) == 6 and beat[:2] == b"\x71\xff", beat
            assert server.stop() == 0
        assert master_datagram(master, port) == b"\x62\x0a"


def test_a_lan_level_sends_its_master_nothing(game):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as master:
        server, port = start_with_master(game, master, "1")
        with server:
            server.wait_for(r"player server started|Game started")
            assert server.stop() == 0
        assert master_datagram(master, port, timeout=1.0) is None
