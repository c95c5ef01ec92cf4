"""Soak test of movement over lossy channels, sized to run in CI within about
90 seconds: 16 test clients on the sample game's "box" walk for 60 seconds
while each drops 5% of its datagrams both ways; none may be dropped by the
server, none may be kicked as a speed hacker, every one must have moved, and
the server's CPU time per frame is printed (the query limits, which count
every client at 127.0.0.1 as one address, are lifted)."""
import os
import random
import re
import select
import sys
import time
from pathlib import Path

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import orvoclient as oc  # noqa: E402
from test_orvoclient import running_level  # noqa: E402

CLIENTS = 16
SECONDS = 60.0
LOSS = 0.05
SEND_INTERVAL = 0.05
POSITION = r"(-?\d+\.\d) (-?\d+\.\d) (-?\d+\.\d)"


class LossyClient(oc.Client):
    """a test client whose datagrams are lost at `loss` in each direction"""

    def __init__(self, port, seed):
        super().__init__(port, timeout=2.0)
        self.loss = 0.0
        self.rng = random.Random(seed)
        self.lost = [0, 0]  # sent, received

    def send_raw(self, data):
        if self.loss and self.rng.random() < self.loss:
            self.lost[0] += 1
            return
        super().send_raw(data)

    def recv_raw(self, timeout=None):
        while True:
            data = super().recv_raw(timeout)
            if data is None or not self.loss or self.rng.random() >= self.loss:
                return data
            self.lost[1] += 1


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_sixteen_lossy_walkers_for_a_minute(tmp_path, capsys):
    extra = ("+maxplayers", str(CLIENTS), "+sv_query_rate", "0", "+sv_query_total", "0")
    with running_level(tmp_path, *extra) as (srv, query):
        clients = []
        for i in range(CLIENTS):
            c = LossyClient(query.server[1], seed=i)
            assert c.connect("soak%d" % i).accepted, i
            sent = c.signon()
            assert sent[-1].startswith("begin "), (i, sent)
            c.loss = LOSS
            clients.append(c)
        by_sock = {c.sock: c for c in clients}

        mark = srv.mark()
        srv.send("status")
        fps = float(srv.wait_for(r"fps: (\d+\.\d)", since=mark).group(1))

        cpu_before = cpu_seconds(srv.proc.pid)
        start = time.monotonic()
        next_send = start
        while time.monotonic() - start < SECONDS:
            now = time.monotonic()
            if now >= next_send:
                for i, c in enumerate(clients):
                    # each walks its own way and turns a quarter every 3 seconds
                    yaw = (i * 22.5 + 90.0 * int((now - start) / 3.0)) % 360.0
                    c.send_walk(forward=320.0, yaw=yaw)
                next_send = now + SEND_INTERVAL
            ready, _, _ = select.select(list(by_sock), [], [], max(0.0, next_send - time.monotonic()))
            for sock in ready:
                c = by_sock[sock]
                raw = c.recv_raw(0.0)
                if raw is not None:
                    c._take(raw, [])
        elapsed = time.monotonic() - start
        cpu = cpu_seconds(srv.proc.pid) - cpu_before

        players = sorted(p["name"] for p in query.query("status")["players"])
        out = srv.output()
        with capsys.disabled():
            print("\nsoak: %d clients for %.0f s at %.0f%% loss: server %.1f%% of a core, "
                  "%.3f ms of CPU per frame at %.0f frames a second; datagrams lost %d out, %d in"
                  % (CLIENTS, elapsed, LOSS * 100, 100.0 * cpu / elapsed, 1000.0 * cpu / (elapsed * fps), fps,
                     sum(c.lost[0] for c in clients), sum(c.lost[1] for c in clients)))

        assert players == sorted("soak%d" % i for i in range(CLIENTS))
        for text in ("dropped", "timed out", "failed command checksum", "Speedhacking"):
            assert text not in out, text
        # a client starved of the processor on a loaded machine can send a
        # burst that runs ahead; that warns, and only repeated warnings kick
        assert out.count("(speedhack?)") <= CLIENTS, out.count("(speedhack?)")
        for i in range(CLIENTS):
            spots = set(re.findall(r"origin soak%d %s" % (i, POSITION), out))
            assert len(spots) > 3, ("soak%d did not walk" % i, sorted(spots)[:5])
        for c in clients:
            assert not c.errors, c.errors
            c.disconnect()
