"""Self-test of the harness in orvo.py where a fault would make other tests
pass or hang wrongly: waits that start after the previous match or a mark,
a terminal server's stderr read while it runs, and the UDP client."""
import socket
import sys

import pytest

from orvo import Server, TerminalServer, udp_client


def test_a_wait_never_matches_output_before_its_start(root):
    with Server(root, ["-noip"]) as srv:
        srv.send("echo first")
        srv.wait_for(r"^first\s*$")
        srv.send("echo second")
        srv.wait_for(r"^second\s*$")
        srv.send("quit")
        assert srv.proc.wait(timeout=10) == 0
        # the output is complete now: only the start of each wait decides
        with pytest.raises(pytest.fail.Exception):
            srv.wait_for(r"^first\s*$", timeout=5)
        end = srv.mark()
        assert end == len(srv.output()) and srv.output().endswith("\n"), srv.output()
        with pytest.raises(pytest.fail.Exception):
            srv.wait_for(r"^second\s*$", since=end, timeout=5)
        # an explicit earlier mark sees the earlier line again
        match = srv.wait_for(r"^first\s*$", since=0)
        assert srv.output()[match.start():].startswith("first ")


STDERR_FLOOD = '''import sys
sys.stderr.write("==1==ERROR: a long sanitizer report line\\n" * 40000)
sys.stderr.flush()
print("after the report", flush=True)
'''


def test_a_terminal_server_is_not_stopped_by_a_long_report_on_stderr(root, tmp_path, monkeypatch):
    # a stand-in that writes far more to stderr than a pipe holds before its
    # last line on the terminal: unread, it would block and never get there
    stand_in = tmp_path / "stand_in"
    stand_in.write_text("#!%s\n%s" % (sys.executable, STDERR_FLOOD))
    stand_in.chmod(0o755)
    monkeypatch.setenv("ORVO_DS", str(stand_in))
    with TerminalServer(root, []) as srv:
        srv.wait_for(r"^after the report$", timeout=20)
        res = srv.finish()
    assert res.rc == 0, res.rc
    assert res.err.count("a long sanitizer report line\n") == 40000, len(res.err)


@pytest.mark.parametrize("host", ["0.0.0.0", "localhost", "10.0.0.1", "127.0.0.2", "::1"])
def test_the_udp_client_refuses_any_address_but_127_0_0_1(host):
    with pytest.raises(pytest.fail.Exception):
        udp_client(27015, host=host)


def test_the_udp_client_talks_to_its_server_port_only():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as server, \
         socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
        server.bind(("127.0.0.1", 0))
        server.settimeout(5)
        stranger.bind(("127.0.0.1", 0))
        with udp_client(server.getsockname()[1]) as client:
            client.send(b"\x01plain")
            data, sender = server.recvfrom(65536)
            assert data == b"\x01plain"
            assert sender == ("127.0.0.1", client.port)

            client.send_oob("rcon 1 pw status")
            assert server.recvfrom(65536)[0] == b"\xff\xff\xff\xffrcon 1 pw status"

            # a datagram from another port is not the server's answer
            stranger.sendto(b"stray", sender)
            server.sendto(b"answer", sender)
            assert client.recv(timeout=5) == b"answer"
            assert client.recv(timeout=0.2) is None
