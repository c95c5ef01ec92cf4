"""Black-box tests of the console through the real server's standard input
and command line: line splitting, aliases, variables and their protection,
the order of "+" arguments and config.cfg, and the host's error commands."""
from orvo import Server, run_ds


def lines(text):
    """Output lines with the blank that ends every echoed word removed."""
    return [line.rstrip() for line in text.splitlines()]


def run_console(root, typed, args=()):
    res = run_ds(list(args), root, stdin_text=typed + "\nquit\n", net=True)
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
    res = run_ds([], root, stdin_text="quit\n", net=True)
    assert res.rc == 0, res
    res = run_ds([], root, stdin_text="exit\n", net=True)
    assert res.rc == 0, res


def test_self_queueing_alias_does_not_hang_the_server(root):
    with Server(root, [], net=True) as srv:
        srv.send("alias loop loop")
        srv.send("loop")
        srv.wait_for(r"more than 10000 lines")
        srv.send("echo still-here")
        srv.wait_for(r"^still-here")
        srv.send("quit")
        assert srv.proc.wait(timeout=10) == 0
