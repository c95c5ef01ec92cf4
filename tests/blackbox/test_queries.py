"""Black-box tests of the connectionless packets of a server running the map
"box", over UDP on 127.0.0.1: the browser queries with their exact reply
bytes, the remote console with right and wrong passwords and its throttle,
the reply budget under a flood, and the connect handshake: its checks in
their order with their refusal texts, the granted extension bits, reconnects
and bots. Servers that take many requests from 127.0.0.1 raise the reply
budget ("sv_query_rate")."""
import os
import re
import shutil
import socket
import sys
import time
from pathlib import Path

import pytest

from orvo import Server
from test_server import bspgen, free_port, game_library

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))

import orvoclient as oc  # noqa: E402

OOB = b"\xff\xff\xff\xff"
PASSWORD = "pw-right"


@pytest.fixture
def root(tmp_path):
    root = tmp_path / "root"
    shutil.copytree(SOURCE / "game" / "root", root)
    (root / "vudud" / "dlls").mkdir(exist_ok=True)
    shutil.copy(game_library(), root / "vudud" / "dlls" / "game.so")
    (root / "vudud" / "maps").mkdir(exist_ok=True)
    bspgen("box", root / "vudud" / "maps" / "box.bsp")
    return root


def start(root, *args, maxplayers=4, rate="1000"):
    """a server on box, its port; the "+map" comes after every other setting"""
    port = free_port()
    server = Server(root, ["-dev", "1", "+port", str(port), "+hostname", "orvotest",
                           "+maxplayers", str(maxplayers), "+rcon_password", PASSWORD,
                           "+sv_query_rate", rate] + list(args) + ["+map", "box"], net=True)
    server.wait_for(r"player server started|Game started")
    return server, port


def typed(server, line, mark):
    """a console line, run before the server reads the next packet"""
    server.send(line)
    server.send("echo " + mark)
    server.wait_for(r"^%s\s*$" % re.escape(mark))


def answers(client, request, timeout=1.0):
    """every datagram the request brings within the time-out"""
    client.send_raw(oc.oob(request))
    out = []
    while True:
        raw = client.recv_raw(timeout)
        if raw is None:
            return out
        out.append(raw)
        timeout = 0.3


def test_queries_are_answered_with_their_exact_bytes(root):
    server, port = start(root)
    with server, oc.Client(port) as client:
        rows = [  # (request, every datagram of the answer)
            ("ping\n", [OOB + b"ack"]),
            ("i\n", [OOB + b"j"]),
            ("info 48\n", [OOB + b"info\n\\host\\orvotest\\map\\box\\dm\\1\\team\\0\\coop\\0\\numcl\\0"
                           b"\\maxcl\\4\\gamedir\\vudud\\password\\0\\dedicated\\1"]),
            ("info 47\n", [OOB + b"info\norvotest^7: wrong version\n"]),
            ("netinfo 48 7 1\n", [OOB + b"netinfo 7 1\n"]),
            ("netinfo 47 7 1\n", []),
            ("netinfo 48 7 5\n", []),
            ("netinfo 48 9 4\n", [OOB + b"netinfo 9 4 \\hostname\\orvotest\\gamedir\\vudud\\current\\0"
                                  b"\\max\\4\\map\\box\\password\\0\n"]),
            (b"TSource Engine Query\0", [OOB + b"I\x30orvotest\0box\0vudud\0Vudud\0"
                                        b"\x00\x00" b"\x00\x04\x00" b"dl" b"\x00\x00"]),
            ("PING\n", []),  # words are compared with case: this one is the library's, which refuses it
        ]
        for request, expected in rows:
            assert answers(client, request, timeout=0.5 if not expected else 2.0) == expected, request
        server.wait_for(r"bad connectionless packet from 127\.0\.0\.1:%d:\nPING" % client.port)

        # the status text is the server info, a line end, and one line per client
        reply = answers(client, "status\n")
        assert len(reply) == 1 and reply[0].startswith(OOB + b"print\n\\")
        serverinfo = reply[0][len(OOB) + 6:].split(b"\n")[0]
        with oc.Client(port) as player:
            assert player.connect("player1").accepted
            assert answers(client, "status\n") == [OOB + b"print\n" + serverinfo + b'\n0 0 "player1"\n']
        assert server.stop() == 0


def test_bots_are_counted_apart_from_players(root):
    server, port = start(root)
    with server, oc.Client(port) as client, oc.Client(port) as player:
        assert player.connect("human").accepted
        server.send("addbot robo")
        server.wait_for(r"addbot: robo joined")
        info = client.query("info")
        assert (info["numcl"], info["maxcl"]) == ("1", "4")  # bots are not players
        raw = answers(client, b"TSource Engine Query\0")
        assert raw[0].endswith(b"\x00\x00" b"\x01\x04\x01" b"dl\x00\x00")  # players, maximum, bots
        assert [p["name"] for p in client.query("status")["players"]] == ["human", "robo"]
        netinfo = answers(client, "netinfo 48 1 4\n")[0]
        assert b"\\current\\2\\" in netinfo  # every slot in the game, bots too

        server.send("addbot two")
        server.send("addbot three")
        server.wait_for(r"addbot: three joined")
        server.send("addbot four")
        server.wait_for(r"addbot: no slot for four")
        refused = client.connect("late")
        assert (refused.prefix, refused.reason, refused.disconnected) == ("errormsg", "full", True)
        server.wait_for(r"SV_DirectConnect: rejected a connection\.")
        assert server.stop() == 0


def test_remote_console_answers_only_the_right_password(root):
    server, port = start(root)
    with server, oc.Client(port) as operator, oc.Client(port) as stranger:
        text, packets = operator.rcon(PASSWORD, "echo from-operator")
        assert packets == [OOB + b"print\nfrom-operator \n", OOB + b"print\n"]

        for wrong in ("pw-wrong", PASSWORD.upper(), PASSWORD[:-1], ""):
            text, packets = stranger.rcon(wrong, "echo never-run")
            assert packets == [OOB + b"print\n^1Error:^7 Bad rcon_password.\n", OOB + b"print\n"], wrong

        # a failed attempt from another port while a good one runs gets its
        # own two packets and none of the other's output
        operator.send_raw(oc.oob("rcon %s echo secret-output\n" % PASSWORD))
        stranger.send_raw(oc.oob("rcon pw-wrong echo never-run\n"))
        got = []
        while True:
            raw = stranger.recv_raw(1.0)
            if raw is None:
                break
            got.append(raw)
        assert got == [OOB + b"print\n^1Error:^7 Bad rcon_password.\n", OOB + b"print\n"]
        assert operator.recv_raw(2.0) == OOB + b"print\nsecret-output \n"
        assert operator.recv_raw(2.0) == OOB + b"print\n"
        assert not re.search(r"^never-run", server.output(), re.MULTILINE)
        assert "pw-wrong" not in server.output() and PASSWORD not in server.output()
        assert server.stop() == 0


def test_an_address_that_keeps_failing_waits(root):
    server, port = start(root, "+sv_rcon_maxfailures", "3")
    with server, oc.Client(port) as guesser, oc.Client(port) as other_port:
        for i in range(3):
            assert guesser.rcon("guess%d" % i, "echo x")[0] == "^1Error:^7 Bad rcon_password.\n"
        # further attempts from the address wait, from every port, even with the right password
        assert answers(guesser, "rcon guess3 echo x\n") == []
        assert answers(other_port, "rcon %s echo after-throttle\n" % PASSWORD) == []
        server.wait_for(r"Rcon: 3 failed attempts from 127\.0\.0\.1; its further attempts wait")
        assert not re.search(r"^after-throttle", server.output(), re.MULTILINE)
        # the other queries are not held back
        assert answers(other_port, "ping\n") == [OOB + b"ack"]
        # it is a wait, not a lock-out: without the limit the operator is in again
        typed(server, "sv_rcon_maxfailures 0", "limit-off")
        assert other_port.rcon(PASSWORD, "echo back-in")[0] == "back-in \n"
        assert server.stop() == 0


def test_a_flood_gets_a_capped_number_of_replies(root):
    server, port = start(root, rate="10")  # the default budget: 10 a second, 20 at once
    with server:
        senders = [oc.Client(port) for _ in range(20)]
        try:
            first = time.monotonic()
            for _ in range(15):
                for s in senders:  # every port of the address shares its budget
                    s.send_raw(oc.oob("ping\n"))
            replies, last = 0, first
            for s in senders:
                while s.recv_raw(0.5 if replies else 2.0) is not None:
                    replies += 1
                    last = time.monotonic()
            assert 1 <= replies <= 20 + 10 * (last - first) + 1, replies
        finally:
            for s in senders:
                s.close()
        assert server.stop() == 0


def test_connect_checks_run_in_order_with_their_texts(root):
    server, port = start(root, "+sv_password", "Sesame", "+sv_allow_sptv", "0")
    with server:
        bad_id = {"i": "0" * 32}
        rows = [  # (what the request gets wrong, connect arguments, every refusal text)
            ("protocol before challenge", dict(protocol=47, challenge=1),
             [("print", "protocol"), ("errormsg", "protocol")]),
            ("challenge before password", dict(challenge=12345, userinfo={"password": "nope"}),
             [("errormsg", "challenge")]),
            ("six words answer with print", dict(challenge=12345, send_useragent=False),
             [("print", "challenge")]),
            ("password before the ID", dict(userinfo={"password": "nope"}, useragent=bad_id),
             [("errormsg", "password")]),
            ("devices before the ID", dict(userinfo={"password": "sesame"}, useragent={"d": None, "i": "0" * 32}),
             [("print", "no_devices")]),
            ("bad ID", dict(userinfo={"password": "sesame"}, useragent=bad_id), [("errormsg", "bad_id")]),
            ("no ID", dict(userinfo={"password": "sesame"}, useragent={"i": None}), [("errormsg", "no_id")]),
            ("proxy", dict(userinfo={"password": "sesame", "sptv": "1"}), [("print", "sptv"), ("errormsg", "sptv")]),
        ]
        for what, kwargs, refusals in rows:
            with oc.Client(port) as client:
                result = client.connect("tester", **kwargs)
                got = [(r.kind, oc.refusal_reason(r["text"])) for r in result.replies if r.kind != "disconnect"]
                assert (result.accepted, got, result.disconnected) == (False, refusals, True), what
        server.wait_for(r"SV_DirectConnect: rejected connect from 127\.0\.0\.1:\d+, version 47")
        assert "Server uses protocol version 48.\n" == oc.REFUSALS["protocol"] % 48

        # the password ignores letter case
        with oc.Client(port) as client:
            assert client.connect("tester", userinfo={"password": "sESAME"}).accepted
        assert server.stop() == 0


def test_client_connect_names_the_granted_extensions(root):
    server, port = start(root, maxplayers=16)
    with server:
        rows = [  # (sv_allow_split, requested bits, granted bits)
            ("1", 0, 0), ("1", 1, 1), ("1", 2, 2), ("1", 6, 6), ("1", 7, 3), ("1", 5, 1),
            ("0", 7, 1), ("0", 6, 0),
        ]
        for i, (split, requested, granted) in enumerate(rows):
            typed(server, "sv_allow_split " + split, "row%d" % i)
            with oc.Client(port) as client:
                result = client.connect("ext%d" % i, extensions=requested)
                assert (result.accepted, result.extensions) == (True, granted), (split, requested)
        assert server.stop() == 0


def test_a_reconnect_too_soon_is_refused(root):
    server, port = start(root)
    with server, oc.Client(port) as client:
        assert client.connect("again").accepted
        result = client.connect("again")  # the same address, port and qport
        assert (result.accepted, [r.kind for r in result.replies]) == (False, ["disconnect"])
        server.wait_for(r"127\.0\.0\.1:%d:reconnect rejected : too soon" % client.port)

        typed(server, "sv_reconnect_limit 0", "no-limit")
        result = client.connect("again")
        assert result.accepted
        server.wait_for(r"127\.0\.0\.1:%d:reconnect\n" % client.port)
        names = [p["name"] for p in client.query("status")["players"]]
        assert names == ["again"]  # the slot was taken again, not a second one
        assert server.stop() == 0
