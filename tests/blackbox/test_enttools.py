"""The entity tools through the test client: a signed-on player's "ent_*"
commands reach the game library while "sv_enttools_enable" is 0, and with it
on they list, create, fire at and name entities, refuse what would end the
level, and keep a name another player gave off the player's console."""
import os
import re
import sys
from pathlib import Path

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import orvoclient as oc  # noqa: E402
from test_orvoclient import running_level, signed_on  # noqa: E402


def test_with_the_tools_off_the_commands_go_to_the_library(tmp_path):
    with running_level(tmp_path) as (srv, client):
        player = signed_on(client.server[1], "alice")
        for line in ("ent_list", "ent_info 0", "ent_create item_crate", "ent_fire 0 help", "ent_getvars 0"):
            printed, stuffed = oc.command_replies(player, line, "\n", seconds=1.0)
            assert (printed, stuffed) == ("", []), line
            srv.wait_for(r"clientcommand %s" % line.split()[0])
        assert "Created " not in srv.output()
        player.disconnect()


def test_with_the_tools_on_a_player_lists_creates_fires_and_names(tmp_path):
    with running_level(tmp_path, "+sv_enttools_enable", "1") as (srv, client):
        player = signed_on(client.server[1], "bob")

        printed, _ = oc.command_replies(player, "ent_list func_*", "model: *1\n")
        assert re.fullmatch(r" +\d+ origin: -?\d+ -?\d+ -?\d+ +\d+ borigin: -?\d+ -?\d+ -?\d+, class: func_door, model: \*1\n",
                            printed), printed

        printed, _ = oc.command_replies(player, "ent_create item_crate targetname crate1 | spawnflags 2",
                                        "set to \"2\"!\n")
        created = re.search(r"Created (\d+): item_crate, targetname crate1\n", printed)
        assert created, printed
        assert printed.endswith("value \"spawnflags\" set to \"2\"!\n"), printed
        number = created.group(1)

        printed, _ = oc.command_replies(player, "ent_fire crate1 health 50", "entity %s\n" % number)
        assert printed == "entity %s\n" % number
        printed, _ = oc.command_replies(player, "ent_info crate1", "spawnflags: 0x2\n")
        assert "health: 50\n" in printed and "class: item_crate\n" in printed, printed

        _, stuffed = oc.command_replies(player, "ent_getvars crate1", "ent_getvars_cb\n")
        assert stuffed[0] == "set ent_last_name \"crate1\"\n", stuffed
        assert stuffed[1] == "set ent_last_num %s\n" % number, stuffed
        assert re.fullmatch(r"set ent_last_inst !%s_\d+\n" % number, stuffed[2]), stuffed
        assert re.fullmatch(r"set ent_last_origin \"-?[\d.]+ -?[\d.]+ -?[\d.]+\"\n", stuffed[3]), stuffed
        assert stuffed[4:] == ["set ent_last_class \"item_crate\"\n", "ent_getvars_cb\n"], stuffed

        # a name with console syntax reaches nobody's console
        oc.command_replies(player, "ent_fire crate1 rename \"x;quit\"", "entity %s\n" % number)
        printed, stuffed = oc.command_replies(player, "ent_getvars %s" % number, "ent_getvars_cb\n")
        assert stuffed[0] == "set ent_last_name \"\"\n", stuffed
        assert "its name cannot go to the console" in printed, printed

        # what would fault the level is refused, and the level runs on
        printed, _ = oc.command_replies(player, "ent_fire %s solid 4" % number, "!\n")
        assert printed == "entity %s\nRefused for entity %s: a brush solid needs a brush model!\n" % (number, number)
        printed, _ = oc.command_replies(player, "ent_create func_door", "Removed ")
        assert "a brush solid needs a brush model!\nRemoved " in printed, printed
        printed, _ = oc.command_replies(player, "ent_create GiveFnptrsToDll", "!\n")
        assert printed == "Invalid entity!\n"
        printed, _ = oc.command_replies(player, "ent_fire %s setflag 33" % number, "flags set")
        assert printed.endswith("flags set to 0x2\n"), printed
        player.pump(0.5)
        assert client.query("info")["map"] == "box"
        assert srv.proc.poll() is None
        player.disconnect()
