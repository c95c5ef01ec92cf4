"""Black-box tests of start-up, the engine log, signals and the console
output of the real server."""
import re
import shutil
import signal
import subprocess
import time

import pytest

from orvo import (Server, TerminalServer, binary, make_root, only_in_private_network, run_ds,
                  run_ds_terminal, two_games)

RULER = "=" * 80
STAMPED_LINE = re.compile(r"^\[\d\d:\d\d:\d\d\]  \S")


# variables of a sanitizer's shared run-time that an instrumented build copies
# into the program (copy relocations), so the run-time finds them there
SANITIZER_RUNTIME = re.compile(r"^__(asan|ubsan|lsan|sanitizer)_")


def test_only_the_host_entry_points_are_exported():
    """The launcher's three entry points, under their C names, and nothing of
    the engine or the toolchain besides."""
    nm = shutil.which("nm")
    if not nm:
        pytest.skip("nm (binutils) is not installed")
    res = subprocess.run([nm, "-D", "--defined-only", binary()], capture_output=True,
                         text=True, timeout=60)
    assert res.returncode == 0, res.stderr
    exported = {}
    for line in res.stdout.splitlines():
        fields = line.split()
        assert len(fields) == 3, line
        if not SANITIZER_RUNTIME.match(fields[2]):
            exported[fields[2]] = fields[1]
    assert exported == {"Host_Main": "T", "Host_Shutdown": "T", "Host_AbortCurrentFrame": "T"}, \
        res.stdout


def test_help_prints_the_usage_and_exits_1(root):
    for flag in ("-help", "-h", "--help"):
        res = run_ds([flag], root)
        assert res.rc == 1, res
        assert "Usage:\n\t    <orvo_binary>.exe [options] [+command1] [+command2 arg]\n" in res.out, res
        assert "   -dev <level>       set developer level\n" in res.out, res
        assert "-disablehelp       disable this message" in res.err, res


def test_disablehelp_suppresses_the_usage(root):
    res = run_ds(["-help", "-disablehelp"], root, stdin_text="quit\n")
    assert "Usage:" not in res.out + res.err, res
    assert res.rc == 0, res


def test_daemonize_is_refused(root):
    res = run_ds(["-daemonize"], root)
    assert res.rc == 1, res
    assert "Daemonize not supported on this platform!" in res.out, res
    assert "Daemonize not supported on this platform!" in res.err, res


def test_missing_root_directory_is_fatal(root):
    res = run_ds([], root, env={"ORVOND_BASEDIR": "/nonexistent/"})
    assert res.rc == 1, res
    assert "Changing working directory to /nonexistent failed.\n" in res.out, res


@pytest.mark.parametrize("args, banner", [
    (["-dev", "5"], True),
    (["-dev"], True),
    (["-console"], True),
    (["-dev", "0"], False),
    ([], False),
    (["-log"], False),
])
def test_opening_banner_needs_dev_or_console(root, args, banner):
    res = run_ds(args, root, stdin_text="quit\n")
    assert res.rc == 0, res
    assert ("Orvond-Sel (build " in res.out and "started at" in res.out) == banner, res
    # the root is named with the banner, and only with it
    assert ("%s is working directory now\n" % root in res.out) == banner, res


def test_dev_5_log_writes_engine_log_and_sigterm_quits_cleanly(root):
    with Server(root, ["-dev", "5", "-log"]) as srv:
        srv.wait_for(r"started at")
        time.sleep(0.3)  # let the frame loop run
        rc = srv.stop(signal.SIGTERM)
        out = srv.output()
    assert rc == 0, out
    log = (root / "engine.log").read_text()
    opening = re.search(r"^%s\n\tOrvond-Sel \(build \d+, \S+-\S+\) started at .+\n%s\n" % (RULER, RULER), log)
    closing = re.search(r"\n%s\n\tOrvond-Sel \(build \d+\) stopped at .+\n%s\n$" % (RULER, RULER), log)
    assert opening and closing, log
    # developer 5 shows the notes of the shutdown
    assert "SV_UnloadProgs()" in out, out


def test_log_without_dev_writes_no_engine_log(root):
    res = run_ds(["-log"], root, stdin_text="quit\n")
    assert res.rc == 0, res
    assert not (root / "engine.log").exists()


def test_dev_1_counts_as_3(root):
    res = run_ds(["-dev", "1"], root, stdin_text="quit\n")
    assert "SV_UnloadProgs()" not in res.out, res
    res = run_ds(["-dev", "5"], root, stdin_text="quit\n")
    assert "SV_UnloadProgs()" in res.out, res


def test_stdout_lines_are_stamped_and_free_of_colour_codes(root):
    with Server(root, ["-dev", "3"]) as srv:
        srv.send("sleeptime -1")
        srv.wait_for(r"Bogus sleeptime detected")
        assert srv.stop() == 0
        raw = srv.raw_output()
    warning = [l for l in raw.splitlines() if "Bogus sleeptime detected" in l]
    assert re.match(r"^\[\d\d:\d\d:\d\d\]  Warning: Bogus sleeptime detected, resetting\.$",
                    warning[0]), warning
    assert STAMPED_LINE.match(raw.splitlines()[0]), raw
    assert not re.search(r"\^\d", raw), raw


def test_frame_variables_start_at_their_defaults_and_a_bogus_sleeptime_goes_back(root):
    with Server(root, []) as srv:
        srv.send("fps_max")
        srv.wait_for(r"^fps_max: 72 \( 72 \)\s*$")
        srv.send("sleeptime 50")
        srv.wait_for(r"Bogus sleeptime detected, resetting")
        srv.send("sleeptime")
        srv.wait_for(r"^sleeptime: 1 \( 1 \)\s*$")
        assert srv.stop() == 0


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_quit_signals_end_with_exit_0(root, sig):
    with Server(root, ["-dev", "3"]) as srv:
        time.sleep(0.3)
        assert srv.stop(sig) == 0, srv.output()


def test_end_of_input_only_stops_reading(root):
    # run_ds closes stdin at once; the server must keep running until a signal
    with Server(root, []) as srv:
        srv.proc.stdin.close()
        time.sleep(0.5)
        assert srv.proc.poll() is None, srv.output()
        assert srv.stop(signal.SIGINT) == 0


def test_nul_bytes_in_typed_input_hide_nothing(root):
    res = run_ds([], root, stdin_text="\0echo a\0b\nquit\n", timeout=10)
    assert res.rc == 0, res
    assert re.search(r"^ab\s*$", res.out, re.MULTILINE), res


def test_typed_input_longer_than_the_buffer_is_cut_and_a_last_unended_line_still_runs(root):
    # the first 4096 bytes go as one line, the rest follows as a line of its own;
    # "quit" without a newline before end of input is still a line
    typed = "echo " + "x" * 4200 + "TAIL\necho last\nquit"
    res = run_ds([], root, stdin_text=typed, timeout=10)
    assert res.rc == 0, res.out[-2000:]
    assert re.search(r"^>x+TAIL\s*$", res.out, re.MULTILINE), res.out[-2000:]
    assert re.search(r"^last\s*$", res.out, re.MULTILINE), res.out[-2000:]


def test_a_stream_of_input_that_never_pauses_leaves_frames_and_signals_working(root):
    # "yes" writes faster than any server reads: each frame takes one buffer
    flood = subprocess.Popen(["yes", "echo flood"], stdout=subprocess.PIPE)
    try:
        with Server(root, [], stdin=flood.stdout) as srv:
            srv.wait_for(r"^flood\s*$")
            time.sleep(0.3)
            assert srv.stop(signal.SIGTERM) == 0, srv.output()[-2000:]
    finally:
        flood.kill()
        flood.wait()
        flood.stdout.close()


@only_in_private_network
def test_change_of_game_restarts_the_host_in_the_same_process(tmp_path):
    root = make_root(tmp_path, files=two_games(27015))
    with Server(root, ["-dev", "3", "-log", "-game", "vudud"]) as srv:
        srv.wait_for(r"started at")
        srv.send("game vudud")
        srv.wait_for(r"^vudud already active$")
        srv.send("game other")
        srv.wait_for(r"\(build \d+\) change game to 'Other Game' at (.|\n)*started at")
        # "-game vudud" is censored in the new instance, so "other" stays active
        srv.send("fs_path")
        srv.wait_for(r"^other/\s+gamedir")
        assert srv.stop(signal.SIGINT) == 0
    log = (root / "engine.log").read_text()
    assert log.count("started at") == 2, log
    assert log.index("change game to 'Other Game'") < log.rindex("started at") < log.index(") stopped at"), log


CLEAR_SCREEN = "\033[H\033[2J\033[3J"


def test_clear_empties_a_terminal_and_leaves_redirected_output_alone(root):
    typed = "echo before\nclear\necho after\nquit\n"
    term = run_ds_terminal([], root, stdin_text=typed)
    assert term.rc == 0, term
    # the screen is emptied between the two lines, exactly once
    assert term.raw_out.count(CLEAR_SCREEN) == 1, repr(term.raw_out)
    # the output lines, not the echo of the typed ones (">echo before")
    before = re.search(r"^before", term.out, re.M).start()
    after = re.search(r"^after", term.out, re.M).start()
    assert before < term.out.index(CLEAR_SCREEN) < after, \
        repr(term.raw_out)

    piped = run_ds([], root, stdin_text=typed)
    assert piped.rc == 0, piped
    assert "\033" not in piped.raw_out, repr(piped.raw_out)
    assert piped.out.index("before") < piped.out.index("after"), piped


def test_fatal_error_waits_for_escape_only_on_a_terminal(root):
    # both ends on a terminal: the operator reads the error, Escape ends it
    with TerminalServer(root, [], stdin_terminal=True) as srv:
        srv.wait_for(r"Server IP address")
        srv.send("sys_error\n")
        srv.wait_for(r"Invoked sys error")
        time.sleep(0.5)
        assert srv.proc.poll() is None, srv.raw_output()
        srv.send("\033")
        res = srv.finish()
    assert res.rc == 1, res
    assert "stopped with error" in res.out, res

    # output to a terminal but input from a pipe: nobody can answer, exit at once
    res = run_ds_terminal([], root, stdin_text="sys_error\n", timeout=10)
    assert res.rc == 1, res
    assert "stopped with error" in res.out, res
