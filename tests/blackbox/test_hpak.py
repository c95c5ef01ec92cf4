"""Black-box tests of the HPAK commands ("hpkval", "hpklist", "hpkremove",
"hpkextract") against archives written by tests/tools/hpakgen.py."""
import hashlib
import os
import re
import sys

from orvo import make_root, run_ds

sys.path.insert(0, os.path.join(os.environ.get("ORVO_SOURCE_DIR", ".."), "tests", "tools"))
from hpakgen import hpak_bytes, lump_data  # noqa: E402

GOOD = {"name": "good.wad", "type": 3, "size": 2000}
BAD = {"name": "bad.bmp", "type": 1, "size": 3000, "md5": "00112233445566778899aabbccddeeff"}
HUGE = {"name": "huge.wad", "type": 4, "size": 131072}


def run(root, commands):
    stdin = "".join(c + "\n" for c in commands) + "quit\n"
    return run_ds(["-noip"], root, stdin_text=stdin)


def lines(out):
    """The printed lines without the echo of typed commands, blanks made one."""
    return [re.sub(r" +", " ", l).strip() for l in out.splitlines() if not l.startswith(">")]


def root_with(tmp_path, lumps, **kw):
    root = make_root(tmp_path)
    (root / "vudud" / "custom.hpk").write_bytes(hpak_bytes(lumps, **kw))
    return root


def test_hpkval_lists_good_corrupted_and_over_size_lumps(tmp_path):
    root = root_with(tmp_path, [GOOD, BAD, HUGE])
    res = run(root, ["hpkval custom"])
    assert res.rc == 0, res
    out = lines(res.out)
    start = out.index("Validating custom.hpk")
    assert out[start:start + 6] == [
        "Validating custom.hpk",
        "# of Entries: 3",
        "# Type Size FileName : MD5 Hash",
        "0: decal 1.95 Kb good.wad: OK",
        "1: skin 2.93 Kb bad.bmp: failed",
        "Error: HPAK_ValidatePak: lump 2 has invalid size 128 Kb",
    ], res.out


def test_hpkval_on_a_missing_archive_and_without_an_argument(tmp_path):
    root = make_root(tmp_path)
    res = run(root, ["hpkval nosuch", "hpkval", "hpkval a b"])
    out = lines(res.out)
    assert "Couldn't find nosuch.hpk." in out, res.out
    assert "Validating nosuch.hpk" not in out, res.out
    assert out.count("Usage: hpkval <filename>") == 2, res.out


def test_hpkval_refuses_a_damaged_directory_and_shows_63_characters_of_a_name(tmp_path):
    root = root_with(tmp_path, [GOOD], count=70000)
    res = run(root, ["hpkval custom"])
    assert "Error: HPAK_ValidatePak: custom.hpk has too many lumps 70000." in lines(res.out), res.out

    name = "n" * 64  # no NUL in the file
    root = root_with(tmp_path / "long", [dict(GOOD, name=name)])
    res = run(root, ["hpkval custom"])
    assert "0: decal 1.95 Kb %s: OK" % ("n" * 63) in lines(res.out), res.out


def test_hpklist_hpkremove_and_hpkextract(tmp_path):
    lumps = [GOOD, dict(BAD, name="bad.wad"), {"name": "third.spr", "type": 2, "size": 1500}]
    root = root_with(tmp_path, lumps)
    good, third = lump_data(lumps[0]), lump_data(lumps[2])
    res = run(root, ["hpklist custom", "hpkextract custom", "hpkremove custom 1", "hpklist custom"])
    assert res.rc == 0, res
    out = lines(res.out)

    listing = [l for l in out if re.match(r"^\d: ", l)]
    assert listing[:3] == [
        "1: decal 1.95 Kb good.wad: %s" % hashlib.md5(good).hexdigest(),
        "2: skin 2.93 Kb bad.wad: 00112233445566778899aabbccddeeff",
        "3: model 1.46 Kb third.spr: %s" % hashlib.md5(third).hexdigest(),
    ], res.out
    after = [l.split(" ", 1)[1] for l in listing[3:]]
    assert after == [l.split(" ", 1)[1] for l in listing[1:3]], "hpkremove 1 took the first lump\n" + res.out

    # extracted under their positions: the names in the file never become paths
    assert "Extracted good.wad (decal, 1.95 Kb) to hpklmps/lmp0001.wad" in out, res.out
    assert "Error: HPAK_Extract_f: lump 2 has invalid checksum. Skipped" in out, res.out
    assert (root / "vudud" / "hpklmps" / "lmp0001.wad").read_bytes() == good
    assert (root / "vudud" / "hpklmps" / "lmp0003.spr").read_bytes() == third
    assert not (root / "vudud" / "hpklmps" / "lmp0002.wad").exists()
    assert "Removing lump good.wad from custom.hpk." in out, res.out


def test_hpkextract_one_lump_and_the_usage_of_the_commands(tmp_path):
    root = root_with(tmp_path, [GOOD, {"name": "x/../../evil.cfg", "size": 1100}, {"name": "Big.WAD", "size": 1200}])
    res = run(root, ["hpkextract custom 2", "hpkextract custom 3", "hpkextract custom 4", "hpklist", "hpkremove custom",
                     "hpkremove custom one", "hpkextract", "hpkextract custom x", "hpklist nosuch"])
    out = lines(res.out)
    # neither the path nor a script's extension of a lump's name is taken
    assert "Extracted x/../../evil.cfg (decal, 1.07 Kb) to hpklmps/lmp0002.dat" in out, res.out
    assert "Extracted Big.WAD (decal, 1.17 Kb) to hpklmps/lmp0003.wad" in out, res.out
    assert sorted(os.listdir(root / "vudud" / "hpklmps")) == ["lmp0002.dat", "lmp0003.wad"]
    assert (root / "vudud" / "hpklmps" / "lmp0002.dat").read_bytes() == lump_data({"size": 1100})
    assert "Error: HPAK_Extract_f: custom.hpk, lump with index 4 doesn't exist." in out, res.out
    assert "Usage: hpklist <filename>" in out, res.out
    assert out.count("Usage: hpkremove <filename> <index>") == 2, res.out
    assert out.count("Usage: hpkextract <filename> [index]") == 2, res.out
    assert "Couldn't find nosuch.hpk." in out, res.out
