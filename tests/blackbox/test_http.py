"""The HTTP downloader against a small web server on 127.0.0.1 run by the
test: the exact request, a reply header split over several writes, and the
replies that must fail (no Content-Length, 404, a stall, an early close),
each leaving nothing behind in downloaded/. The web server answers by the
last element of the requested path; every wait is bounded."""
import re
import socket
import threading
import time

import pytest

from orvo import Server

BODY = b"hello world, over http"


class WebServer:
    """One listening TCP socket on 127.0.0.1; each connection is read up to
    the end of its request, kept in `requests`, and answered by `reply`."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.open = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.done.set()
        self.thread.join(5)
        for conn in self.open:
            conn.close()
        self.sock.close()

    def _serve(self):
        while not self.done.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            conn.settimeout(5)
            request = b""
            try:
                while b"\r\n\r\n" not in request and len(request) < 8192:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    request += chunk
            except socket.timeout:
                pass
            self.requests.append(request)
            self.reply(conn, request)

    def reply(self, conn, request):
        path = request.split(b" ")[1] if request.count(b" ") >= 2 else b""
        name = path.split(b"?")[0].rsplit(b"/", 1)[-1]
        pieces, keep_open = {
            # the header in four writes, the body's start with its last one
            b"split.txt": ([b"HTTP/1.0 200 OK\r\nServer: t", b"est\r\nContent-Le",
                            b"ngth: %d\r\n\r" % len(BODY), b"\n" + BODY[:5], BODY[5:]], False),
            b"a%20b%2Bc.txt": ([b"HTTP/1.1 200 OK\r\ncontent-length: %d\r\n\r\n" % len(BODY) + BODY], False),
            # more bytes than announced: only the announced ones are stored
            b"long.txt": ([b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n" + BODY], False),
            b"nolength.txt": ([b"HTTP/1.0 200 OK\r\nServer: test\r\n\r\n" + BODY], False),
            b"missing.txt": ([b"HTTP/1.0 404 Not Found\r\nX-Note: \x1b[31mred\r\n\r\nno"], False),
            b"fake200.txt": ([b"HTTP/1.0 404 Not Found\r\nX: 200 OK\r\n\r\n"], False),
            b"badlength.txt": ([b"HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n"], False),
            b"early.txt": ([b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + BODY], False),
            b"stall.txt": ([], True),
            b"stallbody.txt": ([b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc"], True),
        }.get(name, ([b"HTTP/1.0 404 Not Found\r\n\r\n"], False))
        try:
            for piece in pieces:
                conn.sendall(piece)
                time.sleep(0.05)  # each write its own TCP segment
        except OSError:
            pass
        if keep_open:
            self.open.append(conn)
        else:
            conn.close()


@pytest.fixture
def web():
    server = WebServer()
    yield server
    server.close()


def downloaded(root):
    folder = root / "vudud" / "downloaded"
    if not folder.exists():
        return {}
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def test_request_bytes_split_header_and_success(root, web):
    (root / "vudud" / "fastdl.txt").write_text(
        "ftp://127.0.0.1/nope not-a-url http://127.0.0.1:%d/fastdl/\n" % web.port)
    with Server(root, ["+http_useragent", "test-agent"]) as srv:
        srv.send('http_download "maps/a b+c.txt"')
        srv.wait_for(r"^HTTP: Successfully downloaded downloaded/maps/a b\+c\.txt, processing disabled!$")
        srv.send("http_download sound/split.txt")
        srv.wait_for(r"^HTTP: File size is %d$" % len(BODY))
        srv.wait_for(r"^HTTP: Successfully downloaded downloaded/sound/split\.txt, processing disabled!$")
        srv.send("http_download long.txt")
        srv.wait_for(r"^HTTP: Successfully downloaded downloaded/long\.txt")
        out = srv.output()

    # only the file path is percent-encoded; the server path stays as given
    assert web.requests[0] == (b"GET /fastdl/maps/a%20b%2Bc.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                               b"User-Agent: test-agent\r\n\r\n"), web.requests
    assert web.requests[1].startswith(b"GET /fastdl/sound/split.txt HTTP/1.0\r\n"), web.requests
    assert "HTTP: Starting download maps/a b+c.txt from 127.0.0.1" in out
    assert downloaded(root) == {"maps/a b+c.txt": BODY, "sound/split.txt": BODY, "long.txt": BODY[:5]}


@pytest.mark.parametrize("name, message", [
    ("nolength.txt", r"HTTP: File size is unknown!"),
    ("missing.txt", r"HTTP: Bad response:\nHTTP/1\.0 404 Not Found\nX-Note: \[31mred\n\n"),
    ("fake200.txt", r"HTTP: Bad response:\nHTTP/1\.0 404 Not Found"),
    ("badlength.txt", r"HTTP: Bad Content-Length in the reply:"),
    ("early.txt", r"HTTP: Server closed the connection after %d of 100 bytes of early\.txt!" % len(BODY)),
    ("stall.txt", r"HTTP: Timeout on receiving data!"),
    ("stallbody.txt", r"HTTP: Timeout on receiving data!"),
])
def test_failed_replies_leave_nothing_behind(root, web, name, message):
    with Server(root, ["+http_timeout", "1", "+http_addcustomserver", "http://127.0.0.1:%d" % web.port]) as srv:
        srv.send("http_download " + name)
        srv.wait_for(message)
        srv.wait_for(r"^HTTP: No servers to download %s!$" % re.escape(name))
        srv.send("http_list")
        srv.send("echo listed")
        srv.wait_for(r"^listed")
        out = srv.output()
    # a server without a path: the request starts with the file path itself
    assert web.requests[0].startswith(b"GET %s HTTP/1.0\r\n" % name.encode()), web.requests
    assert "\x1b" not in out
    assert "Successfully" not in out and "\t0 " not in out
    assert downloaded(root) == {}


def test_next_server_after_a_failure_and_no_overwrite(root, web):
    (root / "vudud" / "fastdl.txt").write_text("http://127.0.0.1:%d/good/\n" % web.port)
    (root / "vudud" / "downloaded").mkdir()
    (root / "vudud" / "downloaded" / "split.txt").write_bytes(b"mine")
    with Server(root, ["+http_addcustomserver", "http://127.0.0.1:%d/bad/nolength.txt?" % web.port]) as srv:
        srv.send("http_download maps/split.txt")
        srv.wait_for(r"HTTP: File size is unknown!")
        srv.wait_for(r"^HTTP: Successfully downloaded downloaded/maps/split\.txt")
        srv.send("http_download split.txt")
        srv.wait_for(r"^HTTP: downloaded/split\.txt already exists, the download is not stored!$")
    assert [r.split(b"\r\n")[0] for r in web.requests] == [
        b"GET /bad/nolength.txt?maps/split.txt HTTP/1.0", b"GET /good/maps/split.txt HTTP/1.0",
        b"GET /bad/nolength.txt?split.txt HTTP/1.0", b"GET /good/split.txt HTTP/1.0"]
    assert downloaded(root) == {"maps/split.txt": BODY, "split.txt": b"mine"}


def test_commands_and_refused_names(root, web):
    url = "http://127.0.0.1:%d/s/" % web.port
    with Server(root, ["+http_timeout", "30", "+http_addcustomserver", url]) as srv:
        srv.send("http_skip")
        srv.send("http_cancel")
        srv.send("http_download")
        srv.wait_for(r"^Use download <gamedir_path>$")
        for bad in ['"a;b.txt"', "../up.txt", "/abs.txt", '"a\\b.txt"']:
            srv.send("http_download " + bad)
        srv.send('http_addcustomserver "http://127.0.0.1:1/x;quit"')
        srv.send("http_addcustomserver http://127.0.0.1:99999/")
        srv.send("http_download stall.txt")
        srv.send("http_download second.txt")
        srv.wait_for(r"HTTP: Request sent!")
        srv.send("http_list")
        listing = srv.wait_for(r"^\t0 \d http://127\.0\.0\.1:%d//s/stall\.txt 0\n\t1 0 http://127\.0\.0\.1:%d//s/second\.txt 0$"
                               % (web.port, web.port))
        assert listing.group(0).startswith("\t0 6 "), listing.group(0)  # waiting for the reply
        # cancel gives the first file up at once, without trying another server
        srv.send("http_cancel")
        srv.wait_for(r"^HTTP: Starting download second\.txt from 127\.0\.0\.1$")
        srv.wait_for(r"^HTTP: Bad response:")
        srv.wait_for(r"^HTTP: No servers to download second\.txt!$")
        srv.send("http_download third.txt")
        srv.send("http_download fourth.txt")
        srv.send("http_clear")
        srv.send("echo cleared")
        srv.wait_for(r"^cleared")
        since = srv.mark()
        srv.send("http_list")
        srv.send("echo listed")
        srv.wait_for(r"^listed")
        out = srv.output()
        assert "\t" not in out[since:], out[since:]  # the queue is empty
    assert out.count("HTTP_AddDownload: refused file name") == 4, out
    assert '"http://127.0.0.1:1/x;quit" is not valid url!' in out
    assert '"http://127.0.0.1:99999/" is not valid url!' in out
    assert [r.split(b"\r\n")[0] for r in web.requests[:2]] == [b"GET /s/stall.txt HTTP/1.0", b"GET /s/second.txt HTTP/1.0"]
    assert downloaded(root) == {}


def test_server_list_is_never_read_from_downloaded(root, web):
    (root / "vudud" / "downloaded").mkdir()
    (root / "vudud" / "downloaded" / "fastdl.txt").write_text("http://127.0.0.1:%d/\n" % web.port)
    with Server(root, []) as srv:
        srv.send("http_download split.txt")
        srv.wait_for(r"^HTTP: No servers to download split\.txt!$")
    assert web.requests == []
