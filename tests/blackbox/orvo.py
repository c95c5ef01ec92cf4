"""Black-box harness: runs the real orvo_ds in a temporary root directory,
feeds its standard input and reads its standard output with the time stamps
of the console stripped. Every wait is bounded; a server that outlives its
time-out is killed and the test fails. Every server starts with "+ip
127.0.0.1" so that it binds loopback only; net=True also adds the network
arguments of a test that talks to the server over UDP."""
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


class TerminalServer:
    """A server whose standard output (and, with stdin_terminal, standard
    input too) is a pseudo-terminal; stderr stays a pipe. The terminal's
    "\r\n" line ends come back as "\n"; nothing else is changed."""

    def __init__(self, root, args, env=None, stdin_terminal=False):
        self._master, slave = os.openpty()
        self._buf = bytearray()
        self._eof = False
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

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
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

    def _read_some(self, left):
        ready, _, _ = select.select([self._master], [], [], max(0.0, min(left, 0.2)))
        if not ready:
            return
        try:
            chunk = os.read(self._master, 65536)
        except OSError:  # EIO: the last writer has gone
            chunk = b""
        if chunk:
            self._buf += chunk
        else:
            self._eof = True

    def raw_output(self):
        return bytes(self._buf).replace(b"\r\n", b"\n").decode(errors="replace")

    def wait_for(self, regex, timeout=10):
        """The first match of regex in the stamped output, waiting for more."""
        pattern = re.compile(regex, re.MULTILINE)
        deadline = time.monotonic() + timeout
        while True:
            match = pattern.search(strip_stamps(self.raw_output()))
            if match:
                return match
            left = deadline - time.monotonic()
            if left <= 0 or self._eof:
                pytest.fail("no %r on the terminal within %ss (rc %r)\n%s"
                            % (regex, timeout, self.proc.poll(), self.raw_output()))
            self._read_some(left)

    def finish(self, timeout=10):
        """Reads to the end of the output and returns the Result; kills and
        fails when the server has not ended within timeout."""
        deadline = time.monotonic() + timeout
        while not self._eof:
            left = deadline - time.monotonic()
            if left <= 0:
                self.proc.kill()
                self.proc.wait()
                pytest.fail("orvo_ds did not end within %ss\n%s" % (timeout, self.raw_output()))
            self._read_some(left)
        rc = self.proc.wait(timeout=max(deadline - time.monotonic(), 1))
        return Result(rc, self.raw_output(), self.proc.stderr.read().decode(errors="replace"))


def run_ds_terminal(args, root, stdin_text="", env=None, timeout=20):
    """Like run_ds, but standard output is a terminal; stdin stays a pipe."""
    with TerminalServer(root, args, env=env) as srv:
        srv.send(stdin_text)
        srv.close_input()
        return srv.finish(timeout)


class Server:
    """A server in the background with a stdin pipe; stops when the block ends."""

    def __init__(self, root, args, env=None, net=False, stdin=None):
        """stdin: a file or pipe to read instead of the pipe that send() feeds."""
        self._cond = threading.Condition()
        self._out = []
        self._err = []
        self.proc = subprocess.Popen(_command(args, net), cwd=str(root),
                                     env=_environment(root, env),
                                     stdin=stdin if stdin is not None else subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._readers = [threading.Thread(target=self._pump, args=(self.proc.stdout, self._out),
                                          daemon=True),
                         threading.Thread(target=self._pump, args=(self.proc.stderr, self._err),
                                          daemon=True)]
        for t in self._readers:
            t.start()

    def _pump(self, stream, sink):
        while True:
            chunk = stream.read1(65536)
            if not chunk:
                break
            with self._cond:
                sink.append(chunk.decode(errors="replace"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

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

    def output(self):
        with self._cond:
            return strip_stamps("".join(self._out))

    def raw_output(self):
        """Standard output as written, time stamps included."""
        with self._cond:
            return "".join(self._out)

    def errors(self):
        with self._cond:
            return "".join(self._err)

    def wait_for(self, regex, timeout=10):
        """The first match of regex in the output so far, waiting for more."""
        pattern = re.compile(regex, re.MULTILINE)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                match = pattern.search(strip_stamps("".join(self._out)))
                if match:
                    return match
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._alive_readers()):
                    break
                self._cond.wait(min(left, 0.1))
        pytest.fail("no %r in the output within %ss (rc %r)\n--- stdout\n%s\n--- stderr\n%s"
                    % (regex, timeout, self.proc.poll(), self.output(), self.errors()))

    def _alive_readers(self):
        return any(t.is_alive() for t in self._readers)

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
        for t in self._readers:
            t.join(timeout=5)
        try:
            if self.proc.stdin:
                self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass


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
