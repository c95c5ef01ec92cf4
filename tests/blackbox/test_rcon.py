"""The remote console of a server without a level, over UDP on loopback:
every packet is read, so the socket drains; an "rcon" request with the
right password runs with the rights of the server's console and returns
its output; anything else is dropped without an answer."""
import re
import socket
import time

import pytest

from orvo import Server

OOB = b"\xff\xff\xff\xff"
PASSWORD = "secret"


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    """A UDP socket on 127.0.0.1 that talks to one server; every wait is
    bounded. The server answers in the order it reads, so a request that
    must go unanswered is followed by one that is answered."""

    def __init__(self, port):
        self.server = ("127.0.0.1", port)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(5)

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendto(data, self.server)

    def packet(self):
        try:
            data, _ = self.sock.recvfrom(65536)
        except socket.timeout:
            pytest.fail("no packet from the server within 5s")
        return data

    def rcon(self, words):
        """Sends "rcon <words>" and returns the text of its answer. Each
        printed line comes as "print\\n<line>"; the last packet holds what
        is left, nothing when the output ended a line."""
        self.send(OOB + b"rcon " + words.encode("latin-1") + b"\n")
        text = ""
        while True:
            data = self.packet()
            assert data.startswith(OOB + b"print\n"), data
            body = data[len(OOB) + len("print\n"):].decode(errors="replace")
            if not body:
                return text
            text += body


def rx_queue(port):
    """Bytes waiting in the receive queue of the UDP socket on 127.0.0.1:port."""
    local = "0100007F:%04X" % port
    with open("/proc/net/udp") as table:
        for row in table.read().splitlines()[1:]:
            fields = row.split()
            if fields[1] == local:
                return int(fields[4].split(":")[1], 16)
    pytest.fail("no socket on %s in /proc/net/udp" % local)


def typed(srv, line, mark):
    """Types a console line and waits until it has run: typed lines and
    packets are taken in different steps of a frame."""
    srv.send(line)
    srv.send("echo " + mark)
    srv.wait_for(r"^%s\s*$" % re.escape(mark))


def echoed(out, word):
    """Whether "echo <word>" ran: its output line, not the "Rcon from" line."""
    return re.search(r"^%s\s*$" % re.escape(word), out, re.MULTILINE) is not None


@pytest.fixture
def server(root):
    port = free_udp_port()
    with Server(root, ["+rcon_password", PASSWORD, "+port", str(port)], net=True) as srv:
        srv.wait_for(r"Server IP address: 127\.0\.0\.1:%d" % port)
        client = Client(port)
        try:
            yield srv, client, port
        finally:
            client.close()


def test_junk_is_read_and_dropped_so_the_socket_drains(server):
    srv, client, port = server
    junk = [b"", b"x", OOB[:3], b"\xfe\xff\xff\xff" + b"s" * 40, OOB + b"info 48\n",
            OOB + b"RCON " + PASSWORD.encode() + b" echo upper\n", OOB + bytes(range(256)),
            b"plain junk " * 100]
    for i in range(2000):
        client.send(junk[i % len(junk)])

    deadline = time.monotonic() + 10
    while rx_queue(port):
        if time.monotonic() > deadline:
            pytest.fail("the server's socket still holds %d bytes" % rx_queue(port))
        time.sleep(0.05)

    # no junk was answered: the first packet is the answer to this request
    assert client.rcon(PASSWORD + " echo drained") == "drained \n"
    assert not echoed(srv.output(), "upper"), "the request word is case-sensitive"


def test_passwords_are_compared_exactly_and_never_shown(server):
    srv, client, port = server
    rows = [  # (rcon_password, word sent, runs)
        (PASSWORD, PASSWORD, True),
        (PASSWORD, "wrong", False),
        (PASSWORD, PASSWORD.upper(), False),
        (PASSWORD, PASSWORD[:-1], False),
        (PASSWORD, '""', False),
        ('""', '""', False),  # an empty password refuses everything
        ('""', "anything", False),
    ]
    for i, (password, sent, runs) in enumerate(rows):
        typed(srv, "rcon_password %s" % password, "set%d" % i)
        answer = client.rcon("%s echo row%d" % (sent, i))
        srv.wait_for(r"Rcon from 127\.0\.0\.1:%d:\necho row%d$" % (client.sock.getsockname()[1], i))
        if runs:
            assert answer == "row%d \n" % i, (i, answer)
        else:
            assert "Bad rcon_password.\n" in answer and "row%d" % i not in answer, (i, answer)
        assert echoed(srv.output(), "row%d" % i) == runs, (i, srv.output())

    # the "Rcon from" line masks a password set through the remote console,
    # and shows no control bytes
    typed(srv, "rcon_password %s" % PASSWORD, "set-again")
    assert client.rcon(PASSWORD + " rcon_password newpass") == ""
    assert client.rcon("newpass echo renewed") == "renewed \n"
    assert client.rcon("newpass nosuchcommand \"\x1b[2J\"") == ""
    srv.wait_for(r"Rcon from .*\nnosuchcommand")
    out = srv.output()
    for secret in (PASSWORD, "newpass", "wrong", PASSWORD.upper(), "anything"):
        assert secret not in out, (secret, out)
    assert re.search(r"^Rcon from [^\n]*:\nrcon_password \*\*\*$", out, re.MULTILINE), out
    assert "\x1b" not in srv.raw_output(), out


def test_only_rcon_is_answered_and_an_aborted_command_ends_its_redirect(server):
    srv, client, port = server
    srv.send("echo ready")
    srv.wait_for(r"^ready")
    time.sleep(0.5)  # an error in the first frames is fatal; this one must come later

    # other connectionless requests get nothing: the rcon answer comes first
    for request in ("info 48", "ping", "status", "getchallenge", "rcon2 %s echo no" % PASSWORD):
        client.send(OOB + request.encode() + b"\n")
    assert client.rcon(PASSWORD + " echo first") == "first \n"

    # a Host_Error inside the command still answers its sender, and what the
    # console prints afterwards stays local
    answer = client.rcon(PASSWORD + " host_error remote-boom")
    assert "Host_Error: ^7remote-boom\n" in answer, answer
    typed(srv, "echo local-only", "typed")
    assert client.rcon(PASSWORD + " echo next") == "next \n"

    # text printed while an answer is sent is not redirected into itself
    typed(srv, "net_showpackets 1", "showing")
    assert client.rcon(PASSWORD + " echo shown") == "shown \n"
    assert srv.proc.poll() is None
