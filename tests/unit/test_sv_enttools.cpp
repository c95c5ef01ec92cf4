// The entity tools over the sample game's "box" with a spawned player: the
// dispatcher's switch, each command's replies on the player's reliable
// stream and its usage texts, the entity references, the crosshair pick,
// "sv_enttools_maxfire", and the changes refused because the physics frame
// or a trace would fault on them (each checked against the fault it avoids).
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string>
#include <vector>

#include "sv_level_support.h"
#include "com_state.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "mathlib.h"
#include "model.h"
#include "net_buffer.h"
#include "orvo_limits.h"
#include "protocol.h"
#include "server.h"
#include "sv_enttools.h"
#include "sv_game.h"
#include "sv_geom.h"
#include "sv_signon.h"

namespace {

/* what one command sent the player: the printed text and the console lines */
struct Reply
{
	std::string text;
	std::vector<std::string> stuffed;
};

// The attribute stands on a declaration of its own because GCC does not take it there on a
// definition. It lets the compiler check the arguments against the format.
std::string Fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *fmt, ...)
{
	char buf[1024];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	return buf;
}

int CountInUse()
{
	int n = 0;
	for (int i = 0; i < svgame.numEntities; i++)
		n += !svgame.edicts[i].free;
	return n;
}

/* the probe of a level fault: a point traced down through a place to the
   floor, then a frame of physics. The trace skips the player's edict, which
   has no size here, as a point entity's own traces do: only those clip
   against a solid without a size */
vec3_t g_probe_at;
void Probe(void)
{
	vec3_t start, end;
	// The place comes in through g_probe_at because RaisesHostError is given a function without
	// arguments. The trace starts 48 above it and ends at the fixed height -64, so a place at z =
	// 40 is traced from 88 down through it.
	VectorCopy(g_probe_at, start);
	VectorCopy(g_probe_at, end);
	start[2] += 48.0f;
	end[2] = -64.0f;
	SV_Move(start, vec3_origin, vec3_origin, end, SVTRACE_NORMAL, svgame.edicts + 1);
	SV_Physics();
}

bool FaultsAt(const float *at)
{
	EXPECT_TRUE(VectorIsNull(svgame.edicts[1].v.size));
	VectorCopy(at, g_probe_at);
	return RaisesHostError(Probe);
}

// Each test gets the level with one spawned client, whose edict is slot 1, and the door found by
// class. Send feeds a line through the client command path and Parse turns the bytes queued for
// the client back into text, so tests see what a player would receive.
struct EntTools : ClientsLevelFixture
{
	sv_client_t *cl = nullptr;
	edict_t *player = nullptr;
	edict_t *door = nullptr;

	void SetUp() override
	{
		ClientsLevelFixture::SetUp();
		ASSERT_TRUE(StartLevel("box"));
		cl = PutClient(0, cs_spawned, kRoomA);
		cl->userid = 7;
		Q_strncpy(cl->name, "Bob Smith2", sizeof(cl->name));
		Q_strncpy(cl->userinfo, "\\name\\Bob Smith2", sizeof(cl->userinfo));
		player = cl->edict;
		player->v.classname = SV_AllocString("player");
		player->v.flags = (int)ENTFLAG_CLIENT;
		door = SV_FindEntityByString(NULL, "classname", "func_door");
		ASSERT_TRUE(door != NULL);
		Cvar_Set("sv_enttools_enable", "1");
		Cvar_Set("sv_enttools_maxfire", "5");
		com.frametime = 0.1;
		// Clears what placing the client queued and printed, so the first reply and the first log
		// belong to the test.
		ClearBuffers();
		Printed();
	}

	Reply Send(const std::string &line)
	{
		// The buffer is emptied before the command, not after it, so the reply holds this
		// command's messages alone.
		BF_Clear(&cl->netchan.message);
		SV_ExecuteClientCommand(cl, line.c_str());
		return Parse(&cl->netchan.message);
	}

	static Reply Parse(sizebuf_t *out)
	{
		Reply r;
		sizebuf_t in;
		EXPECT_FALSE(BF_CheckOverflow(out));
		BF_InitExt(&in, "Reply", out->pData, BF_GetNumBytesWritten(out), -1);
		while (BF_GetNumBytesLeft(&in) > 0)
		{
			const int svc = BF_ReadByte(&in);
			if (svc == svc_print)
			{
				EXPECT_EQ(BF_ReadByte(&in), PRINT_LOW);
				r.text += BF_ReadStringExt(&in, false);
			}
			else if (svc == svc_stufftext)
				r.stuffed.push_back(BF_ReadStringExt(&in, false));
			else
			{
				// The length of an unknown message is not known, so reading on would take its
				// payload for message numbers. The test fails and the loop stops.
				ADD_FAILURE() << "unexpected message " << svc;
				break;
			}
		}
		return r;
	}

	/* a box entity of the level, linked where it stands */
	edict_t *Box(const char *classname, float x, float y, float z, float half = 8.0f, const char *name = nullptr)
	{
		edict_t *e = SV_AllocEdict();
		const vec3_t mins = { -half, -half, -half }, maxs = { half, half, half };
		e->v.classname = SV_AllocString(classname);
		if (name)
			e->v.targetname = SV_AllocString(name);
		// Solid, origin and size have to be set before the link, which derives the absolute box
		// from them and files the edict by its kind of solid. With half = 8 at x = 100 the box
		// goes from about 92 to 108.
		e->v.solid = SOLID_BBOX;
		e->v.origin[0] = x, e->v.origin[1] = y, e->v.origin[2] = z;
		SV_SetMinMaxSize(e, mins, maxs);
		SV_LinkEdict(e, false);
		return e;
	}

	int Num(const edict_t *e) const { return NUM_FOR_EDICT(e); }
	// Uses the absolute box, since a brush entity's origin need not lie within its brushes. The
	// result sits in the member centre and lasts until the next call, so two results cannot be
	// held at once.
	const float *Centre(const edict_t *e)
	{
		VectorAdd(e->v.absmin, e->v.absmax, centre);
		VectorScale(centre, 0.5f, centre);
		return centre;
	}
	vec3_t centre;
	// An instance names the slot and its serial, such as !12_3 for slot 12 with serial 3, so it
	// stops matching once the slot is freed and used again.
	std::string Inst(const edict_t *e) const { return Fmt("!%d_%d", NUM_FOR_EDICT(e), e->serialnumber); }

	const char *PrecachedSprite() const
	{
		// Slot 0 is skipped and the first empty name ends the list, so the search counts on the
		// names standing without gaps. The result points into the table; null means that the level
		// has no sprite.
		for (int i = 1; i < MAX_MODELS && sv.model_precache[i][0]; i++)
			if (strstr(sv.model_precache[i], ".spr"))
				return sv.model_precache[i];
		return nullptr;
	}
};

TEST_F(EntTools, RunOnlyWhileSwitchedOnAndNotOnABackgroundLevel)
{
	// The tools run when the switch is not 0 and the level is not a background one. The last row
	// shows that values other than 1 switch them on too.
	struct
	{
		const char *enable;
		bool background;
		bool tools;
	} cases[] = {
		{ "0", false, false },
		{ "1", true, false },
		{ "1", false, true },
		{ "2", false, true },
	};
	for (const auto &c : cases)
	{
		Cvar_Set("sv_enttools_enable", c.enable);
		sv.background = c.background;
		for (const char *word : { "ent_list", "ent_info", "ent_fire", "ent_create", "ent_getvars" })
		{
			const Reply r = Send(word);
			const std::string log = Printed();
			// A command the tools do not take goes on to the library, which logs it. Exactly one
			// of the two must answer: the log line without tools, text to the player with them.
			const bool library = log.find(std::string("clientcommand ") + word) != std::string::npos;
			EXPECT_EQ(library, !c.tools) << c.enable << " " << c.background << " " << word << ": " << log;
			EXPECT_EQ(r.text.empty(), !c.tools) << word; /* each tool answers even a bare word */
		}
	}
	sv.background = false;
	Cvar_Set("sv_enttools_enable", "1");
	/* case matters, as for the engine's own commands */
	Send("ENT_LIST");
	EXPECT_NE(Printed().find("clientcommand ENT_LIST"), std::string::npos);
}

TEST_F(EntTools, ListShowsEveryEntityOrThoseWhoseClassOrNameMatches)
{
	door->v.targetname = SV_AllocString("gate");
	door->v.target = SV_AllocString("lamp");
	vec3_t c;
	VectorAdd(door->v.absmin, door->v.absmax, c);
	VectorScale(c, 0.5f, c);
	const int n = Num(door);
	const std::string door_line = Fmt("%5i origin: %.f %.f %.f%5i borigin: %.f %.f %.f, class: func_door, name: gate, target: lamp, model: *1\n", n,
		door->v.origin[0], door->v.origin[1], door->v.origin[2], n, c[0], c[1], c[2]);

	// The first two patterns match the class, the last two the name; case is ignored, and gat
	// shows that a plain part of a name is enough without a wildcard.
	for (const char *pattern : { "func_*", "FUNC_DOOR", "ga?e", "gat" })
		EXPECT_EQ(Send(std::string("ent_list ") + pattern).text, door_line) << pattern;
	EXPECT_EQ(Send("ent_list nothing_like_it").text, "");

	/* without a pattern the world and the players are listed too, one line each */
	const Reply all = Send("ent_list");
	EXPECT_EQ(all.text.rfind("    0 origin: 0 0 0    0 borigin: ", 0), 0u) << all.text;
	EXPECT_NE(all.text.find(", class: worldspawn"), std::string::npos);
	EXPECT_NE(all.text.find("    1 origin: 192 192 64    1 borigin: "), std::string::npos);
	EXPECT_NE(all.text.find(door_line), std::string::npos);
	size_t lines = 0;
	for (char ch : all.text)
		lines += ch == '\n';
	EXPECT_EQ(lines, (size_t)CountInUse());
}

TEST_F(EntTools, InfoPrintsTheFieldsThatAreSetAndTheUsage)
{
	for (const char *line : { "ent_info", "ent_info 1 2" })
		EXPECT_EQ(Send(line).text, "Use ent_info <index|name|inst>\n") << line;
	EXPECT_EQ(Send("ent_info no_such_name").text, "");
	EXPECT_EQ(Send(Fmt("ent_info %d", svgame.numEntities)).text, "");

	edict_t *e = Box("item_crate", 100, 200, 40);
	e->v.health = 30;
	// A gravity of 1 counts as the default and is left out of the reply, just like the empty names
	// and the zero speed limit.
	e->v.gravity = 1.0f;
	e->v.movetype = 6;
	e->v.rendermode = 2;
	e->v.renderamt = 128;
	e->v.rendercolor[0] = 255;
	e->v.velocity[2] = -1.5f;
	e->v.flags = 0x200;
	e->v.spawnflags = 3;
	e->v.angles[1] = 90;
	// Compares the whole text, so order, number formats and absent lines all count. Flags are
	// shown in hex, and borigin equals origin because the box is symmetric.
	EXPECT_EQ(Send(Fmt("ent_info %d", Num(e))).text, "origin: 100 200 40\n"
													 "angles: 0 90 0\n"
													 "borigin: 100 200 40\n"
													 "class: item_crate\n"
													 "health: 30\n"
													 "movetype: 6\n"
													 "rendermode: 2\n"
													 "renderfx: 0\n"
													 "renderamt: 128.000000\n"
													 "rendercolor: 255.000000 0.000000 0.000000\n"
													 "velocity: x: 0.0000 y: 0.0000 z: -1.5000\n"
													 "solid: 2\n"
													 "flags: 0x200\n"
													 "spawnflags: 0x3\n");

	/* the optional lines: gravity other than 1, a speed limit, names, no solid */
	e->v.gravity = 0.5f;
	e->v.maxspeed = 250;
	e->v.solid = SOLID_NOT;
	e->v.globalname = SV_AllocString("g1");
	e->v.targetname = SV_AllocString("crate1");
	e->v.target = SV_AllocString("t1");
	e->v.model = SV_AllocString("*1");
	const std::string text = Send("ent_info crate1").text;
	for (const char *want : { "global: g1\n", "name: crate1\n", "target: t1\n", "model: *1\n", "gravity: 0.50\n", "maxspeed: 250.000000\n" })
		EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
	EXPECT_EQ(text.find("solid:"), std::string::npos) << text;
}

TEST_F(EntTools, ReferencesResolveIndexSelfInstanceAndNamesButNeverStaleOrOutOfRange)
{
	edict_t *a = Box("item_crate", 100, 100, 40, 8, "crate_a");
	edict_t *b = Box("item_ball", 120, 100, 40, 4, "ball_b");
	player->v.targetname = SV_AllocString("crate_player"); /* a name pattern never finds a player */
	const std::string big = Fmt("%d", svgame.numEntities);

	// The forms are an index, !self and !slot_serial, then a pattern over names. A number too
	// large for an int must find nothing, and ten zeros after a serial must not wrap round to a
	// match. An instance needs both parts and digits only.
	struct
	{
		std::string ref;
		const edict_t *want;
	} cases[] = {
		{ "0", svgame.edicts },
		{ Fmt("%d", Num(a)), a },
		{ big, nullptr },
		{ "99999999999999999999", nullptr },
		{ "!self", player },
		{ "!SeLf", player },
		{ Inst(b), b },
		{ Fmt("!%d_%d", Num(b), b->serialnumber + 1), nullptr },
		{ Fmt("!%d_%d", svgame.numEntities, 0), nullptr },
		{ Fmt("!%d", Num(b)), nullptr },
		{ Fmt("!%dx_%d", Num(b), b->serialnumber), nullptr },
		{ Fmt("!%d_%d", Num(b), b->serialnumber) + "0000000000", nullptr },
		{ "crate*", a },
		{ "BALL_?", b },
		{ "ball", b },
		{ "crate_p*", nullptr },
		{ "item_crate", nullptr }, /* names only, not classes */
		{ "nothing", nullptr },
	};
	for (const auto &c : cases)
		EXPECT_EQ(SV_EntFindSingle(cl, c.ref.c_str()), c.want) << c.ref;

	/* a removed entity's slot taken again: the old instance no longer matches */
	const std::string old_ref = Inst(b);
	const int slot = Num(b);
	SV_FreeEdict(b);
	EXPECT_EQ(SV_EntFindSingle(cl, Fmt("%d", slot).c_str()), nullptr);
	// Freeing raised the serial. With the free mark cleared the slot counts as used again, so only
	// the serial keeps the old reference from finding the new holder.
	b->free = false; /* reused, as the allocator hands the slot out */
	EXPECT_EQ(SV_EntFindSingle(cl, old_ref.c_str()), nullptr);
	EXPECT_EQ(SV_EntFindSingle(cl, Inst(b).c_str()), b);
}

TEST_F(EntTools, CrosshairPicksTheEntityInSightOrWhatTheEyeTraceHit)
{
	/* the player stands along the room's wall without the door and looks along +x */
	VectorSet(player->v.origin, 64, 60, 64);
	VectorClear(player->v.v_angle);
	edict_t *ahead = Box("item_crate", 300, 60, 64);
	Box("item_crate", 300, 480, 200); /* well off the line of sight */
	EXPECT_EQ(SV_GetCrossEnt(player), ahead);
	EXPECT_EQ(SV_EntFindSingle(cl, "!cross"), ahead);

	/* nothing near the line of sight: the world the eye trace hit */
	SV_FreeEdict(ahead);
	EXPECT_EQ(SV_GetCrossEnt(player), svgame.edicts);

	/* an entity behind the door is hidden by it; the door was the trace's hit */
	const float door_y = (door->v.absmin[1] + door->v.absmax[1]) * 0.5f;
	// The player is moved level with the door's middle and still looks along +x, so the door
	// stands between the eye and the crate at x = 420.
	VectorSet(player->v.origin, 64, door_y, 64);
	Box("item_crate", 420, door_y, 64);
	EXPECT_EQ(SV_GetCrossEnt(player), door);

	/* looking up at the ceiling: the world again */
	player->v.v_angle[0] = -90.0f;
	EXPECT_EQ(SV_GetCrossEnt(player), svgame.edicts);
	EXPECT_EQ(SV_GetCrossEnt(NULL), nullptr);
}

TEST_F(EntTools, GetVarsSendsTheIdentityAndKeepsUnsafeNamesOffTheConsole)
{
	for (const char *line : { "ent_getvars", "ent_getvars 1 2" })
		EXPECT_EQ(Send(line).text, "Use ent_getvars <index|name|inst>\n") << line;
	EXPECT_TRUE(Send("ent_getvars nothing").stuffed.empty());

	edict_t *e = Box("item_crate", 10, 20.5f, 30, 8, "crate_1");
	const int n = Num(e);
	const Reply r = Send("ent_getvars crate_1");
	EXPECT_EQ(r.text, "");
	const std::vector<std::string> want = {
		"set ent_last_name \"crate_1\"\n",
		Fmt("set ent_last_num %d\n", n),
		Fmt("set ent_last_inst !%d_%d\n", n, e->serialnumber),
		"set ent_last_origin \"10.000000 20.500000 30.000000\"\n",
		"set ent_last_class \"item_crate\"\n",
		"ent_getvars_cb\n",
	};
	// Compares the order too: the callback has to come last, since the console runs the lines in
	// turn and the variables must be set by the time it runs.
	EXPECT_EQ(r.stuffed, want);

	/* a name any player can give: nothing that ends the quote, the line or expands */
	const std::string long_name(300, 'n');
	// A quote would end the value, a line end would start a new command and a dollar sign may
	// expand; control bytes and a text of 300 characters are turned away as well. The variable is
	// then sent empty, which also wipes the value left from an earlier entity.
	for (const std::string &name : { std::string("a\";quit;\""), std::string("a;quit"), std::string("a\nquit"), std::string("a\rb"),
			 std::string("$rcon_password"), std::string("a\\"), std::string("a\x7f"), std::string("a\x01"), long_name })
	{
		e->v.targetname = SV_AllocString(name.c_str());
		const Reply u = Send(Fmt("ent_getvars %d", n));
		ASSERT_EQ(u.stuffed.size(), 6u) << name;
		EXPECT_EQ(u.stuffed[0], "set ent_last_name \"\"\n") << name;
		EXPECT_EQ(u.text, Fmt("Entity %d: its name cannot go to the console, sent empty\n", n)) << name;
	}
	/* a map may give a class name just as freely */
	e->v.targetname = SV_AllocString("ok name");
	e->v.classname = SV_AllocString("x\"y");
	const Reply k = Send(Fmt("ent_getvars %d", n));
	ASSERT_EQ(k.stuffed.size(), 6u);
	EXPECT_EQ(k.stuffed[0], "set ent_last_name \"ok name\"\n");
	EXPECT_EQ(k.stuffed[4], "set ent_last_class \"\"\n");
}

TEST_F(EntTools, FireChangesFieldsAndRunsActions)
{
	edict_t *e = Box("item_crate", 100, 100, 40, 8, "crate_f");
	edict_t *other = Box("item_ball", 150, 150, 40, 4, "ball_o");
	// A yaw of 90 degrees makes forward +y. So moveup -5 30 takes (100, 100, 40) to (100, 130,
	// 35), and movehere puts the entity 100 further in y and 25 above the player.
	player->v.angles[1] = 90.0f;
	const std::string ref = Fmt("%d", Num(e));

	// The rows run in order on one entity and build on each other. Flag arguments are bit numbers
	// taken modulo 32: 33 sets bit 1 (0x2), -1 then adds bit 31 (0x80000002), and clearflag 1
	// leaves 0x80000000. In the same way 36 clears spawn flag bit 4. Health drops its fraction, a
	// missing third angle becomes 0, and an unknown owner clears the field.
	struct
	{
		std::string args;
		std::string text; /* after "entity N\n" */
		bool (*check)(const edict_t *e, const edict_t *player, const edict_t *other);
	} cases[] = {
		{ "health 12.7", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.health == 12.0f; } },
		{ "gravity 0.25", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.gravity == 0.25f; } },
		{ "movetype 6", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.movetype == 6; } },
		{ "solid 0", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.solid == 0; } },
		{ "rename new_name", "", [](const edict_t *e, const edict_t *, const edict_t *) { return !strcmp(SV_GetString(e->v.targetname), "new_name"); } },
		{ "settarget ball_o", "", [](const edict_t *e, const edict_t *, const edict_t *) { return !strcmp(SV_GetString(e->v.target), "ball_o"); } },
		{ "setmodel *1", "", [](const edict_t *e, const edict_t *, const edict_t *) { return !strcmp(SV_GetString(e->v.model), "*1") && e->v.modelindex > 1; } },
		{ "renderamt 77.5", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.renderamt == 77.5f; } },
		{ "renderfx 3", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.renderfx == 3; } },
		{ "rendermode 5", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.rendermode == 5; } },
		{ "rendercolor 1 2 3", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.rendercolor[0] == 1 && e->v.rendercolor[2] == 3; } },
		{ "hullmin -4 -5 -6", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.mins[0] == -4 && e->v.mins[2] == -6; } },
		{ "hullmax 4 5 6", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.maxs[1] == 5 && e->v.maxs[2] == 6; } },
		{ "angles 10 20", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.angles[0] == 10 && e->v.angles[1] == 20 && e->v.angles[2] == 0; } },
		{ "moveup", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.origin[2] == 65.0f; } },
		{ "moveup -5 30", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.origin[2] == 35.0f && fabsf(e->v.origin[1] - 130.0f) < 0.01f && fabsf(e->v.origin[0] - 100.0f) < 0.01f; } },
		{ "movehere", "", [](const edict_t *e, const edict_t *p, const edict_t *) { return fabsf(e->v.origin[0] - p->v.origin[0]) < 0.01f && fabsf(e->v.origin[1] - (p->v.origin[1] + 100)) < 0.01f && e->v.origin[2] == p->v.origin[2] + 25; } },
		{ "becomeowner", "", [](const edict_t *e, const edict_t *p, const edict_t *) { return e->v.owner == p; } },
		{ "becomeowner ball_o", "", [](const edict_t *e, const edict_t *, const edict_t *o) { return e->v.owner == o; } },
		{ "becomeowner nobody", "", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.owner == nullptr; } },
		{ "becomeenemy ball_o", "", [](const edict_t *e, const edict_t *, const edict_t *o) { return e->v.enemy == o; } },
		{ "becomeaiment !self", "", [](const edict_t *e, const edict_t *p, const edict_t *) { return e->v.aiment == p; } },
		{ "setflag 33", "flags set to 0x2\n", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.flags == 2; } },
		{ "setflag -1", "flags set to 0x80000002\n", [](const edict_t *e, const edict_t *, const edict_t *) { return (unsigned)e->v.flags == 0x80000002u; } },
		{ "clearflag 1", "flags set to 0x80000000\n", [](const edict_t *e, const edict_t *, const edict_t *) { return (unsigned)e->v.flags == 0x80000000u; } },
		{ "setspawnflag 4", "spawnflags set to 0x10\n", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.spawnflags == 0x10; } },
		{ "clearspawnflag 36", "spawnflags set to 0x0\n", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.spawnflags == 0; } },
		{ "set speed 42", "value set successfully!\n", [](const edict_t *e, const edict_t *, const edict_t *) { return e->v.speed == 42.0f; } },
		{ "set unknown_key 1", "", [](const edict_t *, const edict_t *, const edict_t *) { return true; } },
	};
	for (const auto &c : cases)
	{
		// Only the origin is put back before each row, so the moves start from the known place;
		// the other fields keep what earlier rows set.
		VectorSet(e->v.origin, 100, 100, 40);
		const Reply r = Send("ent_fire " + ref + " " + c.args);
		EXPECT_EQ(r.text, "entity " + ref + "\n" + c.text) << c.args;
		EXPECT_TRUE(c.check(e, player, other)) << c.args;
	}

	/* "solid" moves the entity between the area lists: no trigger is left among the solids */
	e->v.solid = SOLID_BBOX;
	SV_LinkEdict(e, false);
	// The entity is linked as a solid first, so the command has to relink it. A trigger still in
	// the solid list would raise an error in the first trace that meets it.
	Send("ent_fire " + ref + " solid 1");
	EXPECT_FALSE(FaultsAt(e->v.origin)) << Printed();
}

TEST_F(EntTools, FireTouchAndUseCreditThePlayerOrTheNamedEntity)
{
	edict_t *trigger = SV_AllocPrivateData(NULL, SV_AllocString("trigger_once"));
	ASSERT_TRUE(trigger != NULL);
	trigger->v.targetname = SV_AllocString("trig");
	edict_t *bare = Box("info_bare", 0, 0, 0, 1, "bare"); /* no game object */
	Printed();

	Send("ent_fire trig touch");
	EXPECT_NE(Printed().find("trigger trigger_once fired by player"), std::string::npos);
	// Wipes the flags that firing may have left, so that the same entity can be fired again in the
	// next step.
	trigger->v.flags = 0;
	Send(Fmt("ent_fire trig touch %d", Num(door)));
	EXPECT_NE(Printed().find("trigger trigger_once fired by func_door"), std::string::npos);
	trigger->v.flags = 0;
	Send("ent_fire trig touch bare"); /* no game object: the player touches */
	EXPECT_NE(Printed().find("trigger trigger_once fired by player"), std::string::npos);
	(void)bare;
}

TEST_F(EntTools, FireStopsAtTheMaximumOnUsageAndOnHelpOrAnUnknownWord)
{
	std::vector<edict_t *> crates;
	for (int i = 0; i < 12; i++)
		crates.push_back(Box("item_crate", 40.0f + 20 * i, 300, 40, 4, Fmt("crate%d", i).c_str()));
	player->v.targetname = SV_AllocString("crate_me");

	// Slots are visited in index order, so a maximum of 5 reaches crates 0 to 4 and prints a line
	// for each. The player's name fits the pattern as well, yet its health must stay 0.
	std::string five;
	for (int i = 0; i < 5; i++)
		five += Fmt("entity %d\n", Num(crates[i]));
	EXPECT_EQ(Send("ent_fire crate* health 50").text, five);
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(crates[i]->v.health, i < 5 ? 50.0f : 0.0f) << i;
	EXPECT_EQ(player->v.health, 0.0f);

	/* the pattern also matches the class; a larger limit goes on to the end */
	Cvar_Set("sv_enttools_maxfire", "100");
	const std::string all = Send("ent_fire item_crate health 60").text;
	size_t fired = 0;
	for (size_t at = all.find("entity "); at != std::string::npos; at = all.find("entity ", at + 1))
		fired++;
	EXPECT_EQ(fired, 12u) << all;
	EXPECT_EQ(crates[11]->v.health, 60.0f);

	// The limit is cut to a whole number, so 0.5 is as good as 0. It holds for a single slot
	// number as well as for patterns.
	for (const char *limit : { "0", "-3", "0.5" })
	{
		Cvar_Set("sv_enttools_maxfire", limit);
		EXPECT_EQ(Send("ent_fire crate* health 70").text, "") << limit;
		EXPECT_EQ(Send(Fmt("ent_fire %d health 70", Num(crates[0]))).text, "") << limit;
		EXPECT_EQ(crates[0]->v.health, 60.0f) << limit;
	}
	Cvar_Set("sv_enttools_maxfire", "5");

	const std::string first = Fmt("entity %d\n", Num(crates[0]));
	// A bad command or a wrong number of values would fail the same way on each match, so the run
	// ends after the first entity instead of repeating it five times.
	EXPECT_EQ(Send("ent_fire crate* bogus 1").text, first + "Unknown command bogus!\nUse \"ent_fire 0 help\" to list commands.\n");
	EXPECT_EQ(Send("ent_fire crate* set speed").text, first);
	EXPECT_EQ(Send("ent_fire crate* hullmin 1 2").text, first);
	EXPECT_EQ(Send("ent_fire crate* rendercolor 1 2 3 4").text, first);
	const std::string help = Send("ent_fire 0 help").text;
	EXPECT_EQ(help.rfind("entity 0\nAvailable commands:\nSet fields:\n", 0), 0u) << help;
	EXPECT_NE(help.find("    touch: touch entity by current player.\n"), std::string::npos);
	const std::string tail = "    setspawnflag\n    clearspawnflag\n";
	ASSERT_GT(help.size(), tail.size());
	EXPECT_EQ(help.substr(help.size() - tail.size()), tail);

	const char *usage = "Use ent_fire <index||pattern> <command> [<values>]\nUse ent_fire 0 help to get command list\n";
	for (const char *line : { "ent_fire", "ent_fire crate0" })
		EXPECT_EQ(Send(line).text, usage) << line;
	/* references that find nothing end the command before any entity */
	SV_FreeEdict(crates[3]);
	// One past the last slot, a freed slot, a stale serial and a pattern without a match: not even
	// the entity line is printed.
	for (const std::string &line : { Fmt("ent_fire %d health 1", svgame.numEntities), Fmt("ent_fire %d health 1", Num(crates[3])),
			 Fmt("ent_fire !%d_%d health 1", Num(crates[4]), crates[4]->serialnumber + 1), std::string("ent_fire nomatch health 1") })
		EXPECT_EQ(Send(line).text, "") << line;
	EXPECT_EQ(Send("ent_fire !self health 99").text, "entity 1\n");
	EXPECT_EQ(player->v.health, 99.0f);
}

int g_sprite_index;

TEST_F(EntTools, FireRefusesStatesThatFaultTheLevel)
{
	const char *sprite = PrecachedSprite();
	ASSERT_TRUE(sprite != NULL);
	g_sprite_index = SV_ModelIndex(sprite);
	edict_t *crate = Box("item_crate", 100, 400, 40, 8, "crate_r");
	crate->v.movetype = 6;
	const std::string c = Fmt("%d", Num(crate));
	int models = 0;
	// Counts the names after slot 0, so models + 1 is the first empty slot. It must still be empty
	// at the end, or a refused model was added.
	while (models + 1 < MAX_MODELS && sv.model_precache[models + 1][0])
		models++;

	// Each state that is refused is also written by hand where by_hand is given, to show that the
	// probe faults on it. Without that, a refusal could pass that is not needed.
	struct
	{
		edict_t *ent;
		std::string args;
		std::string refusal;
		void (*by_hand)(edict_t *e); /* the refused state written directly, or null */
	} cases[] = {
		{ crate, "solid 4", "a brush solid needs a brush model", [](edict_t *e) { e->v.solid = SOLID_BSP; } },
		{ crate, "movetype 3", "movetype 3 is for players only", [](edict_t *e) { e->v.movetype = 3; } },
		{ door, "movetype 0", "a brush solid needs movetype 7 or 13", [](edict_t *e) { e->v.movetype = 0; } },
		{ door, std::string("setmodel ") + sprite, "a brush solid needs a brush model", [](edict_t *e) { e->v.modelindex = g_sprite_index; } },
		{ svgame.edicts, "setmodel *1", "the world keeps its model", nullptr },
		{ svgame.edicts, "setflag 30", "the world cannot be removed", nullptr },
	};
	for (const auto &k : cases)
	{
		const int solid = k.ent->v.solid, movetype = k.ent->v.movetype, modelindex = k.ent->v.modelindex;
		const int n = Num(k.ent);
		EXPECT_EQ(Send(Fmt("ent_fire %d ", n) + k.args).text, Fmt("entity %d\nRefused for entity %d: ", n, n) + k.refusal + "!\n") << k.args;
		EXPECT_EQ(k.ent->v.solid, solid) << k.args;
		EXPECT_EQ(k.ent->v.movetype, movetype) << k.args;
		EXPECT_EQ(k.ent->v.modelindex, modelindex) << k.args;
		// After the refusal the level must still run: the probe goes through the entity's own
		// middle, where a bad solid would be met.
		EXPECT_FALSE(FaultsAt(Centre(k.ent))) << k.args << ": " << Printed();
		if (!k.by_hand)
			continue;
		/* the same state written by hand does end the level */
		k.by_hand(k.ent);
		EXPECT_TRUE(FaultsAt(Centre(k.ent))) << k.args;
		// The fault comes from the state itself, so it has to be undone before the next row probes
		// the same level.
		k.ent->v.solid = solid, k.ent->v.movetype = movetype, k.ent->v.modelindex = modelindex;
		Printed();
	}

	/* a model that is not precached never joins the table */
	for (const char *args : { "setmodel models/nothere.mdl", "set model models/nothere.mdl" })
		EXPECT_EQ(Send("ent_fire " + c + " " + args).text, "entity " + c + "\nModel models/nothere.mdl is not precached!\n") << args;
	EXPECT_EQ(sv.model_precache[models + 1][0], '\0');
	EXPECT_EQ(crate->v.model, 0);

	/* what the player walks with stays open to the player */
	EXPECT_EQ(Send("ent_fire !self movetype 3").text, "entity 1\n");
	EXPECT_EQ(player->v.movetype, 3);

	/* the world's removal flag set by hand: the next frame frees the world */
	EXPECT_FALSE(svgame.edicts->free);
	// The setflag 30 row has no by_hand function, because this state raises no error: physics
	// simply frees the world, and that is shown here instead. It comes last, as the level is of no
	// use afterwards.
	svgame.edicts->v.flags |= (int)ENTFLAG_REMOVE;
	SV_Physics();
	EXPECT_TRUE(svgame.edicts->free);
}

/* a library key that turns any entity into a walking one */
void WalkingKeyValue(edict_t *ent, KeyValueData *kvd)
{
	ent->v.movetype = 3;
	kvd->fHandled = 1;
}

TEST_F(EntTools, FireSetPutsBackWhatTheLibraryMadeFaulty)
{
	edict_t *crate = Box("item_crate", 100, 400, 40, 8, "crate_s");
	const int n = Num(crate);
	// The hook replaces the library's key handler. The command cannot know what a key changes, so
	// it has to check the entity after the call and undo the change: movetype is 0 again.
	svgame.dllFuncs.pfnKeyValue = WalkingKeyValue;
	EXPECT_EQ(Send(Fmt("ent_fire %d set anything 1", n)).text, Fmt("entity %d\nRefused for entity %d: movetype 3 is for players only!\n", n, n));
	EXPECT_EQ(crate->v.movetype, 0);
	EXPECT_EQ(Send("ent_fire !self set anything 1").text, "entity 1\nvalue set successfully!\n");
}

/* a library that writes entity fields straight from their keys */
void FieldKeyValue(edict_t *ent, KeyValueData *kvd)
{
	if (!strcmp(kvd->szKeyName, "solid"))
		ent->v.solid = atoi(kvd->szValue);
	else if (!strcmp(kvd->szKeyName, "flags"))
		ent->v.flags = atoi(kvd->szValue);
	kvd->fHandled = 1;
}

TEST_F(EntTools, FireSetHoldsTheSameRulesForFieldsTheLibraryWrites)
{
	edict_t *crate = Box("item_crate", 100, 400, 40, 8, "crate_k");
	const int n = Num(crate);
	svgame.dllFuncs.pfnKeyValue = FieldKeyValue;

	/* the world's removal flag, which the next frame would act on */
	EXPECT_EQ(Send("ent_fire 0 set flags 1073741824").text, "entity 0\nRefused for entity 0: the world cannot be removed!\n");
	SV_Physics();
	EXPECT_FALSE(svgame.edicts->free);

	/* a solid box made a trigger moves to the trigger list at once */
	EXPECT_EQ(Send(Fmt("ent_fire %d set solid 1", n)).text, Fmt("entity %d\nvalue set successfully!\n", n));
	EXPECT_EQ(crate->v.solid, SOLID_TRIGGER);
	// Box linked the crate among the solids; without a relink after the key, this trace would meet
	// a trigger there.
	EXPECT_FALSE(FaultsAt(Centre(crate))) << Printed();
}

TEST_F(EntTools, CreatePlacesNamesAndSpawnsWithKeysBeforeAndAfterTheSpawn)
{
	EXPECT_EQ(Send("ent_create").text, "Use ent_create <classname> <key1> <value1> <key2> <value2> ...\n");
	player->v.angles[1] = 90.0f;
	// Yaw 90 puts the new entity 100 further along y, at 228. It starts at 40 + 25 = 65 and falls
	// to the floor, so only an upper bound is checked.
	VectorSet(player->v.origin, 128, 128, 40);
	Printed();

	const int before = CountInUse();
	// Pairs before the bar are set before the spawn, those after it afterwards. The library does
	// not take nokey, which gets no line in the reply.
	Reply r = Send("ent_create item_crate speed 5 dmg 2 | spawnflags 3 nokey 1");
	ASSERT_EQ(CountInUse(), before + 1) << r.text;
	// The prefix is the player's name in lower case with the space and the digit turned into
	// underscores, then the user id: Bob Smith2 with id 7 gives bob_smith__7_e, and the slot
	// number follows.
	edict_t *e = SV_EntFindSingle(cl, "bob_smith__7_e*");
	ASSERT_TRUE(e != NULL) << r.text;
	const int n = Num(e);
	const std::string name = Fmt("bob_smith__7_e%d", n);
	EXPECT_EQ(r.text, "value \"speed\" set to \"5\"!\nvalue \"dmg\" set to \"2\"!\n" + Fmt("Created %d: item_crate, targetname %s\n", n, name.c_str()) + "value \"spawnflags\" set to \"3\"!\n");
	ASSERT_EQ(r.stuffed.size(), 6u);
	EXPECT_EQ(r.stuffed[0], "set ent_last_name \"" + name + "\"\n");
	EXPECT_EQ(e->v.spawnflags, 3);
	EXPECT_NEAR(e->v.origin[0], 128.0f, 0.01f);
	EXPECT_NEAR(e->v.origin[1], 228.0f, 0.01f);
	EXPECT_LT(e->v.origin[2], 65.0f); /* dropped from 25 above the player */

	/* the first pairs reach the library before the spawn, the rest after it */
	const std::string log = Printed();
	const size_t speed = log.find("keyvalue item_crate speed 5"), spawn = log.find("spawn item_crate"), flags = log.find("keyvalue item_crate spawnflags 3");
	// A line not found gives npos, the largest value, so a missing speed or spawn line fails the
	// comparisons below. A missing last line would pass the second one, hence its own check.
	ASSERT_NE(flags, std::string::npos) << log;
	EXPECT_LT(speed, spawn);
	EXPECT_LT(spawn, flags);

	/* a name given in the pairs is kept and nothing is stuffed */
	r = Send("ent_create item_ball targetname myball");
	EXPECT_TRUE(r.stuffed.empty());
	EXPECT_NE(r.text.find(", targetname myball\n"), std::string::npos) << r.text;
	EXPECT_TRUE(SV_EntFindSingle(cl, "myball") != NULL);
}

TEST_F(EntTools, CreateRefusesBadClassesUnsafeEntitiesAndRunningOutOfEdicts)
{
	const int before = CountInUse();
	/* identifiers only, and never one of the library's interface entry points */
	for (const char *cls : { "GiveFnptrsToDll", "GetEntityAPI2", "GetNewDLLFunctions", "Server_GetPhysicsInterface", "no_such_class", "item-crate",
			 "../item_crate", "item.crate" })
	{
		EXPECT_EQ(Send(std::string("ent_create ") + cls).text, "Invalid entity!\n") << cls;
		EXPECT_EQ(CountInUse(), before) << cls;
	}

	/* a door without a brush model would fault the first trace over it: it goes again */
	const float ahead[3] = { player->v.origin[0] + 100.0f, player->v.origin[1], player->v.origin[2] };
	Reply r = Send("ent_create func_door");
	EXPECT_NE(r.text.find(": a brush solid needs a brush model!\nRemoved "), std::string::npos) << r.text;
	EXPECT_EQ(CountInUse(), before);
	EXPECT_FALSE(FaultsAt(ahead)) << Printed();
	/* ... while one with the map's door model stays */
	r = Send("ent_create func_door model *1");
	EXPECT_EQ(r.text.find("Refused"), std::string::npos) << r.text;
	EXPECT_EQ(CountInUse(), before + 1);
	EXPECT_EQ(Send("ent_create item_crate model models/nothere.mdl").text.rfind("Model models/nothere.mdl is not precached!\nCreated ", 0), 0u);

	/* the last edicts stay with the library, which cannot go on without one */
	while (SV_FreeEdictCount() > MIN_ENTTOOLS_EDICTS + 1)
		SV_AllocEdict()->v.classname = SV_AllocString("filler");
	// One edict above the minimum is left, so this creation succeeds and uses it up. The next is
	// refused with the count exactly at the minimum, which stays as it was.
	EXPECT_EQ(Send("ent_create item_ball").text.find("Created "), 0u);
	EXPECT_EQ(Send("ent_create item_ball").text, "Too few free edicts left to create an entity!\n");
	EXPECT_EQ(SV_FreeEdictCount(), MIN_ENTTOOLS_EDICTS);
}

ENTITYTABLE g_row_seen;
void RestoreListCreator(SAVERESTOREDATA *data, int createPlayers)
{
	ASSERT_EQ(createPlayers, 0);
	ASSERT_EQ(data->tableCount, 1);
	// Keeps a copy from before pent is written, as the table belongs to the caller and need not
	// outlive the call. A failed assertion above leaves this function only; the test itself goes
	// on.
	g_row_seen = data->pTable[0];
	edict_t *e = SV_AllocEdict();
	e->v.classname = data->pTable[0].classname;
	// The new edict goes back through the row, which is how the caller gets it.
	data->pTable[0].pent = e;
}

TEST_F(EntTools, CreateFallsBackOnTheRestoreListOfThePhysicsInterface)
{
	svgame.physFuncs.pfnCreateEntitiesInRestoreList = RestoreListCreator;
	// The library has no such class, so the creation turns to the hook, passing a table of one
	// row. Naming the entity works as for other classes, as the reply shows.
	const Reply r = Send("ent_create only_restorable");
	EXPECT_EQ(g_row_seen.id, -1);
	EXPECT_EQ(g_row_seen.size, 1);
	EXPECT_EQ(g_row_seen.location, 0);
	EXPECT_STREQ(SV_GetString(g_row_seen.classname), "only_restorable");
	EXPECT_NE(r.text.find(": only_restorable, targetname bob_smith__7_e"), std::string::npos) << r.text;
	svgame.physFuncs.pfnCreateEntitiesInRestoreList = NULL;
}

} // namespace
