"""Black-box tests of game selection, the search paths and script loading,
run against the real server over stdin with generated game trees."""
import os
import re
import signal
import subprocess
import sys

import pytest

from orvo import binary, make_root, run_ds

sys.path.insert(0, os.path.join(os.environ.get("ORVO_SOURCE_DIR", ".."), "tests", "tools"))
from fsgen import pak_bytes, write_tree  # noqa: E402

COLOR = re.compile(r"\^\d")


def plain(text):
    """Output without colour codes (however the console renders them), with
    runs of blanks made one and none at line ends, and without the echo
    (">line") of the typed commands."""
    lines = [l for l in COLOR.sub("", text).splitlines() if not l.startswith(">")]
    return "\n".join(re.sub(r"(?<=\S) {2,}", " ", l).rstrip() for l in lines)


def run(root, commands, args=(), **kw):
    """Runs the commands, then "quit"; "-noip": these tests need no socket,
    so they never meet another server's port."""
    stdin = "".join(c + "\n" for c in commands) + "quit\n"
    return run_ds(["-noip"] + list(args), root, stdin_text=stdin, **kw)


def search_path_listing(out):
    """The lines of each "fs_path" listing in the output exactly as printed
    (colour codes are dropped on standard output), one list per call."""
    listings, current = [], None
    for line in out.splitlines():
        if line.strip() == "Current search path:":
            current = []
            listings.append(current)
        elif current is not None:
            if re.match(r"^\S.*/( \S+)*$|^\S.*\(\d+ files\)( \S+)*$", line):
                current.append(line)
            else:
                current = None
    return listings


GAMEINFO = 'title "%s"\nbasedir "%s"\n'


# which copies of "order.cfg" exist -> which one "exec order" must run
EXEC_ORDER = [
    ({"custom", "gamedir", "pak1", "pak0"}, "from_custom"),
    ({"gamedir", "pak1", "pak0"}, "from_gamedir"),
    ({"pak1", "pak0"}, "from_pak1"),
    ({"pak0"}, "from_pak0"),
    ({"custom", "pak0"}, "from_custom"),
]


@pytest.mark.parametrize("present,want", EXEC_ORDER)
def test_exec_order(tmp_path, present, want):
    files = {"vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud")}
    if "custom" in present:
        files["vudud/custom/order.cfg"] = "echo from_custom\n"
    if "gamedir" in present:
        files["vudud/order.cfg"] = "echo from_gamedir\n"
    root = make_root(tmp_path, files=files)
    for pak in ("pak0", "pak1"):
        if pak in present:
            (root / "vudud" / (pak + ".pak")).write_bytes(
                pak_bytes([("order.cfg", b"echo from_%s\n" % pak.encode())]))

    res = run(root, ["exec order"])
    ran = re.findall(r"^from_\w+$", plain(res.out), re.M)
    assert ran == [want], res.out


def test_fs_path_lists_the_search_order(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "fb/gameinfo.txt": GAMEINFO % ("Fallback", "vudud"),
        "mod/gameinfo.txt": 'title Mod\nbasedir vudud\nfallback_dir fb\n',
    })
    (root / "vudud" / "pak0.pak").write_bytes(pak_bytes([("a.txt", b"a"), ("b.txt", b"b")]))
    (root / "mod" / "pak0.pak").write_bytes(pak_bytes([("c.txt", b"c")]))
    (root / "mod" / "pak1.pak").write_bytes(pak_bytes([("d.txt", b"d"), ("e.txt", b"e"), ("f.txt", b"f")]))

    res = run(root, ["fs_path"], ["-game", "mod"])
    listings = search_path_listing(res.out)
    assert listings, res.out
    assert listings[0] == [
        "mod/custom/ custom",
        "mod/ gamedir",
        "mod/pak1.pak (3 files) gamedir",
        "mod/pak0.pak (1 files) gamedir",
        "mod/downloaded/ custom",
        "fb/",
        "vudud/",
        "vudud/pak0.pak (2 files)",
    ], res.out


def test_base_game_chain_survives_rescan(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "vudud/base.cfg": "echo from_base\n",
        "mid/gameinfo.txt": GAMEINFO % ("Mid", "vudud"),
        "mid/mid.cfg": "echo from_mid\n",
        "top/gameinfo.txt": GAMEINFO % ("Top", "mid"),
    })
    res = run(root, ["fs_path", "fs_rescan", "fs_path", "fs_rescan", "fs_path", "exec base", "exec mid"],
              ["-game", "top"])
    listings = search_path_listing(res.out)
    assert len(listings) == 3, res.out
    assert listings[0] == listings[1] == listings[2], res.out
    assert listings[0] == [
        "top/custom/ custom",
        "top/ gamedir",
        "top/downloaded/ custom",
        "mid/",
        "vudud/",
    ], res.out
    out = plain(res.out)
    assert re.search(r"^from_base$", out, re.M) and re.search(r"^from_mid$", out, re.M), res.out


def test_clearpaths_then_rescan(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "vudud/hello.cfg": "echo hello_ran\n",
    })
    res = run(root, ["fs_clearpaths", "exec hello", "echo cleared", "fs_rescan", "exec hello"])
    out = plain(res.out)
    assert out.count("hello_ran") == 1, res.out
    assert out.index("cleared") < out.index("hello_ran"), res.out


def test_exec_finds_names_in_other_letter_case(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "vudud/CFG/Mixed.CFG": "echo mixed_ran\n",
    })
    res = run(root, ["exec cfg/mixed.cfg", "exec CFG/MIXED"])
    assert plain(res.out).count("mixed_ran") == 2, res.out


@pytest.mark.parametrize("name", ["../outside.cfg", "///outside.cfg", "c:outside.cfg", "..\\outside.cfg",
                                  "..\\\\outside.cfg",
                                  "../outside", "/../outside.cfg"])
def test_exec_outside_the_game_runs_nothing(tmp_path, name):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "outside.cfg": "echo outside_ran\n",
        "vudud/sub/placeholder.txt": "x",
    })
    res = run(root, ['exec "%s"' % name, "echo still_running"])
    out = plain(res.out)
    assert "outside_ran" not in out, res.out
    assert re.search(r"^still_running$", out, re.M), res.out
    assert res.rc == 0, res.err


def test_crc32_and_md5(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "vudud/nine.txt": "123456789",
        "vudud/empty.txt": "",
    })
    res = run(root, ["crc32 nine.txt", "md5 nine.txt", "md5 empty.txt",
                     "crc32", "crc32 a b", "md5", "crc32 missing.txt", "md5 missing.txt", "echo done"])
    lines = [l.strip() for l in plain(res.out).splitlines()]
    start = lines.index("0x340bc6d9")
    assert lines[start:start + 7] == [
        "0x340bc6d9",
        "25f9e794323b453885f5181f1b624d0b",
        "d41d8cd98f00b204e9800998ecf8427e",
        "Use crc32 <path>",
        "Use crc32 <path>",
        "Use md5 <path>",
        "done",  # a missing file prints nothing
    ], res.out


def test_liblist_only_game_gets_a_converted_gameinfo(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/liblist.gam": 'game "Liblist Game"\nstartmap "dm1.bsp"\nmpentity "info_mp"\n',
    })
    assert not (root / "vudud" / "gameinfo.txt").exists()
    res = run(root, ["fs_path"])
    assert res.rc == 0, res.err
    text = (root / "vudud" / "gameinfo.txt").read_text()
    assert text.startswith("// generated by Orvond\n\n\n"), text
    assert 'title\t\t"Liblist Game"\n' in text
    assert 'startmap\t\t"dm1"\n' in text
    assert 'mp_entity\t\t"info_mp"\n' in text
    assert "vudud/ gamedir" in search_path_listing(res.out)[0][1], res.out


def test_game_option_naming_a_missing_folder(tmp_path):
    root = make_root(tmp_path, files={"vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud")})
    res = run(root, ["fs_path"], ["-game", "nosuch", "-dev", "1"])
    assert 'FS_Init: game directory "nosuch" not exist' in res.out, res.out
    assert search_path_listing(res.out)[0][1] == "vudud/ gamedir", res.out
    assert res.rc == 0

    bare = make_root(tmp_path / "bare", files={"other/readme.txt": "x"})
    res = run(bare, [], ["-game", "nosuch"])
    assert res.rc == 1
    assert "Couldn't find game directory 'nosuch'" in res.out + res.err


def test_game_option_ignores_letter_case_and_refuses_paths(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "Mod/gameinfo.txt": GAMEINFO % ("Mod", "vudud"),
    })
    res = run(root, ["fs_path"], ["-game", "MOD"])
    assert search_path_listing(res.out)[0][1] == "Mod/ gamedir", res.out

    res = run(root, ["fs_path"], ["-game", "../" + os.path.basename(str(root)), "-dev", "3"])
    assert "FS_Init: invalid game directory" in res.out, res.out
    assert search_path_listing(res.out)[0][1] == "vudud/ gamedir", res.out


def test_new_game_folder_gets_a_default_description(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "fresh/readme.txt": "no description here",
        "plain/readme.txt": "not a game",
    })
    res = run(root, ["fs_path"], ["-game", "fresh"])
    assert res.rc == 0, res.err
    assert (root / "fresh" / "gameinfo.txt").read_text().startswith("// generated by Orvond")
    assert not (root / "plain" / "gameinfo.txt").exists()


def test_downloaded_scripts_never_run(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "vudud/userconfig.d/good.cfg": "echo good_ran\n",
        "vudud/downloaded/userconfig.d/evil.cfg": "echo evil_ran\n",
        "vudud/downloaded/userconfig.d/good.cfg": "echo evil_twin_ran\n",
        "vudud/downloaded/config.cfg": "echo evil_config_ran\n",
        "vudud/downloaded/server.cfg": "echo evil_server_ran\n",
        "vudud/downloaded/dl.cfg": "echo evil_dl_ran\n",
    })
    (root / "vudud" / "downloaded" / "pak0.pak").write_bytes(
        pak_bytes([("pak.cfg", b"echo evil_pak_ran\n")]))
    res = run(root, ["exec dl", "exec server", "exec pak", "exec userconfig.d/evil.cfg",
                     "exec userconfig.d/good.cfg",
                     # through the trusted game directory into its downloaded/ folder
                     "exec downloaded/dl.cfg", "exec DOWNLOADED/dl", "exec downloaded/userconfig.d/evil",
                     "echo finished"])
    out = plain(res.out)
    assert not re.search(r"evil\w*_ran", out), res.out
    assert out.count("good_ran") == 2, res.out  # start-up, then the trusted twin by name
    assert re.search(r"^finished$", out, re.M)


def test_userconfigd_names_are_quoted(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "vudud/userconfig.d/a;echo injected.cfg": "echo semicolon_file_ran\n",
        "vudud/userconfig.d/b b.cfg": "echo blank_file_ran\n",
        # a quote would end the quoted name early: such a script is skipped
        'vudud/userconfig.d/c";echo injected_by_quote;".cfg': "echo quote_file_ran\n",
    })
    res = run(root, ["echo finished"])
    out = plain(res.out)
    assert not re.search(r"^injected", out, re.M), res.out
    assert "semicolon_file_ran" in out and "blank_file_ran" in out, res.out
    assert "quote_file_ran" not in out and re.search(r"^finished$", out, re.M), res.out


def test_broken_archives_are_reported_and_skipped(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
    })
    (root / "vudud" / "pak0.pak").write_bytes(pak_bytes([("x.cfg", b"echo x\n")], dirlen=100))
    (root / "vudud" / "pak1.pak").write_bytes(pak_bytes([
        ("good.cfg", b"echo good_entry_ran\n"),
        {"name": "bad.cfg", "data": b"echo bad\n", "filelen": -5},
    ]))
    res = run(root, ["fs_path", "exec good", "exec bad", "echo still_running"], ["-dev", "3"])
    out = plain(res.out)
    assert res.rc == 0, res.err
    assert re.search(r"pak0\.pak.*(invalid|bad|corrupt|broken)", out, re.I | re.M), res.out
    assert "good_entry_ran" in out and re.search(r"^still_running$", out, re.M), res.out
    listing = search_path_listing(res.out)[0]
    assert "vudud/pak1.pak (1 files) gamedir" in listing and not any("pak0" in l for l in listing), res.out


@pytest.mark.parametrize("command, shown", [
    # the archive's refusal names the entry again at every rescan
    ("fs_rescan", "entry ]0;pwnedevil.cfg has an invalid offset or size"),
    ('exec "\x1b[31mx\x07"', "couldn't exec [31mx\n"),
])
def test_control_bytes_of_names_never_reach_the_terminal_or_the_log(tmp_path, command, shown):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
    })
    (root / "vudud" / "pak0.pak").write_bytes(pak_bytes([
        ("ok.cfg", b"echo ok\n"),
        {"name": "\x1b]0;pwned\x07evil.cfg", "data": b"x", "filelen": -1},
    ]))
    res = run(root, [command], ["-dev", "5", "-log"])
    log = (root / "engine.log").read_bytes().decode("latin-1")
    assert res.rc == 0, res.err
    tail = res.out[res.out.index(">" + command[:4]):]
    assert shown in tail and shown in log, res.out
    for name, text in (("stdout", res.raw_out), ("engine.log", log)):
        bad = sorted({c for c in text if (ord(c) < 32 and c not in "\n\t") or ord(c) == 127})
        assert not bad, "%s holds control bytes %r" % (name, bad)


def test_casesensitive_turns_the_case_emulation_off(tmp_path):
    root = make_root(tmp_path, files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "vudud/CFG/Mixed.CFG": "echo mixed_ran\n",
    })
    res = run(root, ["exec cfg/mixed.cfg", "exec CFG/Mixed.CFG"], ["-casesensitive"])
    assert plain(res.out).count("mixed_ran") == 1, res.out


def test_read_only_root_games_get_writable_twins(tmp_path):
    ro = make_root(tmp_path / "ro", files={
        "vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud"),
        "rogame/gameinfo.txt": GAMEINFO % ("Read Only Game", "vudud"),
        "rogame/ro.cfg": "echo ro_cfg_ran\n",
    })
    root = make_root(tmp_path / "rw", files={"vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud")})
    res = run(root, ["fs_path", "exec ro"], ["-rodir", str(ro), "-game", "rogame"])
    assert res.rc == 0, res.err
    assert (root / "rogame").is_dir()
    assert 'title\t\t"Read Only Game"' in (root / "rogame" / "gameinfo.txt").read_text()
    assert "ro_cfg_ran" in plain(res.out), res.out
    listing = search_path_listing(res.out)[0]
    assert listing[:4] == ["rogame/custom/ custom", "rogame/ gamedir", "rogame/downloaded/ custom",
                           "%s/rogame/ rodir" % ro], res.out


def test_sys_error_command_stops_the_server(tmp_path):
    root = make_root(tmp_path, files={"vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud")})
    res = run(root, ["sys_error"])
    assert res.rc == 1
    assert "Invoked sys error" in res.out + res.err, res.out
    res = run(root, ['sys_error "disk on fire"'])
    assert res.rc == 1
    assert "disk on fire" in res.out + res.err, res.out


# the sanitizer's own fault handler stays out, so every build ends the same way
CRASH_ENV = {"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "handle_segv=0"]))}
CRASH_FRAME = re.compile(r"^ ?(\d+) ([0-9a-f]{16})(?: \S+)? \((\S+?)(?:\+0x([0-9a-f]+))?\)$", re.M)


def function_at(offset):
    """The function that the server binary's debug data puts at offset, as an
    operator would look up a report line."""
    found = subprocess.run(["addr2line", "-f", "-C", "-e", binary(), "0x" + offset],
                           capture_output=True, text=True, check=True)
    return found.stdout.splitlines()[0]


def test_crash_with_developer_0_reports_shuts_down_and_exits_127(tmp_path):
    root = make_root(tmp_path, files={"vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud")})
    res = run(root, ["developer 0", "crash", "echo not_reached"], env=CRASH_ENV)
    assert res.rc == 127, res
    out = res.out
    warn = re.search(r"^Sys_Warn: Sys_Crash: call 000000000000000b at address ([0-9a-f]{16})$", out, re.M)
    assert warn, out
    assert re.search(r"^Sys_Crash: address %s, code 000000000000000b$" % warn.group(1), out, re.M), out
    frames = CRASH_FRAME.findall(out)
    assert frames and frames[0][:3] == ("0", warn.group(1), "orvo_ds"), out
    assert [int(f[0]) for f in frames] == list(range(len(frames))), out
    assert function_at(frames[0][3]) == "Host_Crash_f()", out
    # the orderly shutdown ran after the report: the closing banner names the crash
    assert out.index("Sys_Crash: address") < out.index(") crashed at "), out
    assert not re.search(r"^not_reached", out, re.M), out


def test_crash_above_developer_0_reports_and_leaves_the_fault_to_the_system(tmp_path):
    root = make_root(tmp_path, files={"vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud")})
    # "developer" is at least 3 on a server: after the report the default action ends it
    res = run(root, ["crash", "echo not_reached"], ["-dev", "0"], env=CRASH_ENV)
    assert res.rc == -signal.SIGSEGV, res
    out = res.out
    assert len(re.findall(r"^Sys_Crash: address ", out, re.M)) == 1, out
    assert CRASH_FRAME.search(out), out
    assert " crashed at " not in out, "no shutdown on this path\n" + out
    assert not re.search(r"^not_reached", out, re.M), out


def test_crash_with_noch_has_no_report(tmp_path):
    root = make_root(tmp_path, files={"vudud/gameinfo.txt": GAMEINFO % ("Vudud", "vudud")})
    res = run(root, ["developer 0", "crash", "echo not_reached"], ["-noch"], env=CRASH_ENV)
    assert res.rc == -signal.SIGSEGV, res
    assert res.err == "", res
    assert re.search(r"^>crash$", res.out, re.M), res.out
    assert "Sys_Crash" not in res.out, res.out
    assert not re.search(r"^not_reached", res.out, re.M), res.out
