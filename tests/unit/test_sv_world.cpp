// The area tree and moves over generated maps: the tree's splits and the
// node and list an edict joins, touched leaves and the head node, trigger
// touches (groups, brush triggers, a touch that removes the next trigger,
// nested links), point contents with liquid volumes, head-node visibility,
// hull choice, SV_Move through the world and past box, brush, monster and
// glass edicts for every move type, the stuck test, surface probes and the
// toss; then the library's trace, aim, drop, walk, sizing, turning and
// model-query slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <setjmp.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "server.h"
#include "sv_game.h"
#include "sv_geom.h"
#include "com_state.h"
#include "const.h"
#include "cvar.h"
#include "host_error.h"
#include "mathlib.h"
#include "model.h"
#include "mod_studio.h"
#include "world.h"
#include "studio.h"
#include "crtlib.h"
#include "sv_world.h"
#include "pm_trace.h"
#include "model_support.h"

namespace {

// Spawn takes slots without checking this bound, so a test must stay within it. The fullest one
// here places 80 edicts beside the world, 81 in all; tests that run many rows set numEntities back
// to 1 and use the slots again.
const int kMaxEdicts = 96;
edict_t edicts[kMaxEdicts];
globalvars_t globals;

/* what the library's touch saw, in order */
std::vector<std::pair<int, int>> touches;
void (*on_touch)(edict_t *trigger, edict_t *other);

// Stands in for the game library's callback, which SetUp installs. The box gets no margin: an
// origin y of 250 with mins y -10 gives absmin y 240 exactly. The rows that end or start right on
// a split or a cell's side depend on this.
void SetAbsBox(edict_t *e)
{
	VectorAdd(e->v.origin, e->v.mins, e->v.absmin);
	VectorAdd(e->v.origin, e->v.maxs, e->v.absmax);
}

// Installed as the game library's touch callback. The pair is recorded before the hook runs, so a
// hook that frees or links edicts can't change what the call itself saw, and the vector keeps the
// order in which the engine made the calls.
void Touch(edict_t *trigger, edict_t *other)
{
	touches.push_back({ NUM_FOR_EDICT(trigger), NUM_FOR_EDICT(other) });
	if (on_touch)
		on_touch(trigger, other);
}

// Searches by address: an edict is in a list when one of the links is its own area member, so no
// link has to be turned back into an edict. The lists are rings whose head is the end mark, and -1
// means that no list of any node holds the edict.
int NodeIndexOf(const edict_t *e)
{
	for (int i = 0; i < sv_numareanodes; i++)
	{
		const link_t *heads[3] = { &sv_areanodes[i].trigger_edicts, &sv_areanodes[i].solid_edicts,
			&sv_areanodes[i].water_edicts };
		for (const link_t *head : heads)
			for (const link_t *l = head->next; l != head; l = l->next)
				if (l == &e->area)
					return i;
	}
	return -1;
}

/* which list of its node holds e: 't', 's', 'w', or '-' when unlinked */
char ListOf(const edict_t *e)
{
	int n = NodeIndexOf(e);
	if (n < 0)
		return '-';
	const areanode_t *node = &sv_areanodes[n];
	const char names[3] = { 't', 's', 'w' };
	const link_t *heads[3] = { &node->trigger_edicts, &node->solid_edicts, &node->water_edicts };
	for (int k = 0; k < 3; k++)
		for (const link_t *l = heads[k]->next; l != heads[k]; l = l->next)
			if (l == &e->area)
				return names[k];
	return '?';
}

/* the node reached from the root by a path of child numbers */
int Follow(std::initializer_list<int> path)
{
	// Child 0 is the side above a split and child 1 the side below it. In the room, { 0, 0, 1 } is
	// y above 256, then x above 256, then y below 448; an empty path is the root itself.
	areanode_t *node = sv_areanodes;
	for (int c : path)
		node = node->children[c];
	return (int)(node - sv_areanodes);
}

/* a fixed sequence, so a failing case can be run again */
unsigned draw_seed;
// Gives 0..range-1, so range must be positive. The state is unsigned, which makes its overflow a
// defined wrap. The result comes from the upper 16 bits because the low bits of such a generator
// repeat after short periods; a range above 65536 could not be reached in full.
int Draw(int range)
{
	draw_seed = draw_seed * 1103515245u + 12345u;
	return (int)((draw_seed >> 16) % (unsigned)range);
}

// Lets a point be written inline as a braced list. p() hands out the address of x and relies on y
// and z following it in memory. On a temporary, as in V3{ 1, 2, 3 }.p(), the pointer lives only
// until the end of the full expression, which is enough for a call's argument.
struct V3
{
	float x, y, z;
	const float *p() const { return &x; }
};

// Runs the server's world code without a server: the globals sv, svs and svgame are zeroed for
// each test and pointed at the static edicts here. A test first loads a map, which also builds the
// area tree, and then places edicts with Spawn or Brush. The order matters, because linking files
// an edict into the tree that exists at that moment.
class SvWorldTest : public ModelTest
{
  protected:
	void SetUp() override
	{
		ModelTest::SetUp();
		sv_classichulls = Cvar_Get("sv_classichulls", "0", CVAR_ARCHIVE, "hull select");
		sv_clienttrace = Cvar_Get("sv_clienttrace", "1", 0, "client hitbox scale");
		sv_maxvelocity = Cvar_Get("sv_maxvelocity", "2000", 0, "max world velocity"); /* the toss checks it */
		Cvar_Get("sv_aim", "0", CVAR_ARCHIVE, "auto-aim");

		memset(&sv, 0, sizeof(sv));
		memset(&svs, 0, sizeof(svs));
		memset(&svgame, 0, sizeof(svgame));
		memset(edicts, 0, sizeof(edicts));
		memset(&globals, 0, sizeof(globals));
		globals.maxEntities = kMaxEdicts;
		svgame.globals = &globals;
		svgame.edicts = edicts;
		svgame.numEntities = 1;
		// Just two library callbacks are set, and the zeroed structures leave the optional hooks
		// null. A test that wants a trigger, clip or collide hook installs it itself, and the next
		// SetUp clears it again.
		svgame.dllFuncs.pfnSetAbsBox = SetAbsBox;
		svgame.dllFuncs.pfnTouch = Touch;
		svgame.movevars.gravity = 800.0f;
		VectorSet(svgame.player_mins[0], -16, -16, -36);
		VectorSet(svgame.player_maxs[0], 16, 16, 36);
		VectorSet(svgame.player_mins[1], -16, -16, -18);
		VectorSet(svgame.player_maxs[1], 16, 16, 18);
		// Slots start free, as unused ones do in a running server. Spawn zeroes a slot and by that
		// marks it as used.
		for (int i = 1; i < kMaxEdicts; i++)
			edicts[i].free = true;
		touches.clear();
		on_touch = NULL;
	}

	void TearDown() override
	{
		memset(&svgame, 0, sizeof(svgame));
		memset(&sv, 0, sizeof(sv));
		memset(&svs, 0, sizeof(svs));
		// With no nodes counted, a walk over the tree before the next SV_ClearWorld finds nothing,
		// rather than links left by this test.
		sv_numareanodes = 0;
		sv_classichulls = sv_clienttrace = sv_maxvelocity = NULL;
		ModelTest::TearDown();
	}

	/* loads maps/NAME.bsp from a bspgen description as the level's world */
	void LoadWorld(const std::string &name, const std::string &json)
	{
		std::string rel = MapFromSpec(name, json);
		ASSERT_FALSE(WorldLoadRaises(rel)) << Printed();
		sv.worldmodel = Mod_Handle(1);
		ASSERT_NE(sv.worldmodel, nullptr);
		for (int i = 1; i < sv.worldmodel->numsubmodels; i++) /* "*i" is handle i + 1 */
			ASSERT_TRUE(Mod_RegisterModel(("*" + std::to_string(i)).c_str(), i + 1)) << i;
		// Slot 0 is the world. It is a pusher with SOLID_BSP because a brush solid with another
		// move type is reported as a map fault when its hull is chosen. Handle 1 is the world
		// model, loaded just above.
		edict_t *w = &edicts[0];
		w->free = false;
		w->v.modelindex = 1;
		w->v.solid = SOLID_BSP;
		w->v.movetype = MOVETYPE_PUSH;
		// Must come after sv.worldmodel is set, since the tree is split from the world model's
		// box. It also empties the lists and the solid rows.
		SV_ClearWorld();
	}

	/* a 4 x 4 x 1 room (0..512, 0..512, 0..128) with the brush "*1" at x 200..232 */
	void LoadRoom(int height = 1)
	{
		// Submodel *1 is built where it stands, so its entity keeps origin 0. Submodel *2 is
		// centred on 0 (-8..8, -64..64, -32..32), which lets a test place it by its origin and
		// turn it about its middle. Each step of height adds 128 units.
		LoadWorld("room", "{\"cells\": " + Cells(4, 4, height) + ", \"submodels\": [[[200, 224, 32], [232, 288, 96]], [[-8, -64, -32], [8, 64, 32]]]}");
	}

	static std::string Cells(int nx, int ny, int nz)
	{
		// x runs fastest, then y, then z. The text starts as one bracket, so a size above 1 means
		// that a cell is already written and a comma is due: Cells(2, 1, 1) gives [[0, 0, 0], [1,
		// 0, 0]].
		std::string s = "[";
		for (int z = 0; z < nz; z++)
			for (int y = 0; y < ny; y++)
				for (int x = 0; x < nx; x++)
					s += (s.size() > 1 ? ", [" : "[") + std::to_string(x) + ", " + std::to_string(y) + ", " +
						std::to_string(z) + "]";
		return s + "]";
	}

	// Uses the next slot and, unless link is false, links the edict at once without touching
	// triggers. Pass false when flags, skin, move type or owner still have to be set, because the
	// link sorts the edict by the fields it has then. The default model index of 1 matters too: an
	// edict without a model records no leaves.
	edict_t *Spawn(int solid, V3 origin, V3 mins, V3 maxs, int modelindex = 1, bool link = true)
	{
		edict_t *e = &edicts[svgame.numEntities++];
		memset(e, 0, sizeof(*e));
		// numEntities is already raised here, so slot n gets serial n + 1. Freeing a slot raises
		// the serial again, which marks a later use of it as another edict.
		e->serialnumber = svgame.numEntities;
		e->v.solid = solid;
		e->v.modelindex = modelindex;
		VectorCopy(origin.p(), e->v.origin);
		VectorCopy(mins.p(), e->v.mins);
		VectorCopy(maxs.p(), e->v.maxs);
		VectorSubtract(e->v.maxs, e->v.mins, e->v.size);
		if (link)
			SV_LinkEdict(e, false);
		return e;
	}

	/* a brush entity of submodel *n at the origin */
	edict_t *Brush(int n, V3 origin = { 0, 0, 0 }, int solid = SOLID_BSP)
	{
		// Submodel *n is model handle n + 1, since the world holds handle 1; the box comes from
		// that model's bounds. The move type is set before the link, so the edict is a proper
		// pusher from the first time the tree knows it.
		vec3_t mins, maxs;
		Mod_GetBounds(n + 1, mins, maxs);
		edict_t *e = Spawn(solid, origin, { mins[0], mins[1], mins[2] }, { maxs[0], maxs[1], maxs[2] }, n + 1, false);
		e->v.movetype = MOVETYPE_PUSH;
		SV_LinkEdict(e, false);
		return e;
	}

	// The edict leaves its list before it is marked free, so the tree holds no link to a free
	// slot. The raised serial lets code that noted the edict earlier notice the change.
	static void Free(edict_t *e)
	{
		SV_UnlinkEdict(e);
		e->free = true;
		e->serialnumber++;
	}
};

} // namespace

/* --- the tree and links --------------------------------------------------------- */

TEST_F(SvWorldTest, TheTreeSplitsTheWorldBoxAndEdictsStayAtTheNodeWhoseSplitTheyReach)
{
	// The 31 nodes are five full levels, 1 + 2 + 4 + 8 + 16, so a path of four children ends at a
	// node without a split, whose axis is -1. The root's split of 256 is the middle of -128..640.
	LoadRoom();
	/* the world model spans -128..640 in x and y: equal lengths split y first */
	ASSERT_EQ(sv_numareanodes, 31);
	EXPECT_EQ(sv_areanodes[0].axis, 1);
	EXPECT_FLOAT_EQ(sv_areanodes[0].dist, 256.0f);
	EXPECT_EQ(sv_areanodes[0].children[0]->axis, 0);
	EXPECT_EQ(sv_areanodes[0].children[1]->axis, 0);
	EXPECT_EQ(sv_areanodes[Follow({ 0, 0, 0, 0 })].axis, -1);
	EXPECT_EQ(sv_areanodes[Follow({ 0, 0, 0, 0 })].children[0], nullptr);

	// A box goes down only while it lies strictly on one side, so one that ends or starts exactly
	// on 256 stays at the root. The box at 300..310 goes above y 256, above x 256, below y 448 and
	// below x 448: { 0, 0, 1, 1 }. With x 440..460 it crosses the last of these splits and stays
	// one level higher.
	struct Row
	{
		const char *what;
		V3 mins, maxs;
		std::initializer_list<int> path;
	} rows[] = {
		{ "across the root's split", { 100, 250, 10 }, { 110, 262, 20 }, {} },
		{ "ending exactly on the root's split", { 100, 200, 10 }, { 110, 256, 20 }, {} },
		{ "starting exactly on the root's split", { 100, 256, 10 }, { 110, 300, 20 }, {} },
		{ "deep in one corner", { 300, 300, 10 }, { 310, 310, 20 }, { 0, 0, 1, 1 } },
		{ "across a split three levels down", { 440, 300, 10 }, { 460, 310, 20 }, { 0, 0, 1 } },
		{ "below the root's split", { 100, -50, 10 }, { 110, -40, 20 }, { 1, 1, 1, 0 } },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Spawn(SOLID_BBOX, { 0, 0, 0 }, r.mins, r.maxs);
		EXPECT_EQ(NodeIndexOf(e), Follow(r.path)) << r.what;
	}
}

// Solid type picks the list first; a non-solid edict is filed only when its skin names contents
// other than empty. Each row therefore sets the skin before its single link.
TEST_F(SvWorldTest, TheSolidTypeAndContentsChooseTheList)
{
	LoadRoom();
	struct Row
	{
		const char *what;
		int solid, skin;
		char list;
	} rows[] = {
		{ "a trigger", SOLID_TRIGGER, 0, 't' },
		{ "a box", SOLID_BBOX, 0, 's' },
		{ "a sliding box", SOLID_SLIDEBOX, 0, 's' },
		{ "a brush", SOLID_BSP, 0, 's' },
		{ "a custom solid", SOLID_CUSTOM, 0, 's' },
		{ "a water volume", SOLID_NOT, CONTENTS_WATER, 'w' },
		{ "a non-solid empty volume", SOLID_NOT, CONTENTS_EMPTY, '-' },
		{ "a non-solid edict", SOLID_NOT, 0, '-' },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Spawn(r.solid, { 64, 64, 64 }, { -8, -8, -8 }, { 8, 8, 8 }, 1, false);
		e->v.skin = r.skin;
		e->v.movetype = MOVETYPE_PUSH;
		SV_LinkEdict(e, false);
		EXPECT_EQ(ListOf(e), r.list) << r.what;
	}

	/* the world is never linked; relinking moves an edict, unlinking takes it out */
	SV_LinkEdict(&edicts[0], false);
	EXPECT_EQ(ListOf(&edicts[0]), '-');
	edict_t *e = Spawn(SOLID_BBOX, { 64, 64, 64 }, { -8, -8, -8 }, { 8, 8, 8 });
	// At y 64 the box spans 56..72 and crosses the split at y 64, so it rests two levels below the
	// root. Moved to y 250 it spans 242..258, crosses 256 and must climb to node 0.
	int before = NodeIndexOf(e);
	VectorSet(e->v.origin, 64, 250, 64);
	SV_LinkEdict(e, false);
	EXPECT_NE(NodeIndexOf(e), before);
	EXPECT_EQ(NodeIndexOf(e), 0);
	SV_UnlinkEdict(e);
	EXPECT_EQ(ListOf(e), '-');
	// A null prev is the mark of an edict in no list, and it is what lets a second unlink return
	// without following stale pointers.
	EXPECT_EQ(e->area.prev, nullptr);
	SV_UnlinkEdict(e); /* twice is harmless */
}

// Leaf numbers are stored one lower than the leaf's index, so they can be used as bit numbers in a
// visibility row. The box in cell (1, 2) is leaf 18 and is recorded as 1 + 8 x 2 = 17. A box that
// ends exactly on a cell's side does not count as touching the cell beyond.
TEST_F(SvWorldTest, LinkedEdictsRecordTheLeavesTheirBoxesTouch)
{
	/* 8 x 7 cells: cell (x, y) is leaf 1 + x + 8y, recorded as x + 8y */
	LoadWorld("wide", "{\"cells\": " + Cells(8, 7, 1) + "}");
	struct Row
	{
		const char *what;
		V3 mins, maxs;
		std::vector<int> leafs; /* empty with a head node: overflow */
		int headnode;
	} rows[] = {
		{ "inside one cell", { 130, 260, 10 }, { 250, 380, 100 }, { 17 }, -1 },
		{ "across two cells", { 100, 10, 10 }, { 150, 100, 100 }, { 0, 1 }, 0 },
		{ "ending exactly on a cell's side", { 10, 10, 10 }, { 128, 100, 100 }, { 0 }, -1 },
		{ "starting exactly on a cell's side", { 128, 10, 10 }, { 200, 100, 100 }, { 1 }, -1 },
		{ "reaching into the solid outside", { -50, 10, 10 }, { 100, 100, 100 }, { 0 }, -1 },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Spawn(SOLID_BBOX, { 0, 0, 0 }, r.mins, r.maxs);
		// The numbers come in the order in which the map's nodes are walked, which is no part of
		// the rule, so they are sorted before the comparison.
		std::vector<int> got(e->leafnums, e->leafnums + e->num_leafs);
		std::sort(got.begin(), got.end());
		EXPECT_EQ(got, r.leafs) << r.what;
		EXPECT_EQ(e->headnode, -1) << r.what; /* kept only after an overflow */
	}

	/* 8 x 6 = 48 cells are kept; 7 x 7 = 49 give the head node: node 0 splits them first */
	edict_t *kept = Spawn(SOLID_BBOX, { 0, 0, 0 }, { 10, 10, 10 }, { 1000, 760, 100 });
	// The box to (1000, 760) covers columns 0..7 and rows 0..5, 48 cells. The next one, to (880,
	// 880), covers 7 by 7, one cell too many for the list.
	EXPECT_EQ(kept->num_leafs, 48);
	EXPECT_EQ(kept->headnode, -1);
	edict_t *over = Spawn(SOLID_BBOX, { 0, 0, 0 }, { 10, 10, 10 }, { 880, 880, 100 });
	// After an overflow the count is 0 and the slots are -1, and only the head node says where the
	// edict is. Visibility checks must then walk down from that node, as the head-node tests do.
	EXPECT_EQ(over->num_leafs, 0);
	EXPECT_EQ(over->headnode, 0);
	for (int i = 0; i < MAX_ENT_LEAFS; i++)
		EXPECT_EQ(over->leafnums[i], -1) << i;

	/* no model, no leaves */
	edict_t *bare = Spawn(SOLID_BBOX, { 0, 0, 0 }, { 130, 260, 10 }, { 250, 380, 100 }, 0);
	EXPECT_EQ(bare->num_leafs, 0);

	/* a follower takes its aim entity's leaves, or its own once the aim is gone */
	edict_t *follower = Spawn(SOLID_BBOX, { 0, 0, 0 }, { 10, 10, 10 }, { 100, 100, 100 }, 1, false);
	follower->v.movetype = MOVETYPE_FOLLOW;
	follower->v.aiment = over;
	SV_LinkEdict(follower, false);
	EXPECT_EQ(follower->num_leafs, 0);
	EXPECT_EQ(follower->headnode, 0);
	// The freed aim entity may no longer lend its head node. The follower's own box, 10..100, lies
	// in the first cell alone, so the relink gives the single leaf 0.
	Free(over);
	SV_LinkEdict(follower, false);
	ASSERT_EQ(follower->num_leafs, 1);
	EXPECT_EQ(follower->leafnums[0], 0);
}

// Checks the descent that serves edicts with a head node in place of a leaf list. One bit stands
// for one leaf: leaf number 17 is byte 2, bit 1. The 56 cells need 7 bytes, so the row of 8 covers
// them.
TEST_F(SvWorldTest, HeadNodeVisibilityFindsTheFirstVisibleLeafUnderTheNode)
{
	LoadWorld("wide", "{\"cells\": " + Cells(8, 7, 1) + "}");
	byte row[8];
	struct Row
	{
		std::vector<int> bits;
		bool visible;
		int last;
	} rows[] = {
		{ {}, false, -7 },
		{ { 17 }, true, 17 },
		{ { 55 }, true, 55 },
		{ { 3, 40 }, true, -1 }, /* either, in walk order; only a leaf that is set */
	};
	for (const Row &r : rows)
	{
		memset(row, 0, sizeof(row));
		for (int b : r.bits)
			row[b >> 3] |= 1 << (b & 7);
		// -7 can't be a leaf number. When nothing is visible it must still be there, which shows
		// that the output is written only on success.
		int last = -7;
		EXPECT_EQ(SV_HeadnodeVisible(sv.worldmodel->nodes, row, &last) != 0, r.visible) << r.bits.size();
		if (r.last != -1)
		{
			EXPECT_EQ(last, r.last);
		}
		else
		{
			EXPECT_TRUE(last == 3 || last == 40) << last;
		}
	}
	// The leaf output is optional, and a null node simply sees nothing.
	memset(row, 0xff, sizeof(row));
	EXPECT_TRUE(SV_HeadnodeVisible(sv.worldmodel->nodes, row, NULL));
	EXPECT_FALSE(SV_HeadnodeVisible(NULL, row, NULL));
}

/* --- trigger touches -------------------------------------------------------------- */

TEST_F(SvWorldTest, TriggersTheMoverOverlapsAreTouchedUnlessGroupsOrPlayersOnlyForbid)
{
	LoadRoom();
	edict_t *near1 = Spawn(SOLID_TRIGGER, { 100, 100, 64 }, { -20, -20, -20 }, { 20, 20, 20 }, 0);
	edict_t *far1 = Spawn(SOLID_TRIGGER, { 400, 400, 64 }, { -20, -20, -20 }, { 20, 20, 20 }, 0);
	edict_t *edge = Spawn(SOLID_TRIGGER, { 140, 100, 64 }, { 0, -20, -20 }, { 20, 20, 20 }, 0); /* its face at x 140 */
	edict_t *mover = Spawn(SOLID_SLIDEBOX, { 120, 100, 64 }, { -20, -20, -20 }, { 20, 20, 20 }, 1, false);

	SV_LinkEdict(mover, true);
	std::vector<std::pair<int, int>> want = { { NUM_FOR_EDICT(near1), NUM_FOR_EDICT(mover) },
		{ NUM_FOR_EDICT(edge), NUM_FOR_EDICT(mover) } };
	std::sort(touches.begin(), touches.end());
	EXPECT_EQ(touches, want) << "touching faces intersect; the far trigger is not touched";
	(void)far1;

	struct Row
	{
		const char *what;
		// Groups are compared bit by bit, and groupop turns the meaning round. With op 0 a shared
		// bit is needed: 1 & 3 = 1 touches, 1 & 2 = 0 does not. With op 1 a shared bit forbids the
		// touch. A mover whose group is 0 skips the comparison.
		int groupop, mover_group, trigger_group, hostflags;
		bool touched;
	} rows[] = {
		{ "groups with a common bit, op 0", 0, 1, 3, 0, true },
		{ "groups without a common bit, op 0", 0, 1, 2, 0, false },
		{ "groups with a common bit, op 1", 1, 1, 3, 0, false },
		{ "groups without a common bit, op 1", 1, 1, 2, 0, true },
		{ "the mover in no group", 0, 0, 2, 0, true },
		{ "players only", 0, 0, 0, SVF_PLAYERSONLY, false },
	};
	for (const Row &r : rows)
	{
		touches.clear();
		svs.groupop = r.groupop;
		mover->v.groupinfo = r.mover_group;
		near1->v.groupinfo = edge->v.groupinfo = r.trigger_group;
		sv.hostflags = r.hostflags;
		SV_LinkEdict(mover, true);
		// Both near triggers carry the same group, so they are touched together or not at all; the
		// far one adds nothing to either count.
		EXPECT_EQ(touches.size(), r.touched ? 2u : 0u) << r.what;
	}

	/* not asked: no touch; and the game clock is set before each touch */
	touches.clear();
	svs.groupop = 0;
	sv.hostflags = 0;
	mover->v.groupinfo = 0;
	sv.time = 7.5;
	SV_LinkEdict(mover, false);
	EXPECT_TRUE(touches.empty());
	SV_LinkEdict(mover, true);
	EXPECT_EQ(touches.size(), 2u);
	EXPECT_FLOAT_EQ(globals.time, 7.5f);
}

// Overlapping boxes are only the first test for a trigger with a brush model. The small box at x
// 197 reaches 201 and overlaps the brush at 200, but it is tested as a point, and 197 lies
// outside. The player box uses hull 1, which grows the brush by 16, so its origin at 190 is past
// the face at 184 and it touches.
TEST_F(SvWorldTest, ABrushTriggerIsTouchedOnlyWithTheMoversOriginInItsHull)
{
	LoadRoom();
	edict_t *trigger = Brush(1, { 0, 0, 0 }, SOLID_TRIGGER); /* x 200..232, y 224..288, z 32..96 */
	struct Row
	{
		const char *what;
		V3 origin, mins, maxs;
		bool touched;
	} rows[] = {
		{ "a point box with its origin inside", { 216, 256, 64 }, { -4, -4, -4 }, { 4, 4, 4 }, true },
		{ "a point box overlapping with its origin outside", { 197, 256, 64 }, { -4, -4, -4 }, { 4, 4, 4 }, false },
		{ "a player box reaching in (hull 1)", { 190, 256, 64 }, { -16, -16, -36 }, { 16, 16, 36 }, true },
		{ "a player box beside it", { 150, 256, 64 }, { -16, -16, -36 }, { 16, 16, 36 }, false },
	};
	for (const Row &r : rows)
	{
		touches.clear();
		edict_t *m = Spawn(SOLID_SLIDEBOX, r.origin, r.mins, r.maxs, 1, false);
		SV_LinkEdict(m, true);
		EXPECT_EQ(!touches.empty(), r.touched) << r.what;
		Free(m);
	}
	(void)trigger;
}

edict_t *doomed;
edict_t *relinked;
// Runs on each touch of the pass, so it must do its work once and skip an edict that is already
// free. It repeats the fixture's Free, which a plain function can't reach because it is a
// protected member.
void FreeDoomed(edict_t *trigger, edict_t *other)
{
	(void)trigger, (void)other;
	if (doomed && !doomed->free)
	{
		SV_UnlinkEdict(doomed);
		doomed->free = true;
		doomed->serialnumber++;
	}
}
// Asks for touches from inside a touch. The edict it links overlaps the same three triggers, so
// without a guard against nesting each touch would start a pass of its own.
void RelinkAnother(edict_t *trigger, edict_t *other)
{
	(void)trigger, (void)other;
	SV_LinkEdict(relinked, true);
}

// The pass gathers the triggers first and calls the game afterwards, so a game callback can free,
// reuse or relink edicts that are still waiting. The three triggers share one place and are
// touched in the order they were linked, which makes b the next one when a's callback runs.
TEST_F(SvWorldTest, ATouchThatRemovesTheNextTriggerOrLinksAnotherEdictDoesNotBreakThePass)
{
	LoadRoom();
	edict_t *a = Spawn(SOLID_TRIGGER, { 100, 100, 64 }, { -20, -20, -20 }, { 20, 20, 20 }, 0);
	edict_t *b = Spawn(SOLID_TRIGGER, { 100, 100, 64 }, { -20, -20, -20 }, { 20, 20, 20 }, 0);
	edict_t *c = Spawn(SOLID_TRIGGER, { 100, 100, 64 }, { -20, -20, -20 }, { 20, 20, 20 }, 0);
	edict_t *mover = Spawn(SOLID_SLIDEBOX, { 100, 100, 64 }, { -8, -8, -8 }, { 8, 8, 8 }, 1, false);

	/* a's touch frees b, which the pass had already gathered */
	doomed = b;
	on_touch = FreeDoomed;
	SV_LinkEdict(mover, true);
	std::vector<std::pair<int, int>> want = { { NUM_FOR_EDICT(a), NUM_FOR_EDICT(mover) },
		{ NUM_FOR_EDICT(c), NUM_FOR_EDICT(mover) } };
	// b overlapped the mover when the pass began, yet it is missing here: its state is checked
	// again just before the call.
	EXPECT_EQ(touches, want);

	/* b's slot taken again by a new trigger: another serial, not touched in the old pass */
	touches.clear();
	on_touch = NULL;
	b->free = false;
	SV_LinkEdict(b, false);
	SV_LinkEdict(mover, true);
	EXPECT_EQ(touches.size(), 3u);

	/* a link from inside a touch fires nothing further */
	touches.clear();
	// This edict is spawned while the hook is off and is linked without touching, so the only
	// touches it could cause are those asked for inside the callback.
	relinked = Spawn(SOLID_SLIDEBOX, { 100, 100, 64 }, { -8, -8, -8 }, { 8, 8, 8 });
	on_touch = RelinkAnother;
	SV_LinkEdict(mover, true);
	EXPECT_EQ(touches.size(), 3u);
	for (auto &t : touches)
		EXPECT_EQ(t.second, NUM_FOR_EDICT(mover));
	// The counter must return to 0 once the outer pass ends; left raised, it would keep later
	// links from touching anything.
	EXPECT_EQ(iTouchLinkSemaphore, 0);
	on_touch = NULL;
}

int allow_touch;
// Gives whatever answer the test has chosen. Once such a hook is installed its answer replaces the
// engine's own checks in both directions: 0 stops a touch between overlapping boxes, and 1 allows
// one that groups 1 and 2 under op 0 (1 & 2 = 0) would refuse.
int TriggerHook(edict_t *pent, edict_t *trigger)
{
	(void)pent, (void)trigger;
	return allow_touch;
}

TEST_F(SvWorldTest, TheLibrarysTriggerHookAloneDecides)
{
	LoadRoom();
	edict_t *t = Spawn(SOLID_TRIGGER, { 100, 100, 64 }, { -20, -20, -20 }, { 20, 20, 20 }, 0);
	edict_t *mover = Spawn(SOLID_SLIDEBOX, { 100, 100, 64 }, { -8, -8, -8 }, { 8, 8, 8 }, 1, false);
	svgame.physFuncs.SV_TriggerTouch = TriggerHook;

	allow_touch = 0;
	SV_LinkEdict(mover, true);
	EXPECT_TRUE(touches.empty());

	allow_touch = 1; /* even groups that would refuse it */
	svs.groupop = 0;
	mover->v.groupinfo = 1;
	t->v.groupinfo = 2;
	SV_LinkEdict(mover, true);
	EXPECT_EQ(touches.size(), 1u);
}

/* --- point contents ------------------------------------------------------------- */

TEST_F(SvWorldTest, PointContentsTakeTheHighestRankedLiquidVolume)
{
	/* cells 0 and 1 over water and lava; *1 x 0..64, *2 x 32..96, *3 in the lava cell */
	LoadWorld("water", "{\"cells\": [[0, 0, 0], [1, 0, 0]], \"liquids\": [[0, 0, -1, -3], [1, 0, -1, -5]], "
					   "\"submodels\": [[[0, 0, 0], [64, 128, 128]], [[32, 0, 0], [96, 128, 128]], "
					   "[[128, 0, -128], [256, 128, 0]]]}");
	// First the world alone, with no liquid edict linked: the two open cells lie above z 0, water
	// and lava below it, and outside the map is solid. A null point gives 0, which is none of the
	// contents values.
	struct World
	{
		V3 p;
		int contents;
	} world_rows[] = {
		{ { 64, 64, 64 }, CONTENTS_EMPTY },
		{ { 64, 64, -64 }, CONTENTS_WATER },
		{ { 192, 64, -64 }, CONTENTS_LAVA },
		{ { 64, 64, 300 }, CONTENTS_SOLID },
	};
	for (const World &r : world_rows)
		EXPECT_EQ(SV_PointContents(r.p.p()), r.contents) << r.p.x << " " << r.p.z;
	EXPECT_EQ(SV_PointContents(NULL), 0);
	EXPECT_EQ(SV_TruePointContents(NULL), 0);

	// Lava outranks slime, and slime outranks water, whatever order the volumes were linked in: x
	// 48 lies in both *1 (0..64) and *2 (32..96) and gives -5 either way. Between equals the first
	// one found is kept. Only the plain query folds a current such as -12 into water; the true one
	// returns it as it is.
	struct Row
	{
		const char *what;
		int skin1, skin2, skin3; /* 0: not linked */
		V3 p;
		int contents, true_contents;
	} rows[] = {
		{ "in one volume", -3, 0, 0, { 16, 64, 64 }, -3, -3 },
		{ "beside it", -3, 0, 0, { 80, 64, 64 }, -1, -1 },
		{ "in slime and lava", -4, -5, 0, { 48, 64, 64 }, -5, -5 },
		{ "in lava and slime", -5, -4, 0, { 48, 64, 64 }, -5, -5 },
		{ "equal ranks: the first linked stays", -7, -8, 0, { 48, 64, 64 }, -7, -7 },
		{ "equal ranks the other way", -8, -7, 0, { 48, 64, 64 }, -8, -8 },
		{ "a current folds into water", -12, 0, 0, { 16, 64, 64 }, -3, -12 },
		{ "world lava outranks a water volume", 0, 0, -3, { 192, 64, -64 }, -5, -5 },
		{ "an empty-contents volume is never linked", -1, 0, 0, { 16, 64, 64 }, -1, -1 },
	};
	for (const Row &r : rows)
	{
		// Each row uses the slots again from 1. The lists have to be emptied by SV_ClearWorld
		// before Spawn zeroes a slot, or a list would still run through a link that was just
		// wiped.
		svgame.numEntities = 1;
		SV_ClearWorld();
		int skins[3] = { r.skin1, r.skin2, r.skin3 };
		for (int k = 0; k < 3; k++)
			if (skins[k])
			{
				// Brush links the edict while its skin is still 0, which files it nowhere; the
				// second link, with the skin set, is the one that puts it into the water list.
				edict_t *e = Brush(k + 1, { 0, 0, 0 }, SOLID_NOT);
				e->v.skin = skins[k];
				SV_LinkEdict(e, false);
			}
		EXPECT_EQ(SV_PointContents(r.p.p()), r.contents) << r.what;
		EXPECT_EQ(SV_TruePointContents(r.p.p()), r.true_contents) << r.what;
	}

	/* a volume of another group than the server's mask does not count */
	svgame.numEntities = 1;
	SV_ClearWorld();
	edict_t *e = Brush(1, { 0, 0, 0 }, SOLID_NOT);
	e->v.skin = CONTENTS_WATER;
	e->v.groupinfo = 1;
	SV_LinkEdict(e, false);
	svs.groupop = 0;
	// The server's mask takes the place of a mover's group here. Under op 0, 2 & 1 = 0 leaves the
	// volume out, and 3 & 1 = 1 lets it count.
	svs.groupmask = 2;
	EXPECT_EQ(SV_PointContents(V3{ 16, 64, 64 }.p()), CONTENTS_EMPTY);
	svs.groupmask = 3;
	EXPECT_EQ(SV_PointContents(V3{ 16, 64, 64 }.p()), CONTENTS_WATER);
}

/* --- hulls ----------------------------------------------------------------------- */

TEST_F(SvWorldTest, TheWorldsContentsFromRememberedLeafBoxesAreTheDescentsOwn)
{
	/* open cells, water and lava, and walls between them */
	LoadWorld("pools", "{\"cells\": [[0, 0, 0], [1, 0, 0], [2, 0, 0], [0, 1, 0], [2, 1, 0], [1, 1, 1]], "
					   "\"liquids\": [[0, 0, -1, -3], [1, 0, -1, -5], [2, 1, -1, -3]]}");
	hull_t *hull = &sv.worldmodel->hulls[0];

	/* every coordinate a plane of the hull lies at, and the floats beside it: the boxes' edges */
	std::vector<float> edges[3];
	for (int n = hull->firstclipnode; n <= hull->lastclipnode; n++)
	{
		// A type below 3 means that the plane is square to that axis, so its dist is a coordinate
		// on it. The neighbouring floats on both sides test which side of the plane a remembered
		// box takes for its own.
		const mplane_t *plane = &hull->planes[hull->clipnodes[n].planenum];
		if (plane->type < 3)
			for (float d : { plane->dist, nextafterf(plane->dist, -1e9f), nextafterf(plane->dist, 1e9f) })
				edges[plane->type].push_back(d);
	}
	for (int a = 0; a < 3; a++)
		ASSERT_FALSE(edges[a].empty()) << "axis " << a;

	draw_seed = 3;
	// About half of the coordinates lie on a plane or next to one. The others run from -6000/37 to
	// 13999/37, about -162 to 378, which mixes points inside the cells with points in the solid
	// around them.
	auto coordinate = [&edges](int axis) {
		if (Draw(2))
			return edges[axis][Draw((int)edges[axis].size())];
		return (float)(Draw(20000) - 6000) / 37.0f;
	};
	int kinds[4] = { 0, 0, 0, 0 }; /* empty, solid, water, lava */
	for (int i = 0; i < 20000; i++)
	{
		// A braced list is evaluated from left to right, so the three draws come in a fixed order
		// and a failing query number leads to the same point again.
		const V3 p = { coordinate(0), coordinate(1), coordinate(2) };
		const int want = PM_HullPointContents(hull, 0, p.p());
		ASSERT_EQ(SV_TruePointContents(p.p()), want) << "query " << i << " at " << p.x << " " << p.y << " " << p.z;
		kinds[want == CONTENTS_EMPTY ? 0 : want == CONTENTS_SOLID ? 1
				: want == CONTENTS_WATER                          ? 2
																  : 3]++;
	}
	// Guards the test itself: agreement means little if the points seldom reached one of the four
	// kinds of contents.
	for (int k = 0; k < 4; k++)
		EXPECT_GT(kinds[k], 100) << "kind " << k;

	/* points without a cell */
	const float odd[] = { NAN, INFINITY, -INFINITY, 2e6f, -2e6f };
	// Not-a-number, infinite and far-away coordinates are put on one axis at a time. They fit no
	// cell that could be remembered, so the query must give the walk's own result.
	for (float f : odd)
		for (int a = 0; a < 3; a++)
		{
			V3 p = { 64, 64, 64 };
			(&p.x)[a] = f;
			EXPECT_EQ(SV_TruePointContents(p.p()), PM_HullPointContents(hull, 0, p.p())) << f << " on axis " << a;
		}

	/* another hull in the world's place, without a level start: its own answers, then the first ones again */
	const V3 in_water = { 64, 64, -64 };
	EXPECT_EQ(SV_TruePointContents(in_water.p()), CONTENTS_WATER);
	// The world's hull is changed without SV_ClearWorld, so remembered leaves must be tied to the
	// hull they came from. The point (64, 64, -64) is water in the map but lies inside the box
	// 0..100, 0..100, -100..100, so it must turn solid and then water again.
	model_t *pools = sv.worldmodel;
	static model_t boxworld;
	const vec3_t box_mins = { 0, 0, -100 }, box_maxs = { 100, 100, 100 };
	// The box hull's planes and nodes have to be set up before PM_HullForBox fills in a box.
	PM_InitBoxHull();
	boxworld.hulls[0] = *PM_HullForBox(box_mins, box_maxs);
	sv.worldmodel = &boxworld;
	EXPECT_EQ(SV_TruePointContents(in_water.p()), CONTENTS_SOLID);
	sv.worldmodel = pools;
	EXPECT_EQ(SV_TruePointContents(in_water.p()), CONTENTS_WATER);
}

// The hull comes from the mover's size under the rules of the current mode: a box 32 wide and 36
// high takes hull 3 in modes 0 and 2 but hull 1 in mode 1. The offset then shifts the trace so
// that the box, whose size may differ from the hull's, still meets the brush with its own lower
// corner.
TEST_F(SvWorldTest, TheHullForABrushFollowsTheBoxSizeAndTheHullSelectMode)
{
	LoadRoom();
	edict_t *door = Brush(1, { 10, 20, 30 });
	struct Row
	{
		const char *mode;
		V3 mins, maxs;
		int hull;
		bool subtract_mins; /* else the offset is the hull's clip_mins alone */
	} rows[] = {
		{ "0", { -16, -16, -36 }, { 16, 16, 36 }, 1, true },
		{ "0", { -16, -16, -18 }, { 16, 16, 18 }, 3, true },
		{ "0", { -32, -32, -32 }, { 32, 32, 32 }, 2, true },
		{ "0", { -4, -4, -4 }, { 4, 4, 4 }, 0, false },
		{ "0", { 0, 0, 0 }, { 0, 0, 0 }, 0, false },
		{ "1", { -1, -1, -1 }, { 1, 1, 1 }, 0, true },
		{ "1", { -16, -16, -18 }, { 16, 16, 18 }, 1, true },
		{ "1", { -17, -17, -18 }, { 17, 17, 18 }, 2, true },
		{ "2", { -16, -16, -36 }, { 16, 16, 36 }, 1, true },
		{ "2", { -32, -32, -32 }, { 32, 32, 32 }, 2, true },
		{ "2", { -16, -16, -18 }, { 16, 16, 18 }, 3, true },
		{ "2", { -10, -10, -10 }, { 10, 10, 10 }, 3, true },
		{ "2", { -2, -2, -2 }, { 2, 2, 2 }, 0, false },
	};
	for (const Row &r : rows)
	{
		Cvar_Set("sv_classichulls", r.mode);
		vec3_t offset;
		hull_t *hull = SV_HullForBsp(door, r.mins.p(), r.maxs.p(), offset);
		model_t *mod = Mod_Handle(2);
		std::string what = std::string("mode ") + r.mode + " width " + std::to_string(r.maxs.x - r.mins.x);
		ASSERT_NE(hull, nullptr) << what;
		EXPECT_EQ(hull - mod->hulls, r.hull) << what;
		for (int j = 0; j < 3; j++)
		{
			// When the box has the same mins as the hull, the two terms cancel and the offset is
			// the door's origin, (10, 20, 30). In the rows that don't subtract the mins, the mover
			// is traced as a point.
			float want = hull->clip_mins[j] - (r.subtract_mins ? r.mins.p()[j] : 0.0f) + door->v.origin[j];
			EXPECT_FLOAT_EQ(offset[j], want) << what << " axis " << j;
		}
	}
	Cvar_Set("sv_classichulls", "0");

	/* a box edict's hull is its box grown by the mover's */
	edict_t *box = Spawn(SOLID_BBOX, { 100, 100, 50 }, { -10, -10, -10 }, { 10, 10, 20 }, 0);
	vec3_t offset;
	hull_t *hull = SV_HullForEntity(box, V3{ -16, -16, -36 }.p(), V3{ 16, 16, 36 }.p(), offset);
	EXPECT_FLOAT_EQ(hull->planes[0].dist, 26.0f);  /* max x: 10 + 16 */
	EXPECT_FLOAT_EQ(hull->planes[5].dist, -46.0f); /* min z: -10 - 36 */
	EXPECT_FLOAT_EQ(offset[0], 100.0f);

	/* a brush solid without a brush model is a map fault and is not clipped */
	SetDesignErrorsFatal(false);
	Printed();
	// The two faults have different results. SOLID_BSP without a brush model leaves nothing to
	// clip against, so the hull is null. A real brush with the wrong move type still gets its
	// hull, and only the message tells of it.
	box->v.solid = SOLID_BSP;
	box->v.movetype = MOVETYPE_PUSH;
	EXPECT_EQ(SV_HullForEntity(box, vec3_origin, vec3_origin, offset), nullptr);
	EXPECT_NE(Printed().find("Entity " + std::to_string(NUM_FOR_EDICT(box)) + " SOLID_BSP with a non bsp model -1"),
		std::string::npos);
	box->v.movetype = MOVETYPE_NONE;
	door->v.movetype = MOVETYPE_NONE;
	EXPECT_NE(SV_HullForEntity(door, vec3_origin, vec3_origin, offset), nullptr);
	EXPECT_NE(Printed().find("has SOLID_BSP without MOVETYPE_PUSH or MOVETYPE_PUSHSTEP"), std::string::npos);
}

// The blend is three times the pitch, mapped from the sequence's range onto 0..255. What exceeds
// the range is divided by 3 again and stays as pitch: -40 gives -120, which is 30 below -90, so
// the blend is 0 and the pitch -10. Inside the range the blend takes the whole turn and the pitch
// becomes 0.
TEST_F(SvWorldTest, PlayerPitchBlendsAcrossTheSequencesRange)
{
	mstudioseqdesc_t seq;
	memset(&seq, 0, sizeof(seq));
	seq.blendstart[0] = -90;
	seq.blendend[0] = 90;
	struct Row
	{
		float pitch, start, end;
		int blend;
		float pitch_after;
	} rows[] = {
		{ 0, -90, 90, 127, 0 },  /* 255 x 90 / 180, cut */
		{ 10, -90, 90, 170, 0 }, /* blend 30: 255 x 120 / 180 */
		{ -40, -90, 90, 0, -10 },
		{ 40, -90, 90, 255, 10 },
		{ 5, 0, 0.05f, 255, 5 - 0.05f / 3 }, /* blend 15 lies above the end */
		{ 0.01f, 0, 0.05f, 127, 0 },         /* inside a range below 0.1: the middle */
	};
	for (const Row &r : rows)
	{
		seq.blendstart[0] = r.start;
		seq.blendend[0] = r.end;
		// -1 lies outside 0..255, so a call that forgot to write the blend would show.
		int blend = -1;
		float pitch = r.pitch;
		SV_StudioPlayerBlend(&seq, &blend, &pitch);
		EXPECT_EQ(blend, r.blend) << r.pitch;
		EXPECT_NEAR(pitch, r.pitch_after, 1e-5f) << r.pitch;
	}
	int blend = -1;
	float pitch = NAN;
	seq.blendstart[0] = -90;
	seq.blendend[0] = 90;
	SV_StudioPlayerBlend(&seq, &blend, &pitch);
	EXPECT_EQ(blend, 127); /* counts as level */
}

/* --- moves ----------------------------------------------------------------------- */

TEST_F(SvWorldTest, MovesThroughTheWorldStopShortOfTheWallOnItsPlane)
{
	LoadRoom();
	struct Row
	{
		const char *what;
		V3 start, end, mins, maxs;
		float fraction;
		V3 normal;
	} rows[] = {
		{ "a point into the wall at x 0", { 64, 64, 64 }, { -100, 64, 64 }, { 0, 0, 0 }, { 0, 0, 0 },
			(64 - 0.03125f) / 164, { 1, 0, 0 } },
		{ "a player box down to the floor", { 64, 64, 80 }, { 64, 64, -100 }, { -16, -16, -36 }, { 16, 16, 36 },
			(80 - 36.03125f) / 180, { 0, 0, 1 } },
		{ "a point through open space", { 64, 64, 64 }, { 400, 400, 64 }, { 0, 0, 0 }, { 0, 0, 0 }, 1, { 0, 0, 0 } },
	};
	for (const Row &r : rows)
	{
		trace_t tr = SV_Move(r.start.p(), r.mins.p(), r.maxs.p(), r.end.p(), SVTRACE_NORMAL, NULL);
		EXPECT_NEAR(tr.fraction, r.fraction, 1e-5f) << r.what;
		EXPECT_FLOAT_EQ(tr.plane.normal[0], r.normal.x) << r.what;
		EXPECT_FLOAT_EQ(tr.plane.normal[2], r.normal.z) << r.what;
		// The two records differ for a miss: the returned trace has a null edict, while the
		// library's globals name the world.
		EXPECT_EQ(tr.ent, r.fraction < 1 ? &edicts[0] : nullptr) << r.what;
		EXPECT_FALSE(tr.startsolid) << r.what;
		EXPECT_FLOAT_EQ(globals.trace_fraction, tr.fraction) << r.what;
		EXPECT_EQ(globals.trace_ent, &edicts[0]) << r.what; /* nothing hit is the world there too */
	}

	/* a move with no room at all returns the world's trace: the edict there is not looked at */
	Spawn(SOLID_BBOX, { 0, 64, 64 }, { -10, -10, -10 }, { 10, 10, 10 });
	trace_t tr = SV_Move(V3{ 0.03125f, 64, 64 }.p(), vec3_origin, vec3_origin, V3{ -100, 64, 64 }.p(),
		SVTRACE_NORMAL, NULL);
	// The start is already 1/32 from the wall, so the move can't advance. The result is the world
	// although the start lies inside the box edict, since edicts are tried only when the world
	// leaves some distance to travel.
	EXPECT_EQ(tr.fraction, 0.0f);
	EXPECT_EQ(tr.ent, &edicts[0]);
	/* the same start a little further in meets the edict */
	tr = SV_Move(V3{ 5, 64, 64 }.p(), vec3_origin, vec3_origin, V3{ 100, 64, 64 }.p(), SVTRACE_NORMAL, NULL);
	EXPECT_EQ(tr.ent, &edicts[1]);
	EXPECT_TRUE(tr.startsolid);
}

TEST_F(SvWorldTest, EveryMoveTypeMeetsTheEdictsItShould)
{
	LoadRoom();
	/* a point moves along +x at y 256, z 64 from x 50 to 450; targets face it at x 200 */
	const float kFace = (150 - 0.03125f) / 400;
	// A monster traced as a wide target is grown by 15 units: its face moves from x 200 to 185,
	// which is 135 from the start at x 50.
	const float kWide = (135 - 0.03125f) / 400;
	enum Target
	{
		BOX,
		PUSHSTEP_BOX,
		MONSTER,
		BRUSH,
		GLASS,
		GLASS_WORLD,
		GLASS_BOX,
		CLIP_BRUSH,
		OWNED,
		OWNER,
		OTHER_GROUP,
		PLAYER,
		POINT_SIZED,
	};
	// A row pairs one target with one move type; a fraction of 1 means that the target must be
	// ignored. A new filter in the walk needs a pair of rows here, one where it lets the move
	// through and one where it must not.
	struct Row
	{
		const char *what;
		Target target;
		int type;
		int mover_flags, mover_solid;
		float box; /* half size of the moving box */
		float fraction;
	} rows[] = {
		{ "normal: a box", BOX, SVTRACE_NORMAL, 0, SOLID_BBOX, 0, kFace },
		{ "skip boxes: a box", BOX, SVTRACE_SKIP_BOXES, 0, SOLID_BBOX, 0, 1 },
		{ "skip boxes: a pushstep box", PUSHSTEP_BOX, SVTRACE_SKIP_BOXES, 0, SOLID_BBOX, 0, kFace },
		{ "skip boxes: a brush", BRUSH, SVTRACE_SKIP_BOXES, 0, SOLID_BBOX, 0, kFace },
		{ "wide targets: a monster", MONSTER, SVTRACE_WIDE_TARGETS, 0, SOLID_BBOX, 0, kWide },
		{ "normal: a monster", MONSTER, SVTRACE_NORMAL, 0, SOLID_BBOX, 0, kFace },
		{ "wide targets: a box", BOX, SVTRACE_WIDE_TARGETS, 0, SOLID_BBOX, 0, kFace },
		{ "skip glass: a drawn brush", GLASS, SVTRACE_NORMAL | SVTRACE_SKIP_GLASS, 0, SOLID_BBOX, 0, 1 },
		{ "normal: a drawn brush", GLASS, SVTRACE_NORMAL, 0, SOLID_BBOX, 0, kFace },
		{ "skip glass: a drawn brush of the world", GLASS_WORLD, SVTRACE_NORMAL | SVTRACE_SKIP_GLASS, 0, SOLID_BBOX, 0,
			kFace },
		{ "skip glass: a drawn box", GLASS_BOX, SVTRACE_NORMAL | SVTRACE_SKIP_GLASS, 0, SOLID_BBOX, 0, kFace },
		{ "a monster clip brush and a plain mover", CLIP_BRUSH, SVTRACE_NORMAL, 0, SOLID_BBOX, 0, 1 },
		{ "a monster clip brush and a monster clip mover", CLIP_BRUSH, SVTRACE_NORMAL, (int)ENTFLAG_MONSTERCLIP,
			SOLID_BBOX, 0, kFace },
		{ "an edict the mover owns", OWNED, SVTRACE_NORMAL, 0, SOLID_BBOX, 0, 1 },
		{ "the mover's owner", OWNER, SVTRACE_NORMAL, 0, SOLID_BBOX, 0, 1 },
		{ "another group", OTHER_GROUP, SVTRACE_NORMAL, 0, SOLID_BBOX, 0, 1 },
		{ "a trigger mover and a player", PLAYER, SVTRACE_NORMAL, 0, SOLID_TRIGGER, 0, 1 },
		{ "a box mover and a player", PLAYER, SVTRACE_NORMAL, 0, SOLID_BBOX, 0, kFace },
		{ "a sized mover and a point edict", POINT_SIZED, SVTRACE_NORMAL, 0, SOLID_BBOX, 4, 1 },
		{ "a sizeless mover and a point edict", POINT_SIZED, SVTRACE_NORMAL, 0, SOLID_NOT, 4, (96 - 0.03125f) / 400 },
	};
	for (const Row &r : rows)
	{
		svgame.numEntities = 1;
		SV_ClearWorld();
		svs.groupop = 0;
		edict_t *mover = Spawn(r.mover_solid, { 50, 256, 64 }, { -1, -1, -1 }, { 1, 1, 1 }, 0, false);
		mover->v.flags = r.mover_flags;
		// Targets have group 0, which skips the group comparison, except for OTHER_GROUP with
		// group 1: under op 0, 2 & 1 = 0 and the mover passes through.
		mover->v.groupinfo = 2;
		// The size of the mover edict, not that of the moving box, decides whether an edict
		// without size is met. The last two rows move the same box of half size 4; only the mover
		// with zero size stops, 4 units before x 150, after 96 units.
		if (r.mover_solid == SOLID_NOT)
			VectorClear(mover->v.size);
		edict_t *t;
		if (r.target == BRUSH || r.target == GLASS || r.target == GLASS_WORLD || r.target == CLIP_BRUSH)
			t = Brush(1);
		else if (r.target == POINT_SIZED)
			t = Spawn(SOLID_BBOX, { 150, 256, 64 }, { 0, 0, 0 }, { 0, 0, 0 }, 0);
		else
			t = Spawn(SOLID_BBOX, { 216, 256, 64 }, { -16, -16, -16 }, { 16, 16, 16 }, 0);
		if (r.target == PUSHSTEP_BOX)
			t->v.movetype = MOVETYPE_PUSHSTEP;
		if (r.target == MONSTER)
			t->v.flags = ENTFLAG_MONSTER;
		// The glass flag skips a target only when it is a brush, is drawn with a render mode and
		// is not part of the world. The three glass targets fail none or exactly one of these
		// conditions.
		if (r.target == GLASS || r.target == GLASS_WORLD || r.target == GLASS_BOX)
			t->v.rendermode = 2;
		if (r.target == GLASS_WORLD)
			t->v.flags = ENTFLAG_PART_OF_WORLD;
		if (r.target == CLIP_BRUSH)
			t->v.flags = ENTFLAG_MONSTERCLIP;
		if (r.target == OWNED)
			t->v.owner = mover;
		if (r.target == OWNER)
			mover->v.owner = t;
		if (r.target == OTHER_GROUP)
			t->v.groupinfo = 1;
		if (r.target == PLAYER)
			t->v.flags = ENTFLAG_CLIENT;

		vec3_t mins = { -r.box, -r.box, -r.box }, maxs = { r.box, r.box, r.box };
		// The mover is passed as the edict to ignore. Ownership counts both ways through it:
		// neither what it owns nor its own owner stops the move.
		trace_t tr = SV_Move(V3{ 50, 256, 64 }.p(), mins, maxs, V3{ 450, 256, 64 }.p(), r.type, mover);
		EXPECT_NEAR(tr.fraction, r.fraction, 1e-5f) << r.what;
		EXPECT_EQ(tr.ent, r.fraction < 1 ? t : nullptr) << r.what;
		EXPECT_EQ(globals.trace_ent, r.fraction < 1 ? t : &edicts[0]) << r.what;
	}
}

TEST_F(SvWorldTest, EdictsAreTracedAlongTheMoveTheWorldShortened)
{
	LoadRoom();
	/* two boxes at one place: the first in the walk stays */
	edict_t *first = Spawn(SOLID_BBOX, { 216, 256, 64 }, { -16, -16, -16 }, { 16, 16, 16 }, 0);
	Spawn(SOLID_BBOX, { 216, 256, 64 }, { -16, -16, -16 }, { 16, 16, 16 }, 0);
	trace_t tr = SV_Move(V3{ 50, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 450, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	// Both boxes stop the move at the same fraction, and a later hit replaces an earlier one only
	// when it is nearer.
	EXPECT_EQ(tr.ent, first);

	/* beyond the wall: the move is cut at x 512 first, and the box there is not reached */
	Spawn(SOLID_BBOX, { 560, 256, 64 }, { -16, -16, -16 }, { 16, 16, 16 }, 0);
	tr = SV_Move(V3{ 300, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 700, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	EXPECT_EQ(tr.ent, &edicts[0]);
	EXPECT_NEAR(tr.endpos[0], 512 - 0.03125f, 1e-3f);

	/* the world only: brushes of the world count, other edicts do not */
	edict_t *door = Brush(1);
	// The two boxes still stand in the way at x 200, and so does the door. None of them belongs to
	// the world, so the move runs its full length until the flag is set on the door.
	tr = SV_MoveNoEnts(V3{ 50, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 450, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	EXPECT_EQ(tr.ent, nullptr);
	door->v.flags = ENTFLAG_PART_OF_WORLD;
	tr = SV_MoveNoEnts(V3{ 50, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 450, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	EXPECT_EQ(tr.ent, door);
}

// The move is carried into the brush's own frame, traced there, and the plane is turned back. The
// slab is 16 by 128 at (384, 256): straight it covers x 376..392 and y 192..320, at yaw 90 it
// covers x 320..448 and y 248..264. Each line meets it in one of the two positions and misses it
// in the other.
TEST_F(SvWorldTest, TurnedBrushesAreTracedInTheirOwnFrame)
{
	LoadRoom();
	/* *2: a slab 16 across x and 128 along y, centred on its origin */
	edict_t *slab = Brush(2, { 384, 256, 64 });
	// The callback that sets the absolute box ignores the angles, so the box is widened to hold
	// the slab in either position. With the model's own narrow bounds the turned slab could be
	// left out of the walk.
	VectorSet(slab->v.mins, -64, -64, -32);
	VectorSet(slab->v.maxs, 64, 64, 32);
	struct Row
	{
		const char *what;
		float yaw;
		V3 start, end;
		float stop; /* on the moving axis; 0: no hit */
		V3 normal;
	} rows[] = {
		{ "along x, straight", 0, { 300, 296, 64 }, { 470, 296, 64 }, 376, { -1, 0, 0 } },
		{ "along x, turned", 90, { 300, 296, 64 }, { 470, 296, 64 }, 0, { 0, 0, 0 } },
		{ "along y, straight", 0, { 424, 150, 64 }, { 424, 400, 64 }, 0, { 0, 0, 0 } },
		{ "along y, turned", 90, { 424, 150, 64 }, { 424, 400, 64 }, 248, { 0, -1, 0 } },
	};
	for (const Row &r : rows)
	{
		slab->v.angles[1] = r.yaw;
		SV_LinkEdict(slab, false);
		trace_t tr = SV_Move(r.start.p(), vec3_origin, vec3_origin, r.end.p(), SVTRACE_NORMAL, NULL);
		int axis = r.start.x != r.end.x ? 0 : 1;
		if (r.stop == 0)
		{
			EXPECT_EQ(tr.fraction, 1.0f) << r.what;
			continue;
		}
		EXPECT_EQ(tr.ent, slab) << r.what;
		EXPECT_NEAR(tr.endpos[axis], r.stop - 0.03125f, 1e-3f) << r.what;
		EXPECT_NEAR(tr.plane.normal[0], r.normal.x, 1e-4f) << r.what;
		EXPECT_NEAR(tr.plane.normal[1], r.normal.y, 1e-4f) << r.what;
		// The end point stands 1/32 off the face, so it satisfies the plane only to about 0.03;
		// the tolerance of 0.05 allows for that.
		EXPECT_NEAR(tr.plane.dist, DotProduct(tr.endpos, tr.plane.normal), 0.05f) << r.what;
	}
}

// An edict whose solid type changes without a relink stays in the list of its old type. The move
// that finds such a trigger among the solids reports it and sets it to SOLID_NOT, which is why
// only the next move passes through.
TEST_F(SvWorldTest, ATriggerFoundInTheClippingListIsDemoted)
{
	LoadRoom();
	SetDesignErrorsFatal(false);
	edict_t *t = Spawn(SOLID_BBOX, { 216, 256, 64 }, { -16, -16, -16 }, { 16, 16, 16 }, 0);
	t->v.solid = SOLID_TRIGGER; /* changed without a relink */
	Printed();
	trace_t tr = SV_Move(V3{ 50, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 450, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	EXPECT_NE(Printed().find("trigger in clipping list"), std::string::npos);
	EXPECT_EQ(t->v.solid, SOLID_NOT);
	EXPECT_EQ(tr.ent, t); /* this trace still clips it */
	tr = SV_Move(V3{ 50, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 450, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	EXPECT_EQ(tr.ent, nullptr);

	/* fatal map faults end the frame instead */
	SetDesignErrorsFatal(true);
	// The first trace demoted the edict, so the type is set again; it is still in the solid list
	// because nothing has relinked it.
	t->v.solid = SOLID_TRIGGER;
	EXPECT_TRUE(RaisesHostError([] {
		SV_Move(V3{ 50, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 450, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	}));
}

/* --- the solid rows ------------------------------------------------------------- */

namespace {

/* the first node whose row differs from its solid list, with what each holds; "" when all agree */
std::string RowsAgainstLists()
{
	const solidrow_t *rows = SV_SolidRows();
	if (!rows)
		return "the rows are off";
	for (int n = 0; n < sv_numareanodes; n++)
	{
		std::string list, row;
		const link_t *head = &sv_areanodes[n].solid_edicts;
		for (const link_t *l = head->next; l != head; l = l->next)
			list += " " + std::to_string(NUM_FOR_EDICT((const edict_t *)((const byte *)l - offsetof(edict_t, area))));
		for (int i = 0; i < rows[n].count; i++)
			row += " " + std::to_string(NUM_FOR_EDICT(rows[n].ents[rows[n].first + i]));
		if (list != row)
			return "node " + std::to_string(n) + ": list" + list + ", row" + row;
	}
	return "";
}

// Says yes to each pair, so it changes no result. Its presence alone matters, as it makes a move
// walk the lists instead of the rows.
int AgreeAlways(edict_t *, edict_t *)
{
	return 1;
}

// The floats are compared by their bytes: both ways of walking must run the same arithmetic, so
// even a difference in the last bit or in the sign of zero counts. The fields are named one by
// one, which keeps padding out of the comparison.
bool SameTrace(const trace_t &a, const trace_t &b)
{
	return a.allsolid == b.allsolid && a.startsolid == b.startsolid && a.inopen == b.inopen && a.inwater == b.inwater &&
		memcmp(&a.fraction, &b.fraction, sizeof(a.fraction)) == 0 && memcmp(a.endpos, b.endpos, sizeof(a.endpos)) == 0 &&
		memcmp(a.plane.normal, b.plane.normal, sizeof(a.plane.normal)) == 0 &&
		memcmp(&a.plane.dist, &b.plane.dist, sizeof(a.plane.dist)) == 0 && a.ent == b.ent && a.hitgroup == b.hitgroup;
}

/* a custom solid that misses, and relinks itself when it is asked: to the end of its list */
int custom_asked;
void ClipAndRelinkSelf(edict_t *ent, const float *, float *, float *, const float *, trace_t *trace)
{
	custom_asked++;
	trace->allsolid = false;
	SV_LinkEdict(ent, false);
}

} // namespace

TEST_F(SvWorldTest, TheSolidRowsHoldEachSolidListInItsOrder)
{
	LoadRoom();
	draw_seed = 99;
	const int kCount = 80;
	const int solids[] = { SOLID_BBOX, SOLID_SLIDEBOX, SOLID_TRIGGER, SOLID_NOT, SOLID_BBOX };
	for (int i = 0; i < kCount; i++)
		Spawn(SOLID_BBOX, { 256, 256, 64 }, { -4, -4, -4 }, { 4, 4, 4 }, 0, false);

	/* links with boxes on and across the splits, relinks, unlinks and frees */
	for (int step = 0; step < 3000; step++)
	{
		// Draw gives 0..79, so slots 1..80 are chosen and the world in slot 0 is left alone. Of
		// ten operations six link, three unlink and one frees; an unlink or a free often meets an
		// edict that is in no list, which must leave the rows as they were.
		edict_t *e = &edicts[1 + Draw(kCount)];
		const int op = Draw(10);
		if (op < 6)
		{
			// A factor of 0 makes about a third of the boxes 1 unit in half size, and these sink
			// deep into the tree. The largest, 1 + 2 x 69 = 139, cross a split near the root.
			// Together they put edicts on nodes of different levels.
			const float half = (float)(1 + Draw(3) * Draw(70));
			const V3 org = { (float)Draw(512), (float)Draw(512), 64 };
			e->free = false;
			// SOLID_TRIGGER and SOLID_NOT take an edict out of the solid lists when it is
			// relinked, so the rows must also drop members without an explicit unlink.
			e->v.solid = solids[Draw(5)];
			VectorCopy(org.p(), e->v.origin);
			VectorSet(e->v.mins, -half, -half, -half);
			VectorSet(e->v.maxs, half, half, half);
			SV_LinkEdict(e, false);
		}
		else if (op < 9)
			SV_UnlinkEdict(e);
		else
			Free(e);
		const std::string diff = RowsAgainstLists();
		ASSERT_EQ(diff, "") << "after step " << step;
	}

	/* the front of a row leaves at every relink of the edict linked longest ago:
	   the row comes back to the start of its space many times over */
	for (int i = 1; i <= kCount; i++)
		SV_UnlinkEdict(&edicts[i]);
	edict_t *pair[2] = { &edicts[1], &edicts[2] };
	for (edict_t *e : pair)
	{
		e->free = false;
		e->v.solid = SOLID_BBOX;
		VectorSet(e->v.origin, 40, 40, 64);
		SV_LinkEdict(e, false);
	}
	for (int i = 0; i < 3 * MAX_EDICTS; i++)
		SV_LinkEdict(pair[i & 1], false);
	EXPECT_EQ(RowsAgainstLists(), "");

	/* a new level starts the rows empty with the lists */
	SV_ClearWorld();
	EXPECT_EQ(RowsAgainstLists(), "");
	EXPECT_EQ(SV_SolidRows()[0].count, 0);
}

// Runs each random move twice, over the rows and over the lists, and demands the same trace bit
// for bit. Nothing here checks that a trace is right in itself; the tests with fixed numbers do
// that.
TEST_F(SvWorldTest, MovesThroughTheRowsMeetWhatTheListsMeet)
{
	LoadRoom();
	draw_seed = 5;
	/* crowded boxes, some of them monsters, owners of one another or sharing a place */
	for (int i = 0; i < 70; i++)
	{
		const float half = (float)(2 + Draw(20));
		edict_t *e = Spawn(Draw(2) ? SOLID_BBOX : SOLID_SLIDEBOX,
			{ (float)(40 + Draw(430)), (float)(40 + Draw(430)), (float)(30 + Draw(70)) }, { -half, -half, -half },
			{ half, half, half }, 0);
		if (Draw(4) == 0)
			e->v.flags = ENTFLAG_MONSTER;
		// The owner is one of the slots 1..i, already spawned, and the new edict is slot i + 1, so
		// it can't own itself.
		if (i > 0 && Draw(6) == 0)
			e->v.owner = &edicts[1 + Draw(i)];
	}
	const int types[] = { SVTRACE_NORMAL, SVTRACE_SKIP_BOXES, SVTRACE_WIDE_TARGETS };
	int hits = 0;
	for (int m = 0; m < 400; m++)
	{
		const V3 start = { (float)(20 + Draw(470)), (float)(20 + Draw(470)), (float)(20 + Draw(90)) };
		// One move in five on average has no length, which exercises the test of a box standing
		// still.
		const V3 end = Draw(5) ? V3{ (float)(20 + Draw(470)), (float)(20 + Draw(470)), (float)(20 + Draw(90)) } : start;
		const float half = (float)Draw(3) * 8.0f;
		const vec3_t mins = { -half, -half, -half }, maxs = { half, half, half };
		const int type = types[Draw(3)];
		edict_t *pass = Draw(3) ? &edicts[1 + Draw(70)] : NULL;

		svgame.dllFuncs2.pfnShouldCollide = NULL;
		const trace_t rows = SV_Move(start.p(), mins, maxs, end.p(), type, pass);
		svgame.dllFuncs2.pfnShouldCollide = AgreeAlways; /* a hook asks about every pair: the lists are walked */
		const trace_t lists = SV_Move(start.p(), mins, maxs, end.p(), type, pass);
		ASSERT_TRUE(SameTrace(rows, lists)) << "move " << m << ": rows " << rows.fraction << " ent " << rows.ent << ", lists "
											<< lists.fraction << " ent " << lists.ent;
		// The world is slot 0 of edicts, so a stop at a wall does not count as a hit.
		hits += rows.ent && rows.ent != edicts;
	}
	EXPECT_GT(hits, 100); /* most moves met an edict */
}

TEST_F(SvWorldTest, AnEdictRelinkedDuringTheWalkLeavesTheRestOfItsNodeToTheList)
{
	LoadRoom();
	svgame.physFuncs.ClipMoveToEntity = ClipAndRelinkSelf;
	custom_asked = 0;
	/* one node holds an edict off the way, the custom solid and the box: the
	   relink moves the custom solid behind the box, which the walk must still meet */
	Spawn(SOLID_BBOX, { 300, 300, 64 }, { -8, -8, -8 }, { 8, 8, 8 }, 0);
	edict_t *custom = Spawn(SOLID_CUSTOM, { 150, 256, 64 }, { -8, -8, -8 }, { 8, 8, 8 }, 0);
	edict_t *box = Spawn(SOLID_BBOX, { 216, 256, 64 }, { -8, -8, -8 }, { 8, 8, 8 }, 0);
	ASSERT_NE(SV_SolidRows(), nullptr);
	ASSERT_EQ(RowsAgainstLists(), "");

	// The relink changes a row in the middle of its walk, so the positions in it can't be relied
	// on. The walk goes on through the list, meets the box and then the custom solid once more at
	// the end, hence two calls of the hook.
	trace_t tr = SV_Move(V3{ 50, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 450, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	EXPECT_EQ(custom_asked, 2); /* once where it stood, once at the end of the list where it went */
	EXPECT_EQ(tr.ent, box);
	// The box's face is at 216 - 8 = 208, which is 158 from the start at x 50.
	EXPECT_NEAR(tr.fraction, (158 - 0.03125f) / 400, 1e-5f);
	EXPECT_NE(custom->area.prev, nullptr);
	EXPECT_EQ(RowsAgainstLists(), "");
	svgame.physFuncs.ClipMoveToEntity = NULL;
}

// Rows are kept for edicts of svgame.edicts only. One stray link switches them off, and unlinking
// the stray does not bring them back; that takes SV_ClearWorld. Until then a move walks the lists
// and must still find every solid.
TEST_F(SvWorldTest, AnEdictFromOutsideTheArrayTurnsTheRowsOffUntilTheWorldIsCleared)
{
	LoadRoom();
	Spawn(SOLID_BBOX, { 300, 256, 64 }, { -8, -8, -8 }, { 8, 8, 8 }, 0);
	ASSERT_NE(SV_SolidRows(), nullptr);

	static edict_t stray;
	memset(&stray, 0, sizeof(stray));
	stray.v.solid = SOLID_BBOX;
	VectorSet(stray.v.origin, 216, 256, 64);
	VectorSet(stray.v.mins, -8, -8, -8);
	VectorSet(stray.v.maxs, 8, 8, 8);
	SV_LinkEdict(&stray, false);
	EXPECT_EQ(SV_SolidRows(), nullptr);

	/* the lists alone still find both */
	trace_t tr = SV_Move(V3{ 50, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 450, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	EXPECT_EQ(tr.ent, &stray);
	SV_UnlinkEdict(&stray);
	EXPECT_EQ(SV_SolidRows(), nullptr);
	tr = SV_Move(V3{ 50, 256, 64 }.p(), vec3_origin, vec3_origin, V3{ 450, 256, 64 }.p(), SVTRACE_NORMAL, NULL);
	EXPECT_EQ(tr.ent, &edicts[1]);

	SV_ClearWorld();
	EXPECT_NE(SV_SolidRows(), nullptr);
}

// With a blocker given, being stuck in a box counts only when the box is that blocker or a pusher;
// without one, any hit counts. The tested box reaches 8 units round its origin, so x 5 puts it
// into the wall at x 0, and x 310 puts it into the box that ends at x 316.
TEST_F(SvWorldTest, TheStuckTestAsksTheBlockerOrAPusher)
{
	LoadRoom();
	edict_t *b = Spawn(SOLID_BBOX, { 300, 300, 64 }, { -16, -16, -16 }, { 16, 16, 16 });
	edict_t *other = Spawn(SOLID_BBOX, { 100, 400, 64 }, { -16, -16, -16 }, { 16, 16, 16 });
	struct Row
	{
		const char *what;
		V3 origin;
		edict_t *blocker;
		int hit_movetype;
		bool stuck;
	} rows[] = {
		{ "in the open", { 64, 64, 64 }, NULL, 0, false },
		{ "in the wall", { 5, 64, 64 }, NULL, 0, true },
		{ "in a box", { 310, 300, 64 }, NULL, 0, true },
		{ "in a box that is the blocker", { 310, 300, 64 }, b, 0, true },
		{ "in a box that is not the blocker", { 310, 300, 64 }, other, 0, false },
		{ "in a pusher that is not the blocker", { 310, 300, 64 }, other, MOVETYPE_PUSH, true },
	};
	for (const Row &r : rows)
	{
		b->v.movetype = r.hit_movetype;
		edict_t *e = Spawn(SOLID_BBOX, r.origin, { -8, -8, -8 }, { 8, 8, 8 });
		EXPECT_EQ(SV_TestEntityPosition(e, r.blocker) != 0, r.stuck) << r.what;
		// The edict is freed before the next row, or it would stand at the same place and block
		// that one.
		Free(e);
	}

	/* a player takes the player-move box: standing reaches the ceiling at 128, ducked not */
	edict_t *player = Spawn(SOLID_SLIDEBOX, { 64, 64, 100 }, { 0, 0, 0 }, { 0, 0, 0 });
	// The test first gives a player the box of its stance, so the zero box from Spawn does not
	// matter. Standing at z 100 the top is 136, above the ceiling at 128; ducked it is 118.
	player->v.flags = ENTFLAG_CLIENT;
	EXPECT_TRUE(SV_TestEntityPosition(player, NULL));
	EXPECT_FLOAT_EQ(player->v.maxs[2], 36.0f);
	player->v.flags |= ENTFLAG_DUCKING;
	EXPECT_FALSE(SV_TestEntityPosition(player, NULL));
	EXPECT_FLOAT_EQ(player->v.maxs[2], 18.0f);
}

// Simulates the flight on the edict itself and puts its fields back at the end. From 64 units up
// at a gravity of 800 the fall takes about 0.4 s, and at 100 units a second it drifts about 40
// along x, well inside the room.
TEST_F(SvWorldTest, TheTossStopsWhereItFirstLandsAndLeavesTheEdictAsItWas)
{
	LoadRoom();
	edict_t *e = Spawn(SOLID_BBOX, { 100, 100, 64 }, { -4, -4, -4 }, { 4, 4, 4 });
	VectorSet(e->v.velocity, 100, 0, 0);
	VectorSet(e->v.avelocity, 0, 90, 0);
	e->v.gravity = 1;

	trace_t tr = SV_MoveToss(e, NULL);
	EXPECT_LT(tr.fraction, 1.0f);
	EXPECT_NEAR(tr.endpos[2], 0.03125f, 1e-3f); /* an 8-unit box moves as a point */
	EXPECT_GT(tr.endpos[0], 100.0f);
	EXPECT_FLOAT_EQ(tr.plane.normal[2], 1.0f);
	EXPECT_FLOAT_EQ(e->v.origin[2], 64.0f);
	EXPECT_FLOAT_EQ(e->v.velocity[2], 0.0f);
	// The spin of 90 degrees a second turned the edict during the simulated flight, so an angle of
	// 0 shows that it was restored.
	EXPECT_FLOAT_EQ(e->v.angles[1], 0.0f);

	/* without gravity or speed it never lands: the last of the 200 steps */
	e->v.gravity = 0;
	VectorClear(e->v.velocity);
	tr = SV_MoveToss(e, NULL);
	EXPECT_EQ(tr.fraction, 1.0f);
	EXPECT_FLOAT_EQ(tr.endpos[0], 100.0f);
}

// A probe asks one edict's brush model only, whatever else lies on the line. The line at y 100
// passes beside the door, which covers y 224..288, and the box edict has no brush model; both give
// null.
TEST_F(SvWorldTest, SurfaceProbesNameTheTextureOfTheBrushCrossed)
{
	LoadRoom();
	edict_t *door = Brush(1);
	edict_t *box = Spawn(SOLID_BBOX, { 100, 100, 64 }, { -4, -4, -4 }, { 4, 4, 4 }, 0);
	const char *name = SV_TraceTexture(&edicts[0], V3{ 64, 64, 64 }.p(), V3{ 64, 64, -10 }.p());
	ASSERT_NE(name, nullptr);
	EXPECT_STREQ(name, "wall");
	EXPECT_NE(SV_TraceSurface(door, V3{ 150, 256, 64 }.p(), V3{ 216, 256, 64 }.p()), nullptr);
	EXPECT_EQ(SV_TraceSurface(door, V3{ 150, 100, 64 }.p(), V3{ 190, 100, 64 }.p()), nullptr);
	EXPECT_EQ(SV_TraceTexture(box, V3{ 64, 64, 64 }.p(), V3{ 64, 64, -10 }.p()), nullptr);
}

/* hitboxes on the root bone: group 3 x and y -10..10, z 0..60; group 7 x and y -5..5, z 65..70 */
const char *kStudio = R"({"bones": [{}], "hitboxes": [{"bone": 0, "group": 3, "bbmin": [-10, -10, 0],
	"bbmax": [10, 10, 60]}, {"bone": 0, "group": 7, "bbmin": [-5, -5, 65], "bbmax": [5, 5, 70]}],
	"sequences": [{}]})";

// The stop position shows which shape was hit. A player's hitboxes grow by half of sv_clienttrace:
// 10 becomes 11 at 2 and 10.5 at 1. At 0 the plain box at 16 is used, unless the model asks for
// hitboxes. A moving box adds its half size, 16 + 4 = 20 or 10 + 4 = 14, and only a hitbox gives a
// hit group.
TEST_F(SvWorldTest, StudioEdictsAreTracedByHitboxesWhenThePointOrTheModelAsks)
{
	LoadRoom();
	mkdir((*dir / "models").c_str(), 0755);
	WriteGameFile("spec.json", kStudio);
	const char *src = getenv("ORVO_SOURCE_DIR");
	// The map tools' studio generator writes the model from the description file. The source
	// directory comes from the environment, or is the current directory when the variable is not
	// set.
	std::string cmd = "python3 '" + std::string(src ? src : ".") + "/tests/tools/studiogen.py' studio '" +
		(*dir / "models/p.mdl") + "' @'" + (*dir / "spec.json") + "'";
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
	ASSERT_TRUE(Mod_RegisterModel("models/p.mdl", 4)) << Printed();
	model_t *mod = Mod_Handle(4);

	/* the edict's own box reaches x -16; its hitbox x -10 */
	edict_t *e = Spawn(SOLID_SLIDEBOX, { 256, 256, 20 }, { -16, -16, 0 }, { 16, 16, 72 }, 4);
	struct Row
	{
		const char *what;
		int flags, trace_flags, model_flags;
		const char *clienttrace;
		float box;  /* half size of the moving box */
		float z;    /* height of the move above the edict's origin */
		float face; /* x of what stops the move, relative to the edict */
		int hitgroup;
	} rows[] = {
		{ "a point against a player, client trace 2", (int)ENTFLAG_CLIENT, 0, 0, "2", 0, 30, -11, 3 },
		{ "a point against a player, client trace 1", (int)ENTFLAG_CLIENT, 0, 0, "1", 0, 30, -10.5f, 3 },
		{ "a point against a player, client trace 0", (int)ENTFLAG_CLIENT, 0, 0, "0", 0, 30, -16, 0 },
		{ "the same when the model asks for hitboxes", (int)ENTFLAG_CLIENT, 0, STUDIO_TRACE_HITBOX, "0", 0, 30, -10, 3 },
		{ "a point against a bot", (int)ENTFLAG_FAKE_CLIENT, 0, 0, "2", 0, 30, -11, 3 },
		{ "a point against any other edict", 0, 0, 0, "1", 0, 30, -10, 3 },
		{ "a point asked to meet boxes", 0, 1, 0, "1", 0, 30, -16, 0 },
		{ "a box against a model without hitboxes", 0, 0, 0, "1", 4, 30, -20, 0 },
		{ "a box against a model with hitboxes", 0, 0, STUDIO_TRACE_HITBOX, "1", 4, 30, -14, 3 },
		{ "a point against the upper hitbox", 0, 0, 0, "1", 0, 67, -5, 7 },
		{ "a point against a player's upper hitbox", (int)ENTFLAG_CLIENT, 0, 0, "2", 0, 67, -6, 7 },
	};
	for (const Row &r : rows)
	{
		e->v.flags = r.flags;
		globals.trace_flags = r.trace_flags;
		mod->flags = r.model_flags;
		Cvar_Set("sv_clienttrace", r.clienttrace);
		// The edict's pose is the same in each row while the hitbox scale changes, so hulls kept
		// from the row before must not be used again.
		Mod_ClearStudioCache();
		vec3_t mins = { -r.box, -r.box, -r.box }, maxs = { r.box, r.box, r.box };
		float z = e->v.origin[2] + r.z;
		trace_t tr = SV_Move(V3{ 100, 256, z }.p(), mins, maxs, V3{ 400, 256, z }.p(), SVTRACE_NORMAL, NULL);
		EXPECT_EQ(tr.ent, e) << r.what;
		EXPECT_NEAR(tr.endpos[0], 256 + r.face - 0.03125f, 1e-3f) << r.what;
		EXPECT_EQ(tr.hitgroup, r.hitgroup) << r.what;
	}
}

/* --- the library's slots ----------------------------------------------------------- */

TEST_F(SvWorldTest, TraceSlotsFillTheLibrarysRecord)
{
	// These slots pass through SV_Move and copy its result into the library's own record. Both
	// trace slots use up globals.trace_flags: the value set before a call is gone after it, so the
	// library has to set it again for each trace.
	LoadRoom();
	TraceResult tr;

	/* through open space: the line names the world, the hull nothing */
	globals.trace_flags = 5;
	pfnTraceLine(V3{ 64, 64, 64 }.p(), V3{ 400, 64, 64 }.p(), SVTRACE_NORMAL, NULL, &tr);
	EXPECT_EQ(tr.flFraction, 1.0f);
	EXPECT_EQ(tr.pHit, &edicts[0]);
	EXPECT_EQ(globals.trace_flags, 0);
	globals.trace_flags = 5;
	pfnTraceHull(V3{ 64, 64, 64 }.p(), V3{ 400, 64, 64 }.p(), SVTRACE_NORMAL, 0, NULL, &tr);
	EXPECT_EQ(tr.pHit, nullptr);
	EXPECT_EQ(globals.trace_flags, 0);

	/* hull numbers: 1 the standing box, 7 counts as 0 */
	struct Row
	{
		int hull;
		float floor_z;
	} rows[] = { { 0, 0.03125f }, { 1, 36.03125f }, { 3, 18.03125f }, { 7, 0.03125f }, { -1, 0.03125f } };
	// The floor height tells which hull was used, since the origin stops at the hull's lower half
	// plus 1/32: 36 for the standing box, 18 for the ducked one, 0 for a point. Numbers outside
	// the known hulls, 7 and -1, behave as 0.
	for (const Row &r : rows)
	{
		pfnTraceHull(V3{ 64, 64, 100 }.p(), V3{ 64, 64, -100 }.p(), SVTRACE_NORMAL, r.hull, NULL, &tr);
		EXPECT_NEAR(tr.vecEndPos[2], r.floor_z, 1e-3f) << r.hull;
		EXPECT_FLOAT_EQ(tr.vecPlaneNormal[2], 1.0f) << r.hull;
		EXPECT_EQ(tr.pHit, &edicts[0]) << r.hull;
	}

	/* the monster hull: its own box; 1 for a stop, a start in solid or a bad edict */
	edict_t *m = Spawn(SOLID_SLIDEBOX, { 64, 64, 64 }, { -16, -16, -16 }, { 16, 16, 16 });
	// The result record may be null when only the returned flag is wanted.
	EXPECT_EQ(pfnTraceMonsterHull(m, V3{ 64, 64, 64 }.p(), V3{ 300, 64, 64 }.p(), SVTRACE_NORMAL, m, NULL), 0);
	EXPECT_EQ(pfnTraceMonsterHull(m, V3{ 64, 64, 64 }.p(), V3{ 64, 64, 0 }.p(), SVTRACE_NORMAL, m, &tr), 1);
	EXPECT_NEAR(tr.vecEndPos[2], 16.03125f, 1e-3f); /* hull 3, moved by the box's difference */
	Printed();
	EXPECT_EQ(pfnTraceMonsterHull(NULL, V3{ 64, 64, 64 }.p(), V3{ 300, 64, 64 }.p(), SVTRACE_NORMAL, m, &tr), 1);
	EXPECT_NE(Printed().find("SV_TraceMonsterHull: invalid entity (null)"), std::string::npos);

	/* one model alone, as a pusher for the trace even when it is not solid now */
	edict_t *door = Brush(1);
	door->v.solid = SOLID_NOT;
	door->v.movetype = MOVETYPE_NONE;
	// The trace makes the edict a pusher for its own duration, so afterwards the solid and move
	// types must be what they were before.
	pfnTraceModel(V3{ 50, 256, 64 }.p(), V3{ 450, 256, 64 }.p(), 0, door, &tr);
	EXPECT_EQ(tr.pHit, door);
	EXPECT_NEAR(tr.vecEndPos[0], 200 - 0.03125f, 1e-3f);
	EXPECT_EQ(door->v.solid, SOLID_NOT);
	EXPECT_EQ(door->v.movetype, MOVETYPE_NONE);

	/* the toss of a bad edict, the texture of a bad one */
	Free(m);
	Printed();
	memset(&tr, 0x55, sizeof(tr));
	pfnTraceToss(m, NULL, &tr);
	EXPECT_NE(Printed().find("SV_MoveToss: invalid entity freed"), std::string::npos);
	EXPECT_EQ(pfnTraceTexture(NULL, V3{ 0, 0, 0 }.p(), V3{ 1, 1, 1 }.p()), nullptr);
	EXPECT_NE(Printed().find("TraceTexture: invalid entity (null)"), std::string::npos);
	EXPECT_EQ(pfnPointContents(NULL), 0);
	EXPECT_EQ(pfnPointContents(V3{ 64, 64, 64 }.p()), CONTENTS_EMPTY);
	EXPECT_TRUE(RaisesHostError([] {
		TraceResult t;
		pfnTraceSphere(vec3_origin, vec3_origin, 0, 1, NULL, &t);
	}));
}

// The box's bottom is 16 below its origin, so z 316 is 300 above the floor and out of reach, while
// z 116 is 100 above it and lands at 16 + 1/32. The results differ: 0 for no floor in reach, 1 for
// landed, -1 for a start in solid. Only a landing may change the edict.
TEST_F(SvWorldTest, DropToFloorReachesTheFloorWithin256Units)
{
	LoadRoom(3); /* 384 high */
	struct Row
	{
		const char *what;
		float z;
		int result;
		float z_after;
	} rows[] = {
		{ "300 above the floor", 316, 0, 316 },
		{ "100 above the floor", 116, 1, 16.03125f },
		{ "in the floor", -40, -1, -40 },
	};
	for (const Row &r : rows)
	{
		edict_t *e = Spawn(SOLID_BBOX, { 64, 64, r.z }, { -16, -16, -16 }, { 16, 16, 16 });
		EXPECT_EQ(pfnDropToFloor(e), r.result) << r.what;
		EXPECT_NEAR(e->v.origin[2], r.z_after, 1e-3f) << r.what;
		EXPECT_EQ((e->v.flags & ENTFLAG_ON_GROUND) != 0, r.result == 1) << r.what;
		EXPECT_EQ(e->v.groundentity, r.result == 1 ? &edicts[0] : nullptr) << r.what;
		if (r.result == 1)
		{
			EXPECT_NEAR(e->v.absmin[2], 0.03125f, 1e-3f) << r.what; /* relinked */
		}
	}
	Printed();
	EXPECT_EQ(pfnDropToFloor(NULL), 0);
	EXPECT_NE(Printed().find("SV_DropToFloor: invalid entity (null)"), std::string::npos);
}

TEST_F(SvWorldTest, WalkingNeedsGroundFlightOrSwimmingAndAKnownMode)
{
	LoadRoom();
	edict_t *e = Spawn(SOLID_SLIDEBOX, { 64, 64, 64 }, { -16, -16, -16 }, { 16, 16, 16 });
	EXPECT_EQ(pfnWalkMove(e, 0, 10, 0), 0);
	EXPECT_FLOAT_EQ(e->v.origin[0], 64.0f);
	// Now the edict may walk, so the refusal that follows can only come from the mode.
	e->v.flags = ENTFLAG_ON_GROUND;
	Printed();
	EXPECT_EQ(pfnWalkMove(e, 0, 10, 3), 0);
	EXPECT_NE(Printed().find("SV_WalkMove: invalid walk mode 3."), std::string::npos);
	EXPECT_EQ(pfnWalkMove(NULL, 0, 10, 0), 0);
	EXPECT_NE(Printed().find("SV_WalkMove: invalid entity (null)"), std::string::npos);
}

// The line runs toward the best aimable edict in front and falls back to v_forward when there is
// none. An edict counts when its takedamage is 2. A shared team number rules it out, but team 0
// means no team, so the first case with both at 0 still aims.
TEST_F(SvWorldTest, AutoAimTurnsTowardTheBestVisibleTarget)
{
	LoadRoom();
	edict_t *shooter = Spawn(SOLID_SLIDEBOX, { 64, 256, 64 }, { -16, -16, -16 }, { 16, 16, 16 });
	VectorSet(globals.v_forward, 1, 0, 0);
	vec3_t aim;

	/* nothing to aim at: forward */
	pfnGetAimVector(shooter, 0, aim);
	EXPECT_FLOAT_EQ(aim[0], 1.0f);

	edict_t *target = Spawn(SOLID_SLIDEBOX, { 300, 356, 64 }, { -16, -16, -16 }, { 16, 16, 16 });
	target->v.takedamage = 2.0f;
	pfnGetAimVector(shooter, 0, aim);
	// The target is 300 - 64 = 236 ahead and 356 - 256 = 100 to the side. Divided by the length of
	// about 256.3, this gives roughly (0.921, 0.390, 0).
	vec3_t want = { 236, 100, 0 };
	VectorNormalize(want);
	EXPECT_NEAR(aim[0], want[0], 1e-4f);
	EXPECT_NEAR(aim[1], want[1], 1e-4f);

	struct Row
	{
		const char *what;
		int shooter_team, target_team, shooter_flags;
		float takedamage;
	} rows[] = {
		{ "a team mate", 3, 3, 0, 2.0f },
		{ "a target that takes no aim", 0, 0, 0, 1.0f },
		{ "a bot asking", 0, 0, (int)ENTFLAG_FAKE_CLIENT, 2.0f },
	};
	for (const Row &r : rows)
	{
		shooter->v.team = r.shooter_team;
		target->v.team = r.target_team;
		shooter->v.flags = r.shooter_flags;
		target->v.takedamage = r.takedamage;
		pfnGetAimVector(shooter, 0, aim);
		EXPECT_FLOAT_EQ(aim[0], 1.0f) << r.what;
		EXPECT_FLOAT_EQ(aim[1], 0.0f) << r.what;
	}

	/* an aimable edict straight ahead keeps the forward line */
	shooter->v.team = target->v.team = 0;
	shooter->v.flags = 0;
	target->v.takedamage = 2.0f;
	edict_t *ahead = Spawn(SOLID_SLIDEBOX, { 300, 256, 64 }, { -16, -16, -16 }, { 16, 16, 16 });
	ahead->v.takedamage = 2.0f;
	pfnGetAimVector(shooter, 0, aim);
	EXPECT_FLOAT_EQ(aim[0], 1.0f);
	EXPECT_FLOAT_EQ(aim[1], 0.0f);
}

TEST_F(SvWorldTest, SizeOriginAndModelSlotsRelinkTheEdict)
{
	LoadRoom();
	sv.state = ss_active;
	// The place in the precache table is the model handle: LoadWorld registered *1 as 2 and *2 as
	// 3. Handle 4 has a name here but no loaded model, which is the case that must end in a zero
	// box.
	Q_strncpy(sv.model_precache[1], "maps/room.bsp", sizeof(sv.model_precache[1]));
	Q_strncpy(sv.model_precache[2], "*1", sizeof(sv.model_precache[2]));
	Q_strncpy(sv.model_precache[3], "*2", sizeof(sv.model_precache[3]));
	Q_strncpy(sv.model_precache[4], "models/none.mdl", sizeof(sv.model_precache[4]));
	edict_t *e = Spawn(SOLID_BBOX, { 64, 64, 64 }, { -8, -8, -8 }, { 8, 8, 8 });

	pfnSetSize(e, V3{ -10, -10, -10 }.p(), V3{ 10, 10, 20 }.p());
	EXPECT_FLOAT_EQ(e->v.size[2], 30.0f);
	EXPECT_FLOAT_EQ(e->v.absmax[2], 84.0f);

	Printed();
	// The mins exceed the maxs on x, so the whole call is refused and the size from before stays.
	pfnSetSize(e, V3{ 10, 0, 0 }.p(), V3{ 5, 5, 5 }.p());
	EXPECT_NE(Printed().find("backwards mins/maxs"), std::string::npos);
	EXPECT_FLOAT_EQ(e->v.mins[0], -10.0f);

	pfnSetOrigin(e, V3{ 64, 250, 64 }.p());
	// With mins -10 and maxs 20 the box now spans y 240..260 in y by its 10 either way and crosses
	// 256, so only a relink at the new origin can have moved the edict to the root.
	EXPECT_EQ(NodeIndexOf(e), 0);
	EXPECT_FLOAT_EQ(e->v.absmin[1], 240.0f);

	pfnSetModel(e, "*1");
	EXPECT_EQ(e->v.modelindex, 2);
	vec3_t mins, maxs;
	Mod_GetBounds(2, mins, maxs);
	EXPECT_FLOAT_EQ(e->v.mins[0], mins[0]);
	EXPECT_FLOAT_EQ(e->v.maxs[2], maxs[2]);

	pfnSetModel(e, "models/none.mdl"); /* not a brush or sprite: a zero box */
	EXPECT_EQ(e->v.modelindex, 4);
	EXPECT_TRUE(VectorIsNull(e->v.mins) && VectorIsNull(e->v.maxs));

	struct Row
	{
		// Each row is a call that must be refused with its own message. A name that starts with a
		// space counts as empty.
		edict_t *ent;
		const char *name;
		const char *message;
	} rows[] = {
		{ &edicts[0], "*1", "SV_SetModel: world model can't be changed" },
		{ e, "", "SV_SetModel: null name" },
		{ e, " x", "SV_SetModel: null name" },
		{ e, NULL, "SV_SetModel: null name" },
		{ NULL, "*1", "SV_SetModel: invalid entity (null)" },
	};
	for (const Row &r : rows)
	{
		pfnSetModel(r.ent, r.name);
		EXPECT_NE(Printed().find(r.message), std::string::npos) << r.message;
	}
	// The model from before the refused calls is still set.
	EXPECT_EQ(e->v.modelindex, 4);
	pfnSetSize(NULL, vec3_origin, vec3_origin);
	EXPECT_NE(Printed().find("SV_SetSize: invalid entity (null)"), std::string::npos);
	Free(e);
	pfnSetOrigin(e, vec3_origin);
	EXPECT_NE(Printed().find("SV_SetOrigin: invalid entity freed"), std::string::npos);
}

// Angles are cut to steps of 360 / 65536, about 0.0055 degrees, so results lie a little beside the
// round value: 5 degrees is 910.2 steps, cut to 910, which is 4.99878. Going down from 0 to -5
// cuts to -910 and wraps to 64626 steps, 355.00122.
TEST_F(SvWorldTest, TurningStepsTowardTheIdealAngleByTheShorterWay)
{
	LoadRoom();
	edict_t *e = Spawn(SOLID_SLIDEBOX, { 64, 64, 64 }, { -16, -16, -16 }, { 16, 16, 16 });
	struct Row
	{
		float current, ideal, speed, result;
	} rows[] = {
		{ 350, 10, 5, 354.99573f }, /* across 0 upward, quantised */
		{ 10, 350, 5, 4.99878f },   /* across 0 downward */
		{ 0, 30, 10, 9.99756f },    /* limited by the speed */
		{ 0, 3, 10, 2.99927f },     /* reached */
		{ 0, 355, 10, 355.00122f }, /* the short way is down */
		{ 450, 90, 10, 450 },       /* already there: left as it is, unwrapped */
	};
	for (const Row &r : rows)
	{
		e->v.angles[1] = r.current;
		e->v.ideal_yaw = r.ideal;
		e->v.yaw_speed = r.speed;
		pfnChangeYaw(e);
		EXPECT_NEAR(e->v.angles[1], r.result, 1e-4f) << r.current << " toward " << r.ideal;
		// Pitch follows the same rule with its own ideal and speed fields, so each row serves both
		// slots.
		e->v.angles[0] = r.current;
		e->v.idealpitch = r.ideal;
		e->v.pitch_speed = r.speed;
		pfnChangePitch(e);
		EXPECT_NEAR(e->v.angles[0], r.result, 1e-4f) << "pitch " << r.current << " toward " << r.ideal;
	}

	pfnMakeVectors(V3{ 0, 90, 0 }.p());
	// The vectors come back through the library's globals; a yaw of 90 points forward along +y.
	EXPECT_NEAR(globals.v_forward[1], 1.0f, 1e-6f);
	EXPECT_NEAR(globals.v_up[2], 1.0f, 1e-6f);

	Printed();
	pfnChangeYaw(NULL);
	EXPECT_NE(Printed().find("SV_ChangeYaw: invalid entity (null)"), std::string::npos);
	Free(e);
	pfnChangePitch(e);
	EXPECT_NE(Printed().find("SV_ChangePitch: invalid entity freed"), std::string::npos);
}

TEST_F(SvWorldTest, ModelQueriesAnswerForLiveStudioEdictsOnly)
{
	LoadRoom();
	mkdir((*dir / "models").c_str(), 0755);
	WriteGameFile("spec.json", kStudio);
	const char *src = getenv("ORVO_SOURCE_DIR");
	std::string cmd = "python3 '" + std::string(src ? src : ".") + "/tests/tools/studiogen.py' studio '" +
		(*dir / "models/p.mdl") + "' @'" + (*dir / "spec.json") + "'";
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
	ASSERT_TRUE(Mod_RegisterModel("models/p.mdl", 4)) << Printed();

	edict_t *studio = Spawn(SOLID_SLIDEBOX, { 256, 256, 20 }, { -16, -16, 0 }, { 16, 16, 72 }, 4);
	edict_t *door = Brush(1);
	EXPECT_EQ(pfnGetModelPtr(studio), Mod_Extradata(Mod_Handle(4)));
	EXPECT_NE(pfnGetModelPtr(studio), nullptr);
	EXPECT_EQ(pfnGetModelPtr(door), nullptr);
	EXPECT_EQ(pfnGetModelPtr(NULL), nullptr);

	// The origin starts with values unlike the answer, so a call that left it alone would be
	// noticed.
	vec3_t org = { 1, 2, 3 }, ang;
	pfnGetBonePosition(studio, 0, org, ang);
	EXPECT_NEAR(org[0], 256.0f, 1e-3f); /* the root bone sits at the origin */
	EXPECT_NEAR(org[2], 20.0f, 1e-3f);

	Printed();
	pfnGetBonePosition(NULL, 0, org, ang);
	EXPECT_NE(Printed().find("SV_GetBonePos: invalid entity (null)"), std::string::npos);
	Free(studio);
	pfnGetAttachment(studio, 0, org, ang);
	EXPECT_NE(Printed().find("SV_GetAttachment: invalid entity freed"), std::string::npos);
	// The freed slot still carries its model index, so the null shows that the free mark is
	// checked and not only the model.
	EXPECT_EQ(pfnGetModelPtr(studio), nullptr);
}
