"""Black-box tests of the console through the real server's standard input
and command line: line splitting, aliases, variables and their protection,
the order of "+" arguments and config.cfg, and the host's error commands."""
import socket
import time

from orvo import Server, make_root, run_ds


def own_port():
    """A UDP port on loopback that nothing holds now, so that servers of
    tests running side by side do not fight over the default port."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return ["+port", str(sock.getsockname()[1])]


def lines(text):
    """Output lines with the blank that ends every echoed word removed."""
    return [line.rstrip() for line in text.splitlines()]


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
    assert "hidden" not in res.out, res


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
        assert "dropped-same-line" not in srv.output()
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
