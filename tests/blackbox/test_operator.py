"""Black-box tests of the operator's ban lists, server log and information
commands against the real server: the exact "listip" and "writeip" texts,
timed bans running out, a log file opened on a multiplayer map, log lines
sent to a UDP listener on 127.0.0.1, queries silenced by "addip", a test
client kicked and refused by "banid", and "say", "status" and a counted
"redirect" over the remote console."""
import os
import re
import sys
import time
from pathlib import Path

import pytest

from orvo import Server, udp_client
from test_server import free_port, game, start  # noqa: F401  (game is a fixture)

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))

import orvoclient as oc  # noqa: E402

PASSWORD = "opsecret"
STATUS_HEADER = ("num score ping    name                             lastmsg   address               port  \n"
                 "--- ----- ------- -------------------------------- --------- --------------------- ------\n")
LOG_STAMP = rb"L \d\d/\d\d/\d{4} - \d\d:\d\d:\d\d: "


def typed(srv, line, mark):
    """Types a console line and waits until it has run."""
    srv.send(line)
    srv.send("echo " + mark)
    srv.wait_for(r"^%s\s*$" % re.escape(mark))


@pytest.fixture
def idle(root):
    """A server without a level, with its port on 127.0.0.1."""
    port = free_port()
    with Server(root, ["+port", str(port)], net=True) as srv:
        srv.wait_for(r"Server IP address: 127\.0\.0\.1:%d" % port)
        yield srv, root, port


def test_listip_and_writeip_are_exact(idle):
    srv, root, _ = idle
    typed(srv, "addip 0 10.1", "added")
    mark = srv.mark()
    typed(srv, "listip", "listed")
    listed = srv.output()[mark:]
    assert re.search(r"ip ban list\n-----------\n10\.1\.0\.0 255\.255\.0\.0 permanent\n", listed), listed
    typed(srv, "writeip", "written")
    assert (root / "vudud" / "listip.cfg").read_bytes() == \
        b"//\t\t    listip.cfg - archive of IP blacklist\naddip 0 10.1.0.0 255.255.0.0\n"

    # an octet above 255 is refused, not wrapped into another address
    mark = srv.mark()
    typed(srv, "addip 0 10.300", "refused")
    assert "Usage: addip <minutes> <ip> [mask]" in srv.output()[mark:]
    typed(srv, "writeip", "rewritten")
    assert (root / "vudud" / "listip.cfg").read_bytes().count(b"addip") == 1
    assert srv.stop() == 0


def test_a_timed_ban_runs_out(idle):
    srv, _, _ = idle
    typed(srv, "addip 0.02 1.2.3.4", "timed")  # 1.2 seconds
    mark = srv.mark()
    typed(srv, "listip", "first")
    assert "1.2.3.4 255.255.255.255 expries in" in srv.output()[mark:]
    deadline = time.monotonic() + 20
    for n in range(200):
        mark = srv.mark()
        typed(srv, "listip", "again%d" % n)
        if "1.2.3.4" not in srv.output()[mark:]:
            break
        if time.monotonic() > deadline:
            pytest.fail("the timed ban was still listed after 20s")
        time.sleep(0.2)
    assert srv.stop() == 0


def test_log_on_a_multiplayer_map_opens_the_days_file(game):  # noqa: F811
    server, _ = start(game, "+maxplayers", "4", "+map", "box")
    with server:
        server.wait_for(r"player server started|Game started")
        server.send("log on")
        name = server.wait_for(r"Server logging data to file (logs/L\d{4}000\.log)").group(1)
        server.send("changelevel tworooms")
        server.wait_for(r"Spawn Server: tworooms\n")
        server.wait_for(r"player server started|Game started")
        assert server.stop() == 0
    first = (game / "vudud" / name).read_bytes()
    assert re.match(LOG_STAMP + rb'Log file started \(file "' + name.encode() +
                    rb'"\) \(game "vudud"\) \(version "48/0\.19\.4/\d+"\)\n', first), first
    # the map change closed that file and opened the next number
    assert first.endswith(b"Log file closed\n"), first
    following = (game / "vudud" / name.replace("000.log", "001.log")).read_bytes()
    assert re.search(rb'Loading map "tworooms"\n', following), following


def test_logaddress_sends_each_line_to_the_listener(idle):
    srv, _, port = idle
    mark = srv.mark()
    typed(srv, "logaddress 127.0.0.1 0", "refused")
    assert "logaddress:  must specify a valid port" in srv.output()[mark:]
    with udp_client(port) as listener:
        typed(srv, "logaddress 127.0.0.1 %d" % listener.port, "set")
        srv.wait_for(r"logaddress:  127\.0\.0\.1:%d" % listener.port, since=mark)
        srv.send("log on")  # one player: no file or console line, the listener still hears
        packet = listener.recv(timeout=10.0)
        assert packet is not None, "no log packet"
        assert re.match(rb"\xff\xff\xff\xfflog " + LOG_STAMP + rb'Log file started \(file "logs/L\d{4}000\.log"\)', packet), packet
        assert packet.endswith(b"\n") and b"\0" not in packet, packet
        srv.send("log off")
        packet = listener.recv(timeout=10.0)
        assert packet is not None and re.match(rb"\xff\xff\xff\xfflog " + LOG_STAMP + rb"Log file closed\n$", packet), packet
    assert srv.stop() == 0


def test_say_status_and_redirect_over_the_remote_console(game):  # noqa: F811
    server, port = start(game, "+maxplayers", "4", "+rcon_password", PASSWORD, "+map", "box")
    with server:
        server.wait_for(r"player server started|Game started")
        with udp_client(port) as client:
            client.send_oob("rcon %s say hello \"big\" world\n" % PASSWORD)
            server.wait_for(r"^<[^>\n]*> hello big world\n")
            client.send_oob("rcon %s status\n" % PASSWORD)
            server.wait_for(r"^map: box \(x 0 y 0 z 0\)\n")
            server.wait_for("^" + re.escape(STATUS_HEADER))
        # a counted redirect outlasts its command: the next console lines go to the operator
        with udp_client(port) as client:
            client.send_oob("rcon %s redirect 3\n" % PASSWORD)
            assert client.recv(timeout=5.0) == b"\xff\xff\xff\xffprint\nRedirection enabled for next 3 lines\n"
            server.send("echo line-one")  # the typed line and its output: the last two lines
            assert client.recv(timeout=5.0) == b"\xff\xff\xff\xffprint\n>echo line-one\n"
            assert client.recv(timeout=5.0) == b"\xff\xff\xff\xffprint\nline-one \n"
            server.wait_for(r"End of redirection!")
            server.send("echo line-two")
            server.wait_for(r"^line-two")
            assert client.recv(timeout=1.0) is None
        mark = server.mark()
        typed(server, "redirect", "typed")
        assert "redirect is only valid from rcon" in server.output()[mark:]
        assert server.stop() == 0



def test_addip_silences_the_address_until_removed(game):  # noqa: F811
    server, port = start(game, "+maxplayers", "4", "+map", "box")
    with server, oc.Client(port) as client:
        server.wait_for(r"player server started|Game started")
        assert client.query("ping").kind == "ack"
        typed(server, "addip 0 127.0.0.1", "banned")
        assert client.query("ping", timeout=1.0) is None
        assert client.query("info", timeout=1.0) is None
        typed(server, "removeip 127.0.0.1", "lifted")
        assert client.query("ping").kind == "ack"
        assert server.stop() == 0


def test_banid_kicks_the_client_and_refuses_its_return(game):  # noqa: F811
    server, port = start(game, "+maxplayers", "4", "+map", "box")
    with server:
        server.wait_for(r"player server started|Game started")
        with oc.Client(port) as client:
            assert client.connect("cheater").accepted
            # the ID in another case still names the client
            server.send("banid 0 %s \"wall hack\" kick" % client.client_id.upper())
            server.wait_for(r'cheater was kicked with message: "Kicked and banned for wall hack"')
            deadline = time.monotonic() + 5
            while not client.oob and time.monotonic() < deadline:
                client.pump(0.2)
            assert any(r.kind == "errormsg" and r["text"] == "Kicked with message:\nKicked and banned for wall hack\n"
                       for r in client.oob), client.oob
        with oc.Client(port) as again:
            again.client_id = client.client_id
            result = again.connect("cheater")
            assert (result.accepted, result.reason) == (False, "banned")
        assert server.stop() == 0
