"""Black-box harness: runs the real orvo_ds in a temporary root directory,
feeds its standard input and reads its standard output with the time stamps
of the console stripped. Every wait is bounded; a server that outlives its
time-out is killed and the test fails. Every server starts with "+ip
127.0.0.1" so that it binds loopback only; net=True also adds the network
arguments of a test that talks to the server over UDP, and udp_client() is
the test's end of that talk (127.0.0.1 only).

A running server's output is read by threads as it comes, so a server never
blocks on a full pipe. Each wait_for searches from the end of the previous
match, or from a mark taken with mark() before a command was sent: a line
printed earlier can never satisfy a later wait."""
import ipaddress
import os
import re
import select
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

# "[hh:mm:ss] " then the blank that separates the stamp from the text
STAMP = re.compile(r"^\[\d\d:\d\d:\d\d\]  ", re.MULTILINE)

# Every server binds loopback only; a test's own "+ip" comes later and wins.
LOOPBACK_ARGS = ["+ip", "127.0.0.1"]
# what a test that talks to the network adds on top (no master list)
NET_ARGS = ["+clearmasters"]


def private_network():
    """True inside a network namespace that holds loopback only, as
    scripts/test provides: a server there can reach nothing but loopback."""
    return [name for _, name in socket.if_nameindex()] == ["lo"]


# A change of game starts a new instance that does not run the "+" arguments
# again, so "+ip 127.0.0.1" no longer holds for it: such a test runs only
# where nothing but loopback exists.
only_in_private_network = pytest.mark.skipif(
    not private_network(),
    reason="needs a private network namespace holding only loopback (run through scripts/test)")


def two_games(port):
    """Files of a root with the games "vudud" and "other" ("Other Game").
    The config.cfg of "other" binds the new instance after a change of game
    to loopback and to port, since the "+" arguments do not run again."""
    return {
        "vudud/gameinfo.txt": 'title "Vudud"\n',
        "other/gameinfo.txt": 'title "Other Game"\n',
        "other/config.cfg": "ip 127.0.0.1\nport %d\n" % port,
    }


def binary():
    path = os.environ.get("ORVO_DS")
    if not path:
        build = os.environ.get("ORVO_BUILD_DIR")
        if not build:
            source = os.environ.get("ORVO_SOURCE_DIR",
                                    str(Path(__file__).resolve().parents[2]))
            build = os.path.join(source, "build")
        path = os.path.join(build, "orvo_ds")
    if not os.access(path, os.X_OK):
        pytest.fail("orvo_ds not found at %s (set ORVO_DS)" % path)
    return path


def strip_stamps(text):
    return STAMP.sub("", text)


def _environment(root, env):
    full = dict(os.environ)
    for key in ("ORVOND_GAMEDIR", "ORVOND_RODIR"):
        full.pop(key, None)
    full["ORVOND_BASEDIR"] = str(root)
    for key, value in (env or {}).items():
        if value is None:
            full.pop(key, None)
        else:
            full[key] = str(value)
    return full


def _check_bind_address(args):
    """A test may give its own "+ip" only for a loopback address or for
    malformed dotted text (which the server refuses without a look-up):
    never every interface, another address or a host name."""
    for i, arg in enumerate(args[:-1]):
        if arg.lower() != "+ip":
            continue
        value = args[i + 1]
        try:
            ok = ipaddress.ip_address(value).is_loopback
        except ValueError:
            ok = bool(value) and all(c.isdigit() or c == "." for c in value)
        if not ok:
            pytest.fail("a test server may bind loopback only, not +ip %r" % value)


def _command(args, net):
    args = [str(a) for a in args]
    _check_bind_address(args)
    return [binary()] + LOOPBACK_ARGS + (NET_ARGS if net else []) + args


class Result:
    def __init__(self, rc, raw_out, err):
        self.rc = rc
        self.raw_out = raw_out  # stdout as the server wrote it, stamps included
        self.out = strip_stamps(raw_out)
        self.err = err

    def __repr__(self):
        return "Result(rc=%r)\n--- stdout\n%s--- stderr\n%s" % (self.rc, self.out, self.err)


def run_ds(args, root, stdin_text="", env=None, timeout=20, net=False):
    """Runs the server to its end with stdin_text then end of input."""
    proc = subprocess.Popen(_command(args, net), cwd=str(root), env=_environment(root, env),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate(stdin_text.encode(), timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        pytest.fail("orvo_ds %s did not end within %ss\n--- stdout\n%s\n--- stderr\n%s"
                    % (args, timeout, strip_stamps(out.decode(errors="replace")),
                       err.decode(errors="replace")))
    return Result(proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"))


class _Stream:
    """Bytes a reader thread gathers from one of the server's outputs, as
    text; `ended` once the writer has gone. Shares the owner's condition."""

    def __init__(self, cond, crlf=False):
        self._cond = cond
        self._crlf = crlf  # a terminal's "\r\n" line ends come back as "\n"
        self._data = bytearray()
        self.ended = False

    def pump(self, read):
        """Reads chunks with read() until it gives b"" (run on a thread)."""
        while True:
            try:
                chunk = read()
            except (OSError, ValueError):  # EIO: the terminal's last writer has gone
                chunk = b""
            with self._cond:
                if not chunk:
                    self.ended = True
                    self._cond.notify_all()
                    return
                self._data += chunk
                self._cond.notify_all()

    def text_locked(self):
        data = bytes(self._data)
        if self._crlf:
            data = data.replace(b"\r\n", b"\n")
        return data.decode(errors="replace")


class _Waits:
    """mark() and wait_for() over self._out, a _Stream of stdout."""

    def _start_readers(self, streams):
        self._readers = [threading.Thread(target=stream.pump, args=(read,), daemon=True)
                         for stream, read in streams]
        for t in self._readers:
            t.start()

    def _join_readers(self, timeout=5):
        for t in self._readers:
            t.join(timeout=timeout)

    def raw_output(self):
        """Standard output as written (time stamps included)."""
        with self._cond:
            return self._out.text_locked()

    def output(self):
        return strip_stamps(self.raw_output())

    def errors(self):
        with self._cond:
            return self._err.text_locked()

    def mark(self):
        """The place in output() where its last whole line ends now; a wait
        given since=mark sees only what comes after it. Take it before
        sending the command whose answer the wait is for."""
        return self.output().rfind("\n") + 1

    def wait_for(self, regex, timeout=10, since=None):
        """The first match of regex in output() after `since` (a mark), by
        default after the previous wait's match; waits up to timeout seconds
        for more output. The next wait starts where this match ends."""
        pattern = re.compile(regex, re.MULTILINE)
        start = self._cursor if since is None else since
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                match = pattern.search(strip_stamps(self._out.text_locked()), start)
                if match:
                    self._cursor = match.end()
                    return match
                left = deadline - time.monotonic()
                if left <= 0 or self._out.ended:
                    break
                self._cond.wait(min(left, 0.1))
        pytest.fail("no %r in the output after position %d within %ss (rc %r)\n"
                    "--- stdout\n%s\n--- stderr\n%s"
                    % (regex, start, timeout, self.proc.poll(), self.output(), self.errors()))


class TerminalServer(_Waits):
    """A server whose standard output (and, with stdin_terminal, standard
    input too) is a pseudo-terminal; stderr stays a pipe. Both are read on
    threads as the server writes, so a long report on stderr cannot stop it.
    The terminal's "\r\n" line ends come back as "\n"; nothing else is
    changed."""

    def __init__(self, root, args, env=None, stdin_terminal=False):
        self._master, slave = os.openpty()
        self._cond = threading.Condition()
        self._out = _Stream(self._cond, crlf=True)
        self._err = _Stream(self._cond)
        self._cursor = 0
        try:
            self.proc = subprocess.Popen(_command(args, False), cwd=str(root),
                                         env=_environment(root, env),
                                         stdin=slave if stdin_terminal else subprocess.PIPE,
                                         stdout=slave, stderr=subprocess.PIPE)
        except BaseException:
            os.close(self._master)
            raise
        finally:
            os.close(slave)
        self._start_readers([(self._out, lambda: os.read(self._master, 65536)),
                             (self._err, lambda: self.proc.stderr.read1(65536))])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._join_readers()
        os.close(self._master)
        return False

    def send(self, text):
        """Types text (no newline is added); through the terminal when it is stdin."""
        if self.proc.stdin:
            self.proc.stdin.write(text.encode())
            self.proc.stdin.flush()
        else:
            os.write(self._master, text.encode())

    def close_input(self):
        if self.proc.stdin:
            self.proc.stdin.close()

    def finish(self, timeout=10):
        """Waits for the end of the output and returns the Result; kills and
        fails when the server has not ended within timeout."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not self._out.ended and time.monotonic() < deadline:
                self._cond.wait(min(deadline - time.monotonic(), 0.1))
            ended = self._out.ended
        if not ended:
            self.proc.kill()
            self.proc.wait()
            pytest.fail("orvo_ds did not end within %ss\n%s" % (timeout, self.raw_output()))
        rc = self.proc.wait(timeout=max(deadline - time.monotonic(), 1))
        self._join_readers()
        return Result(rc, self.raw_output(), self.errors())


def run_ds_terminal(args, root, stdin_text="", env=None, timeout=20):
    """Like run_ds, but standard output is a terminal; stdin stays a pipe."""
    with TerminalServer(root, args, env=env) as srv:
        srv.send(stdin_text)
        srv.close_input()
        return srv.finish(timeout)


class Server(_Waits):
    """A server in the background with a stdin pipe; stops when the block ends."""

    def __init__(self, root, args, env=None, net=False, stdin=None):
        """stdin: a file or pipe to read instead of the pipe that send() feeds."""
        self._cond = threading.Condition()
        self._out = _Stream(self._cond)
        self._err = _Stream(self._cond)
        self._cursor = 0
        self.proc = subprocess.Popen(_command(args, net), cwd=str(root),
                                     env=_environment(root, env),
                                     stdin=stdin if stdin is not None else subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._start_readers([(self._out, lambda: self.proc.stdout.read1(65536)),
                             (self._err, lambda: self.proc.stderr.read1(65536))])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.stop()
        return False

    def send(self, line):
        """Types one line into the server's console."""
        if not line.endswith("\n"):
            line += "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Sends sig and returns the exit code; kills and fails after timeout."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            self._close()
            pytest.fail("orvo_ds did not stop within %ss after signal %s\n--- stdout\n%s"
                        % (timeout, sig, self.output()))
        self._close()
        return rc

    def _close(self):
        self._join_readers()
        try:
            if self.proc.stdin:
                self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass


LOOPBACK = "127.0.0.1"
UDP_MAX_WAIT = 30.0  # the longest a receive may wait


class UdpClient:
    """The test's UDP socket on 127.0.0.1, talking to one server port. Only
    datagrams from that port count; every receive is bounded."""

    def __init__(self, port, host=LOOPBACK):
        if host != LOOPBACK:
            pytest.fail("a test talks to %s only, not to %r" % (LOOPBACK, host))
        if not 0 < int(port) < 65536:
            pytest.fail("no UDP port %r" % (port,))
        self.server = (LOOPBACK, int(port))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((LOOPBACK, 0))
        self.port = self.sock.getsockname()[1]  # the client's own port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def send(self, data):
        """Sends one datagram of bytes to the server."""
        self.sock.sendto(bytes(data), self.server)

    def send_oob(self, text):
        """Sends a connectionless packet: four 0xFF bytes, then text (str or bytes)."""
        if isinstance(text, str):
            text = text.encode()
        self.send(b"\xff\xff\xff\xff" + text)

    def recv(self, timeout=2.0):
        """The next datagram from the server, or None when none came within
        timeout seconds (at most UDP_MAX_WAIT)."""
        deadline = time.monotonic() + max(0.0, min(timeout, UDP_MAX_WAIT))
        while True:
            left = max(0.0, deadline - time.monotonic())
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            data, sender = self.sock.recvfrom(65536)
            if sender == self.server:
                return data

    def close(self):
        self.sock.close()


def udp_client(port, host=LOOPBACK):
    """A UdpClient for the server on port; any host but 127.0.0.1 is refused."""
    return UdpClient(port, host)


def make_root(tmp_path, game="vudud", files=None):
    """A root directory under tmp_path holding files ({path under the root:
    bytes or str}); without files it holds an empty folder of the game."""
    root = Path(tmp_path) / "root"
    root.mkdir(parents=True, exist_ok=True)
    if not files:
        (root / game).mkdir(exist_ok=True)
    for rel, data in (files or {}).items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(data, str):
            data = data.encode()
        path.write_bytes(data)
    return root
