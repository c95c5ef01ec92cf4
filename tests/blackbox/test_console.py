"""Black-box tests of the console through the real server's standard input
and command line: line splitting, aliases, variables and their protection,
secrets in the output and the log, the order of "+" arguments and
config.cfg, a change of game, and the host's error commands."""
import re
import socket
import time

from orvo import Server, make_root, only_in_private_network, run_ds, two_games


def own_port():
    """A UDP port on loopback that nothing holds now, so that servers of
    tests running side by side do not fight over the default port."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return ["+port", str(sock.getsockname()[1])]


def lines(text):
    """Output lines with the blank that ends every echoed word removed; the
    ">line" echo of typed lines is left out, so only what ran is seen."""
    return [line.rstrip() for line in text.splitlines() if not line.startswith(">")]


def run_console(root, typed, args=()):
    res = run_ds(list(args) + own_port(), root, stdin_text=typed + "\nquit\n", net=True)
    assert res.rc == 0, res
    return res


def test_lines_split_at_semicolons_and_aliases_take_the_rest_of_their_line(root):
    res = run_console(root, "echo a;echo b\n"
                            "echo \"c;d\"\n"
                            "alias x echo from-x; echo after-alias\n"
                            "x\n"
                            "alias y \"echo y1; echo y2\"\n"
                            "y\n"
                            "echo kept // echo hidden")
    out = lines(res.out)
    expected = ["a", "b", "c;d", "after-alias", "from-x", "y1", "y2", "kept"]
    found = [line for line in out if line in expected]
    assert found == expected, res
    assert not any("hidden" in line for line in out), res


def test_variables_print_set_and_protect(root):
    res = run_console(root, "set foo 1\n"
                            "foo\n"
                            "foo 2\n"
                            "foo\n"
                            "host_serverstate 1\n"
                            "host_serverstate")
    out = lines(res.out)
    assert "foo: 1 ( 1 )" in out, res
    assert "foo: 2 ( 1 )" in out, res
    assert "host_serverstate is write protected." in out, res
    assert "host_serverstate: 0" in out, res


def test_secrets_never_reach_the_output_or_the_engine_log(root):
    res = run_console(root, "rcon_password hunter2\n"
                            "rcon_password\n"
                            "set rcon_password hunter2\n"
                            "cvarlist rcon\n"
                            "apropos password\n"
                            "cmd_scripting 1\n"
                            "echo [$rcon_password]", args=["-dev", "5", "-log"])
    out = lines(res.out)
    assert "rcon_password: *** (  )" in out, res
    assert "[]" in out, res
    assert "hunter2" not in res.out + res.err, res
    log = (root / "engine.log").read_text(errors="replace")
    assert "rcon_password: ***" in log and "hunter2" not in log, log


def test_alias_listings_never_show_a_secret_in_an_alias_text(root):
    res = run_console(root, "alias pw \"rcon_password hunter2\"\n"
                            "alias\n"
                            "apropos pw\n"
                            "apropos nter2", args=["-dev", "5", "-log"])
    out = lines(res.out)
    assert any(line.startswith("pw : rcon_password ***") for line in out), res
    assert "alias pw: rcon_password ***" in out, res
    assert "0 result" in out, "a search does not see through the mask: %s" % res
    assert "hunter2" not in res.out + res.err, res
    log = (root / "engine.log").read_text(errors="replace")
    assert "rcon_password ***" in log and "hunter2" not in log, log


@only_in_private_network
def test_change_of_game_starts_the_console_afresh(tmp_path):
    port = own_port()
    root = make_root(tmp_path, files=two_games(int(port[1])))
    with Server(root, ["-game", "vudud", "-dev", "3"] + port, net=True) as srv:
        srv.send("alias before echo from-before;set scratch 1;cmdlist")
        srv.wait_for(r"total commands")
        srv.send("game other")
        srv.wait_for(r"change game to 'Other Game'")
        srv.send("before;scratch;set fresh 2;fresh;cmdlist")
        srv.wait_for(r"fresh: 2 \( 2 \)(.|\n)*total commands")
        out = srv.output()
        after = out[out.index("change game"):]
        # the old instance's alias and variable are gone, every command is registered once
        assert "from-before" not in after and "scratch:" not in after, after
        assert "already defined" not in out, out
        counts = re.findall(r"(\d+) total commands", out)
        assert len(counts) == 2 and counts[0] == counts[1], counts
        srv.send("quit")
        assert srv.proc.wait(timeout=10) == 0


@only_in_private_network
def test_plus_groups_run_once_per_process_and_never_take_censored_words(tmp_path):
    port = own_port()
    root = make_root(tmp_path, files=two_games(int(port[1])))
    with Server(root, ["+echo", "PLUS", "-game", "vudud"] + port, net=True) as srv:
        srv.wait_for(r"^PLUS\s*$")
        srv.send("game other")
        # the new instance is on loopback through other/config.cfg, not "+ip"
        srv.wait_for(r"change game to 'Other Game'(.|\n)*Server IP address: 127\.0\.0\.1:%s"
                     % port[1])
        srv.send("echo settled")
        srv.wait_for(r"^settled")
        out = srv.output()
        srv.send("quit")
        assert srv.proc.wait(timeout=10) == 0
    assert [line for line in lines(out) if "PLUS" in line] == ["PLUS"], out
    assert "censored" not in out, out


def test_repeated_host_error_in_an_alias_leaves_the_host_pool_as_it_was(root):
    with Server(root, own_port(), net=True) as srv:
        srv.send("echo ready")
        srv.wait_for(r"^ready")
        time.sleep(0.5)  # an error in the first frames is fatal; these must come later
        srv.send('alias boom "host_error bang with some words"')
        srv.send("boom")
        srv.wait_for(r"Host_Error: bang")
        srv.send("memlist")  # the pool's size from here on is the baseline
        srv.wait_for(r"(?s)memory pool list:.*Total allocated size")
        for _ in range(5):
            # one at a time: an abort drops the typed lines of its frame
            srv.send("boom")
            srv.wait_for(r"Host_Error: bang")
        srv.send("memlist")
        srv.wait_for(r"(?s)memory pool list:.*?Total allocated size")
        srv.send("echo after-the-aborts")
        srv.wait_for(r"^after-the-aborts")
        out = srv.output()
        srv.send("quit")
        assert srv.proc.wait(timeout=10) == 0
    second = out[out.rindex("memory pool list:"):]
    pool = [line for line in second.splitlines() if line.endswith("Zone Engine")
            or "Zone Engine (" in line]
    assert len(pool) == 1 and "byte change" not in pool[0], second


def test_quit_exits_0(root):
    res = run_ds(own_port(), root, stdin_text="quit\n", net=True)
    assert res.rc == 0, res
    res = run_ds(own_port(), root, stdin_text="exit\n", net=True)
    assert res.rc == 0, res


def test_self_queueing_alias_does_not_hang_the_server(root):
    with Server(root, own_port(), net=True) as srv:
        srv.send("alias loop loop")
        srv.send("loop")
        srv.wait_for(r"more than 10000 lines")
        srv.send("echo still-here")
        srv.wait_for(r"^still-here")
        srv.send("quit")
        assert srv.proc.wait(timeout=10) == 0


def test_plus_arguments_run_before_config_cfg(tmp_path):
    root = make_root(tmp_path, files={"vudud/config.cfg": "echo from-config\n"})
    res = run_console(root, "echo typed", args=["+echo", "plus"])
    out = lines(res.out)
    assert "plus" in out and "from-config" in out and "typed" in out, res
    assert out.index("plus") < out.index("from-config") < out.index("typed"), res


def test_host_error_in_a_frame_drops_the_rest_of_the_buffer_and_the_server_goes_on(root):
    with Server(root, own_port(), net=True) as srv:
        srv.send("echo ready")
        srv.wait_for(r"^ready")
        time.sleep(0.5)  # an error in the first frames is fatal; this one must come later
        srv.send("host_error boom;echo dropped-same-line")
        srv.wait_for(r"Host_Error: boom")
        srv.send("echo alive")
        srv.wait_for(r"^alive")
        assert not any("dropped-same-line" in line for line in lines(srv.output()))
        assert srv.proc.poll() is None
        srv.send("quit")
        assert srv.proc.wait(timeout=10) == 0


def test_host_error_during_start_up_is_fatal(root):
    res = run_ds(["+host_error", "early"] + own_port(), root, net=True)
    assert res.rc == 1, res
    assert "Host_InitError: early" in res.out + res.err, res


def test_sys_error_exits_1_without_waiting_when_stdin_is_not_a_terminal(root):
    started = time.monotonic()
    res = run_ds(own_port(), root, stdin_text="sys_error\n", net=True, timeout=15)
    assert res.rc == 1, res
    assert time.monotonic() - started < 10, res
