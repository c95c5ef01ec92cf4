"""The layering check (scripts/check-layers): the tree passes it, and a copy
of the engine tree with one planted include of a higher layer, of another
folder's private header, or of an engine header in a header shared with the
game library fails it with that file and line."""
import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.environ.get("ORVO_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-layers")


def check(root):
    res = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)
    return res.returncode, res.stdout


@pytest.fixture
def tree(tmp_path):
    """A copy of the folders the check reads."""
    for top in ("engine", "common", "pm_shared"):
        if os.path.isdir(os.path.join(SOURCE, top)):
            shutil.copytree(os.path.join(SOURCE, top), str(tmp_path / top))
    return tmp_path


def plant(tree, rel, line):
    """Appends line to the file rel of the copy; the line number it lands on."""
    path = tree / rel
    text = path.read_text() if path.exists() else ""
    if text and not text.endswith("\n"):
        text += "\n"
    text += line + "\n"
    path.write_text(text)
    return text.count("\n")


def test_the_tree_passes():
    rc, out = check(SOURCE)
    assert (rc, out) == (0, "")


def test_the_copy_passes_before_anything_is_planted(tree):
    assert check(str(tree)) == (0, "")


@pytest.mark.parametrize("rel, include, complaint", [
    ("engine/common/zone.cpp", '#include "host.h"', "includes a header of the higher layer engine/host"),
    ("engine/console/cmd.h", '#include "filesystem.h"', "includes a header of the higher layer engine/fs"),
    ("engine/sound/snd_main.cpp", '#include "server.h"', "includes a header of the higher layer engine/server"),
    ("engine/fs_int.h", '#include "zone.h"', "a header shared with the game library includes"),
    ("engine/common/system.cpp", '#include "no_such_header.h"', "is no header of the engine"),
])
def test_a_planted_include_fails_with_its_file_and_line(tree, rel, include, complaint):
    line = plant(tree, rel, include)
    rc, out = check(str(tree))
    assert rc == 1, out
    name = include.split('"')[1]
    assert len(out.splitlines()) == 1, out
    assert out.startswith('check-layers: %s:%d: "%s"' % (rel, line, name)), out
    assert complaint in out, out


def test_a_private_header_serves_only_its_own_folder(tree):
    plant(tree, "engine/models/mod_local.h", "/* the models' own records */")
    plant(tree, "engine/models/model.cpp", '#include "mod_local.h"')
    assert check(str(tree)) == (0, ""), "the own folder may include it"

    line = plant(tree, "engine/server/sv_main.cpp", '#include "mod_local.h"')
    rc, out = check(str(tree))
    assert rc == 1
    assert out == ('check-layers: engine/server/sv_main.cpp:%d: "mod_local.h": '
                   "engine/models/mod_local.h is private to engine/models\n" % line), out


def test_a_lower_folder_may_include_downwards_and_shared_headers(tree):
    plant(tree, "engine/host/host.cpp", '#include "platform.h"')
    plant(tree, "engine/server/sv_main.cpp", '#include "netadr.h"')
    plant(tree, "engine/net/network.cpp", '#include "fs_int.h"')
    assert check(str(tree)) == (0, "")
