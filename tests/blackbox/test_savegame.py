"""Saved games through the console of a running server: "save" with a
signed-on player writes the save, a broken save is refused while the game
and its player go on, and "load" of the good one brings the level back."""
import os
import sys
import time
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import orvoclient as oc  # noqa: E402
from test_orvoclient import running_level  # noqa: E402


def wait_file(path, srv, timeout=10):
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            pytest.fail("%s was not written:\n%s" % (path, srv.output()))
        time.sleep(0.05)


def test_save_and_load_through_the_console(tmp_path):
    with running_level(tmp_path, "+sv_query_rate", "0", "+sv_query_total", "0") as (srv, client):
        saves = tmp_path / "root" / "vudud" / "save"
        player = oc.Client(client.server[1], timeout=2.0)
        assert player.connect("bob").accepted
        assert player.signon()[-1].startswith("begin ")
        srv.wait_for(r"putinserver bob")

        srv.send("save first")
        wait_file(saves / "first.sav", srv)
        assert not (saves / "first.tmp").exists()
        assert (saves / "box.lv1").exists()

        # a cut copy is refused and the game goes on with its player
        data = (saves / "first.sav").read_bytes()
        (saves / "cut.sav").write_bytes(data[:len(data) // 2])
        mark = srv.mark()
        srv.send("load cut")
        srv.wait_for(r"SV_LoadGame: save/cut\.sav .*the game goes on", since=mark)
        assert [p["name"] for p in client.query("status")["players"]] == ["bob"]
        assert client.query("info")["map"] == "box"

        # the whole one loads: the level starts again from the save, and the
        # players are sent to reconnect
        mark = srv.mark()
        srv.send("load first")
        srv.send("echo after-load")
        srv.wait_for(r"^after-load", since=mark)
        assert "SV_LoadGame:" not in srv.output()[mark:], srv.output()[mark:]
        assert client.query("info")["map"] == "box"
        assert client.query("status")["players"] == []
        assert srv.proc.poll() is None
