"""The resource message a connecting client gets for "sendres": the level's
resources, and among them the files the sample game asked to be consistent
(an effect sprite byte for byte, another with the bounds the game gave),
sent as marked indices; "mp_consistency" 0 sends no marks."""
import os
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import orvoclient as oc  # noqa: E402
from orvo import Server  # noqa: E402
from test_orvoclient import free_port, game_library  # noqa: E402

SPRITES = ["muzzleflash1", "muzzleflash2", "muzzleflash3", "animglow01", "richo1"]
T_MODEL = 2


def start(tmp_path, *extra):
    """the sample game on "box" with its effect sprites, as the assembled root has them"""
    root = tmp_path / "root"
    shutil.copytree(SOURCE / "game" / "root", root)
    (root / "vudud" / "dlls").mkdir(exist_ok=True)
    shutil.copy(game_library(), root / "vudud" / "dlls" / "game.so")
    (root / "vudud" / "maps").mkdir(exist_ok=True)
    subprocess.run([sys.executable, str(SOURCE / "tests" / "tools" / "bspgen.py"), "box",
                    str(root / "vudud" / "maps" / "box.bsp")], check=True)
    (root / "vudud" / "sprites").mkdir(exist_ok=True)
    for i, name in enumerate(SPRITES):
        subprocess.run([sys.executable, str(SOURCE / "tests" / "tools" / "spritegen.py"), "sprite",
                        str(root / "vudud" / "sprites" / (name + ".spr")),
                        '{"width": %d, "height": 16, "numframes": 1}' % (8 * (i + 1))], check=True)
    port = free_port()
    srv = Server(root, ["+maxplayers", "4", "+port", str(port)] + list(extra) + ["+map", "box"], net=True)
    return root, port, srv


def resources_of(port):
    """connects, asks for the resource message and returns its fields"""
    with oc.Client(port, timeout=2.0) as client:
        deadline = time.monotonic() + 20
        while client.query("info", timeout=0.5) is None:
            assert time.monotonic() < deadline, "the level did not come up"
        assert client.connect("checker").accepted
        client.send_command("sendres")
        got = client.pump(5.0, until=lambda m: m.name == "svc_customization")
        assert not client.errors, client.errors
        found = [m for m in got if m.name == "svc_customization"]
        client.disconnect()
        assert found, [m.name for m in got]
        return found[0]


def test_the_resource_message_marks_the_files_the_game_asked_for(tmp_path):
    root, port, srv = start(tmp_path)
    with srv:
        message = resources_of(port)
    resources = message["resources"]
    names = [r["name"] for r in resources]
    assert message["count"] == len(resources)
    assert names[0] == "maps/box.bsp" and resources[0]["type"] == T_MODEL
    assert not any(n.startswith("*") for n in names), names
    for r in resources:
        path = root / "vudud" / r["name"]
        assert r["size"] == (path.stat().st_size if path.exists() else 0), r
        assert r["flags"] == 0 and r["md5"] == b"", r  # the mark is not a flag on the wire

    # both sprites are marked, in table order; only the given bounds travel as check data
    richo, glow = names.index("sprites/richo1.spr"), names.index("sprites/animglow01.spr")
    assert message["consistency"] == sorted([richo, glow])
    assert resources[richo]["reserved"] == b""
    assert resources[glow]["reserved"] == bytes([2]) + struct.pack("<f", -8.0)[:3]
    assert all(r["reserved"] == b"" for i, r in enumerate(resources) if i != glow)


def test_without_mp_consistency_no_file_is_marked(tmp_path):
    _, port, srv = start(tmp_path, "+mp_consistency", "0")
    with srv:
        message = resources_of(port)
    assert message["consistency"] == []
    assert "sprites/richo1.spr" in [r["name"] for r in message["resources"]]


def test_the_command_client_reads_what_the_server_writes():
    """the reader against a message built bit by bit: a custom file's two
    digest bytes, check data, and marks at 0 and 2"""
    w = oc.BitWriter()
    w.write_byte(45)
    w.write_bitlong(7, 32, True)
    w.write_bitlong(3, 11, True)
    for name, flags, reserved in (("a.mdl", 0, b""), ("logo.wad", 4, b""), ("b.mdl", 0, b"\x02\x00\x00\xc1")):
        w.write_bitlong(2, 4, True)
        w.write_string(name)
        w.write_bitlong(1, 11, True)
        w.write_bitlong(100, 24, True)
        w.write_bitlong(flags, 3, False)
        if flags & 4:
            w.write_byte(0xAB)
            w.write_byte(0xCD)
        w.write_bit(1 if reserved else 0)
        for b in reserved:
            w.write_byte(b)
    for bit, step in ((1, None), (1, 0), (1, 2), (0, None)):
        w.write_bit(bit)
        if step is not None:
            w.write_bitlong(step, 11, True)
    [message] = oc.parse_server_messages(oc.BitReader(w.data(), nbits=w.cur))
    assert message.name == "svc_customization"
    assert message["spawncount"] == 7
    assert [r["md5"] for r in message["resources"]] == [b"", b"\xab\xcd", b""]
    assert message["resources"][2]["reserved"] == b"\x02\x00\x00\xc1"
    assert message["consistency"] == [0, 2]
