"""The master-server list as an operator meets it: the built-in entries, the
game folder's "orvocomm.lst", the list commands typed at the console, and a
public server without a level that never looks a master up. Heartbeats and
the farewell need a running level: the unit test of the list shows their
packets, and test_server.py shows them from "+map"."""
from orvo import Server, run_ds

HEADER = "Master servers\n=============\n"
BUILT_IN = "1\tms1.orvond.example:27010\n2\tms2.orvond.example:27010\n"


def listings(out):
    """Every listing printed, as text from the header to the last entry."""
    found = []
    lines = out.split("\n")
    for i, line in enumerate(lines):
        if line == "Master servers" and i + 1 < len(lines) and lines[i + 1] == "=============":
            block = [line, lines[i + 1]]
            for entry in lines[i + 2:]:
                head, tab, _ = entry.partition("\t")
                if not (tab and head.isdigit()):
                    break
                block.append(entry)
            found.append("\n".join(block) + "\n")
    return found


def test_list_file_and_console_commands(root):
    (root / "vudud" / "orvocomm.lst").write_text(
        "// master 10.0.0.1:1\njunk master 127.0.0.1:27010 Master 127.0.0.9:1 master")
    result = run_ds([], root, stdin_text="listmasters\naddmaster\naddmaster 127.0.0.2:27010\n"
                    "addmaster 127.0.0.1:27010\nlistmasters\nclearmasters\nlistmasters\nquit\n")
    assert result.rc == 0, result
    assert listings(result.out) == [
        HEADER + BUILT_IN + "3\t127.0.0.1:27010\n4\t\n",
        HEADER + BUILT_IN + "3\t127.0.0.1:27010\n4\t\n5\t127.0.0.2:27010\n",
        HEADER,
    ], result
    assert "Usage: addmaster <address>\n" in result.out, result


def test_harness_clears_the_list_of_a_network_server(root):
    result = run_ds([], root, stdin_text="listmasters\nquit\n", net=True)
    assert result.rc == 0, result
    assert listings(result.out) == [HEADER], result


def test_public_server_without_a_level_looks_up_no_master(root):
    # the built-in names stay in the list and the rule holds, but without a
    # level there is no heartbeat and no farewell, so no name is looked up
    args = ["-dev", "5", "+public", "1", "+maxplayers", "8", "+sv_master_verbose_heartbeats", "1"]
    with Server(root, args) as srv:
        srv.send("listmasters")
        srv.wait_for(r"2\tms2\.orvond\.example:27010")
        assert srv.stop() == 0
    out = srv.output()
    for text in ("heartbeat to", "Can't resolve adr", "resolves"):
        assert text not in out, out
