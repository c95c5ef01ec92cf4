"""Black-box tests of the console's line editor: the server runs on a
pseudo-terminal (both standard input and output), keys are typed as a
terminal sends them, and the terminal's mode is read from the master side
before, during and after the run."""
import re
import signal
import termios
import time

from orvo import TerminalServer

UP = "\033[A"
DOWN = "\033[B"
LEFT = "\033[D"
HOME = "\033[H"
END = "\033[F"
# a printed line: after the erasing of the input line, if any, the time stamp
STAMP = r"^(?:.*\x1b\[K)?\[\d\d:\d\d:\d\d\] +"


def executed(text):
    """A regex for a line that the server printed (stamped), not the drawn
    input line or the ">" echo of a typed one."""
    return STAMP + re.escape(text) + r"\s*$"


def mode(srv):
    return termios.tcgetattr(srv._master)


def start(root, args=()):
    """A server whose editor has taken the terminal: what is typed before
    that would be the terminal's own line editing."""
    srv = TerminalServer(root, list(args) + ["-noip"], stdin_terminal=True)
    deadline = time.monotonic() + 20
    while mode(srv)[3] & termios.ICANON and time.monotonic() < deadline and srv.proc.poll() is None:
        time.sleep(0.05)
    return srv


def test_raw_mode_while_running_and_the_mode_restored_after_quit(root):
    with start(root) as srv:
        srv.send("echo started\n")
        srv.wait_for(executed("started"))
        during = mode(srv)
        # no line discipline and no echo, but Ctrl-C still raises SIGINT
        assert not during[3] & (termios.ICANON | termios.ECHO), during
        assert during[3] & termios.ISIG, during
        srv.send("quit\n")
        res = srv.finish()
        after = mode(srv)
    assert res.rc == 0, res
    assert after[3] & termios.ICANON and after[3] & termios.ECHO, after


def test_the_mode_is_restored_after_a_fatal_error_and_escape(root):
    with start(root) as srv:
        srv.send("echo started\n")
        srv.wait_for(executed("started"))
        srv.send("sys_error\n")
        srv.wait_for(r"Press Escape to exit")
        # an arrow key starts with ESC too: it does not end the wait
        srv.send(UP)
        srv.send("echo ignored\n")
        srv.send("\033")
        res = srv.finish()
        after = mode(srv)
    assert res.rc == 1, res
    assert "ignored" not in res.out.replace(">echo ignored", ""), res
    assert after[3] & termios.ICANON and after[3] & termios.ECHO, after


def test_a_quit_signal_restores_the_mode(root):
    with start(root) as srv:
        srv.send("echo started\n")
        srv.wait_for(executed("started"))
        srv.proc.send_signal(signal.SIGINT)  # Ctrl-C: "window closed"
        res = srv.finish()
        after = mode(srv)
    assert res.rc == 0, res
    assert after[3] & termios.ICANON and after[3] & termios.ECHO, after


def test_history_keeps_the_last_64_of_70_lines(root):
    with start(root) as srv:
        for i in range(1, 71):
            srv.send("echo h%d\n" % i)
        srv.wait_for(executed("h70"))
        # as far up as it goes: the seventh line is the oldest one kept
        srv.send(UP * 70 + "\n")
        srv.wait_for(executed("h7"))
        # one up is the line just run again; down past the newest is an empty line
        srv.send(UP + DOWN + DOWN + "echo fresh\n")
        srv.wait_for(executed("fresh"))
        srv.send(UP * 3 + "\n")  # past "echo fresh" and the h7 run again
        srv.wait_for(executed("h70"))
        srv.send("quit\n")
        assert srv.finish().rc == 0


def test_editing_keys_and_characters_that_are_keys_elsewhere(root):
    with start(root) as srv:
        # '&' and '(' are typed, not taken for Up and Down
        srv.send("echo \"a&b(c\"\n")
        srv.wait_for(executed("a&b(c"))
        # Left, Backspace, Home and End edit inside the line
        srv.send("cho xz" + LEFT + "y" + HOME + "e" + END + "!\b?\n")
        srv.wait_for(executed("xyz?"))
        srv.send("quit\n")
        assert srv.finish().rc == 0


def test_a_1024th_character_is_refused(root):
    with start(root) as srv:
        line = "echo " + "a" * 1018  # 1023 characters: the longest line
        srv.send(line + "bc\n")
        # up to the line's end: output can arrive in pieces, and "$" would
        # match the end of a piece
        match = srv.wait_for(STAMP + r"(a+\S*)[ \t]*\r?\n")
        assert match.group(1) == "a" * 1018, len(match.group(1))
        srv.send("quit\n")
        assert srv.finish().rc == 0


def test_tab_completes_once_per_key_press(root):
    with start(root) as srv:
        srv.send("set zzab_one 1\nset zzab_two 2\nset zzsolo_var 3\necho made\n")
        srv.wait_for(executed("made"))
        # one candidate: the name and a blank
        srv.send("zzso\t\n")
        srv.wait_for(r"zzsolo_var.*3")
        # several: the common prefix, printed once with the candidates
        mark = srv.mark()
        srv.send("zza\t")
        srv.wait_for(r"    zzab_two \"user cvar\"", since=mark)
        srv.send("one\n")
        srv.wait_for(r"zzab_one.*1")
        assert srv.output()[mark:].count("]zzab_") == 1, srv.output()[mark:]
        srv.send("quit\n")
        assert srv.finish().rc == 0

