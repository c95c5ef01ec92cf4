"""Sign-on of the test client against a running level: the order of the
sign-on messages, the spawned player in "status", names, the library's
refusal, movement messages and user-info updates."""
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

# the first message of each sign-on step, in the order the steps come
ORDER = ["svc_print", "svc_serverdata", "svc_modelindex",
         "svc_usermessage", "svc_deltatable", "svc_spawnbaseline", "svc_setview"]


@pytest.fixture
def level(tmp_path):
    # every client comes from 127.0.0.1: no per-address reply budget
    with running_level(tmp_path, "+sv_query_rate", "0", "+sv_query_total", "0") as both:
        yield both


def test_sign_on_messages_come_in_order_and_the_player_is_in(level):
    srv, client = level
    assert client.connect("bob").accepted
    sent = client.signon()
    assert not client.errors, client.errors
    names = [m.name for m in client.messages]
    firsts = [names.index(n) for n in ORDER]
    assert firsts == sorted(firsts), list(zip(ORDER, firsts))
    # the movement variables of the "deltainfo" step; a change of them during
    # the first frames reaches a connected client earlier as well
    step = names[names.index("svc_deltatable"):names.index("svc_spawnbaseline")]
    assert "svc_deltamovevars" in step, names
    assert client.named("svc_print")[0]["text"].startswith("^3BUILD ")
    assert client.named("svc_print")[0]["text"].endswith(" SERVER #1\n")
    assert [c.split()[0] for c in sent] == ["new", "modellist", "soundlist", "eventlist", "lightstyles",
                                           "usermsgs", "deltainfo", "baselines", "begin"]
    assert "SayText" in [m["name"] for m in client.named("svc_usermessage")]
    srv.wait_for(r"putinserver bob")
    assert [p["name"] for p in client.query("status")["players"]] == ["bob"]
    client.disconnect()


def test_a_taken_name_is_numbered_and_changes_reach_everyone(level):
    srv, client = level
    first = signed_on(client.server[1], "bob")
    second = signed_on(client.server[1], "bob")
    names = sorted(p["name"] for p in client.query("status")["players"])
    assert names == ["bob", "bob (1)"]

    # a new name travels to the other client as that slot's user info
    second.chan.message.write_byte(6)  # clc_userinfo
    second.chan.message.write_string(second.userinfo_text("\x07carl\x01"))
    second.pump(1.0)
    got = first.pump(2.0, until=lambda m: m.name == "svc_updateuserinfo" and m["userinfo"]
                     and oc.parse_info(m["userinfo"]).get("name") == "carl")
    infos = [oc.parse_info(m["userinfo"]) for m in got if m.name == "svc_updateuserinfo" and m["userinfo"]]
    assert any(i.get("name") == "carl" for i in infos), infos
    first.disconnect()
    second.disconnect()


def test_the_library_refuses_a_name(level):
    srv, client = level
    assert client.connect("refuseme").accepted
    client.signon(timeout=3.0)
    deadline = time.monotonic() + 5
    while not any(o.kind in ("print", "errormsg") for o in client.oob) and time.monotonic() < deadline:
        client.pump(0.2)
    texts = [o.raw for o in client.oob]
    assert any(b"No refuseme players here\nConnection refused." in t for t in texts), texts
    srv.wait_for(r"game rejected a connection")


def test_movement_messages(level):
    srv, client = level
    player = signed_on(client.server[1], "mover")
    # 20 backups and 9 new commands are too many: the header alone drops the client
    player.send_raw(player.chan.transmit(bytes([2, 0, 0, 20, 9])))
    srv.wait_for(r"mover sent too many commands: 29")

    other = signed_on(client.server[1], "walker")
    # a wrong check byte discards the commands; one of two different bytes is wrong
    for check in (0x00, 0x01):
        other.send_move([{"msec": 10, "forwardmove": 100.0}], checksum=lambda data, seq, c=check: c)
        other.pump(0.3)
    srv.wait_for(r"SV_UserMove: failed command checksum for walker")
    assert [p["name"] for p in client.query("status")["players"]] == ["walker"]
    other.disconnect()
