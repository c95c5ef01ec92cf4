// Shared collision helpers: link lists, swept move bounds, trace merging,
// rotated boxes, contents ranking and the box-against-plane test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "world.h"
#include "com_model.h"
#include "mathlib.h"
#include "system.h"
#include "zone.h"
#include "com_state.h"
#include "print_capture.h"

namespace {

// Checks the collision helpers against fixed expected values, mostly from tables whose rows each
// cover one rule or edge. The list test wraps link_t in items with ids, and Walk reads the ids
// back in order while checking the links in both directions. The other tests build their inputs
// locally, call one helper per row and compare the result by axis or field. The rotated box test
// also sets up a memory pool and a developer level, because it reads a printed report.
struct item_t
{
	link_t link; /* first, so a link is its item */
	int id;
};

/* the ids from head.next round to head, checking every prev pointer on the way */
std::vector<int> Walk(link_t *head)
{
	std::vector<int> ids;
	// The cap of 16 ends the walk when a broken list never returns to head, so a fault shows as a
	// wrong id list and not as a hang.
	for (link_t *l = head->next; l != head && ids.size() < 16; l = l->next)
	{
		EXPECT_EQ(l->next->prev, l);
		// The cast holds only while link is the first member of item_t.
		ids.push_back(((item_t *)l)->id);
	}
	// The loop skips head, so its own pair is checked here. On an empty list this means head.prev
	// is head.
	EXPECT_EQ(head->next->prev, head);
	return ids;
}

} // namespace

TEST(World, LinkListsKeepOrderAndBothDirections)
{
	link_t head;
	item_t a = { {}, 1 }, b = { {}, 2 }, c = { {}, 3 };

	ClearLink(&head);
	EXPECT_EQ(head.next, &head);
	EXPECT_EQ(head.prev, &head);
	EXPECT_TRUE(Walk(&head).empty());

	InsertLinkBefore(&a.link, &head); /* before the head is at the tail */
	InsertLinkBefore(&b.link, &head);
	InsertLinkBefore(&c.link, &a.link); /* before a is at the front */
	EXPECT_EQ(Walk(&head), (std::vector<int>{ 3, 1, 2 }));

	// Takes the middle item out of 3, 1, 2, so both neighbours must be joined to each other.
	RemoveLink(&a.link);
	EXPECT_EQ(Walk(&head), (std::vector<int>{ 3, 2 }));
	/* the removed link still names its old neighbours */
	EXPECT_EQ(a.link.prev, &c.link);
	EXPECT_EQ(a.link.next, &b.link);

	RemoveLink(&c.link);
	RemoveLink(&b.link);
	EXPECT_TRUE(Walk(&head).empty());
	EXPECT_EQ(head.next, &head);
	EXPECT_EQ(head.prev, &head);
}

TEST(World, MoveBoundsCoverTheSweptBoxWithAUnitToSpare)
{
	// On each axis the box runs from the lesser of start and end plus mins, less 1, to the greater
	// plus maxs, plus 1. In the last row x gives 0 - 16 - 1 = -17 and 4 + 16 + 1 = 21, and y,
	// which moves downwards, gives -10 - 16 - 1 = -27 and 10 + 16 + 1 = 27.
	struct Row
	{
		vec3_t start, end, mins, maxs, boxmins, boxmaxs;
	} rows[] = {
		{ { 0, 0, 0 }, { 10, 20, 30 }, { -1, -2, -3 }, { 1, 2, 3 }, { -2, -3, -4 }, { 12, 23, 34 } },
		{ { 10, 20, 30 }, { 0, 0, 0 }, { -1, -2, -3 }, { 1, 2, 3 }, { -2, -3, -4 }, { 12, 23, 34 } },
		{ { 5, 5, 5 }, { 5, 5, 5 }, { 0, 0, 0 }, { 0, 0, 0 }, { 4, 4, 4 }, { 6, 6, 6 } },
		{ { 0, 10, -5 }, { 4, -10, -5 }, { -16, -16, -36 }, { 16, 16, 36 }, { -17, -27, -42 }, { 21, 27, 32 } },
	};
	for (const Row &r : rows)
	{
		vec3_t bmins, bmaxs;
		// The end point comes after the box corners in the call, unlike the order in Row.
		World_MoveBounds(r.start, r.mins, r.maxs, r.end, bmins, bmaxs);
		for (int j = 0; j < 3; j++)
		{
			EXPECT_FLOAT_EQ(bmins[j], r.boxmins[j]) << "axis " << j;
			EXPECT_FLOAT_EQ(bmaxs[j], r.boxmaxs[j]) << "axis " << j;
		}
	}
}

TEST(World, CombineTracesKeepsTheNearerAndAnyStartInSolid)
{
	edict_t touched;
	trace_t earlier;
	memset(&earlier, 0, sizeof(earlier));
	earlier.fraction = 0.5f;
	earlier.ent = NULL;

	// A new trace is taken when its fraction is strictly smaller, or when it is all solid or
	// starts in solid. So a taken trace can raise the fraction from 0.5 to 0.75. The last row
	// shows that a start in solid already held by clip survives being replaced.
	struct Row
	{
		const char *what;
		float fraction;
		bool allsolid, startsolid, clipstartsolid;
		bool taken, startsolid_after;
	} rows[] = {
		{ "nearer", 0.25f, false, false, false, true, false },
		{ "farther", 0.75f, false, false, false, false, false },
		{ "equal keeps the first", 0.5f, false, false, false, false, false },
		{ "farther but all solid", 0.75f, true, false, false, true, false },
		{ "farther but start solid", 0.75f, false, true, false, true, true },
		{ "nearer, start solid kept", 0.25f, false, false, true, true, true },
	};
	for (const Row &r : rows)
	{
		trace_t clip = earlier, tr;
		clip.startsolid = r.clipstartsolid;
		memset(&tr, 0, sizeof(tr));
		tr.fraction = r.fraction;
		tr.allsolid = r.allsolid;
		tr.startsolid = r.startsolid;
		VectorSet(tr.endpos, 1, 2, 3);

		trace_t got = World_CombineTraces(&clip, &tr, &touched);
		// The helper updates clip in place and returns the same contents by value, so the two must
		// match byte for byte.
		EXPECT_EQ(memcmp(&got, &clip, sizeof(got)), 0) << r.what;
		EXPECT_EQ(clip.ent, r.taken ? &touched : (edict_t *)NULL) << r.what;
		EXPECT_FLOAT_EQ(clip.fraction, r.taken ? r.fraction : 0.5f) << r.what;
		EXPECT_EQ(clip.startsolid != 0, r.startsolid_after) << r.what;
	}
}

TEST(World, TransformAABBTurnsTheBoxAndRefusesBadInput)
{
	// A quarter turn swaps two half sizes: yaw 90 turns 16 by 8 into 8 by 16. At yaw 45 both
	// become (16 + 8) * 0.70711 = 16.9706, the upright box around the turned one.
	struct Row
	{
		vec3_t angles, origin;
		vec3_t outmins, outmaxs;
	} rows[] = {
		{ { 0, 0, 0 }, { 100, 200, 300 }, { -16, -8, -36 }, { 16, 8, 36 } }, /* the translation plays no part */
		{ { 0, 90, 0 }, { 0, 0, 0 }, { -8, -16, -36 }, { 8, 16, 36 } },
		{ { 90, 0, 0 }, { 0, 0, 0 }, { -36, -8, -16 }, { 36, 8, 16 } },
		{ { 0, 0, 90 }, { 5, 5, 5 }, { -16, -36, -8 }, { 16, 36, 8 } },
		{ { 0, 45, 0 }, { 0, 0, 0 }, { -16.9706f, -16.9706f, -36 }, { 16.9706f, 16.9706f, 36 } },
	};
	const vec3_t mins = { -16, -8, -36 }, maxs = { 16, 8, 36 };
	for (const Row &r : rows)
	{
		matrix4x4 m;
		vec3_t omins, omaxs;
		Matrix4x4_CreateFromEntity(m, r.angles, r.origin, 1.0f);
		World_TransformAABB(m, mins, maxs, omins, omaxs);
		for (int j = 0; j < 3; j++)
		{
			// The sines and cosines are rounded floats, so the corners are compared with a
			// tolerance.
			EXPECT_NEAR(omins[j], r.outmins[j], 1e-3f) << r.angles[0] << " " << r.angles[1] << " axis " << j;
			EXPECT_NEAR(omaxs[j], r.outmaxs[j], 1e-3f) << r.angles[0] << " " << r.angles[1] << " axis " << j;
		}
	}

	/* an asymmetric box shows the inverse turn: a quarter yaw maps +x to -y */
	const vec3_t amins = { 0, 0, 0 }, amaxs = { 10, 2, 1 }, yaw = { 0, 90, 0 }, zero = { 0, 0, 0 };
	matrix4x4 m;
	vec3_t omins, omaxs;
	Matrix4x4_CreateFromEntity(m, yaw, zero, 1.0f);
	World_TransformAABB(m, amins, amaxs, omins, omaxs);
	// The long side, x from 0 to 10, lands on y from -10 to 0, and y from 0 to 2 lands on x from 0
	// to 2. A forward turn would give y from 0 to 10 and x from -2 to 0. The symmetric boxes above
	// cannot tell the two apart.
	EXPECT_NEAR(omins[1], -10, 1e-3f);
	EXPECT_NEAR(omaxs[1], 0, 1e-3f);
	EXPECT_NEAR(omins[0], 0, 1e-3f);
	EXPECT_NEAR(omaxs[0], 2, 1e-3f);

	/* NaN corners leave the bounds backwards: reported, and a zero box */
	if (!com.mempool)
		com.mempool = Mem_AllocPool("Zone Engine");
	Sys_SetStartupDeveloper(D_ERROR);
	PrintCapture capture;
	const vec3_t nanmins = { NAN, NAN, NAN }, nanmaxs = { NAN, NAN, NAN };
	// The 7s are markers: zeros found afterwards must have been written by the call.
	VectorSet(omins, 7, 7, 7);
	VectorSet(omaxs, 7, 7, 7);
	World_TransformAABB(m, nanmins, nanmaxs, omins, omaxs);
	EXPECT_TRUE(VectorIsNull(omins));
	EXPECT_TRUE(VectorIsNull(omaxs));
	EXPECT_NE(capture.plain().find("World_TransformAABB: backwards mins/maxs\n"), std::string::npos) << capture.plain();

	/* a missing output does nothing */
	VectorSet(omins, 7, 7, 7);
	World_TransformAABB(m, mins, maxs, omins, NULL);
	// omins was a valid output, yet it keeps its marker, so one missing output stops the write to
	// the other as well.
	EXPECT_FLOAT_EQ(omins[0], 7);
}

TEST(World, RankForContentsTable)
{
	// Entry i belongs to contents -1 - i, so ranks[3] = 9 is the rank of -4.
	const int ranks[15] = { 0, 12, 1, 9, 10, 11, 13, 13, 3, 4, 5, 6, 7, 8, 2 }; /* contents -1 .. -15 */
	for (int i = 0; i < 15; i++)
		EXPECT_EQ(RankForContents(-1 - i), ranks[i]) << "contents " << -1 - i;
	// Values on both sides of the table, out to the limits of int, share rank 13, which is also
	// the highest rank in the table.
	for (int contents : { 0, 1, -16, -100, 0x7fffffff, (int)0x80000000 })
		EXPECT_EQ(RankForContents(contents), 13) << "contents " << contents;
	/* the orders the area tree relies on: solid over liquids over empty */
	EXPECT_GT(RankForContents(CONTENTS_SOLID), RankForContents(CONTENTS_LAVA));
	EXPECT_GT(RankForContents(CONTENTS_LAVA), RankForContents(CONTENTS_WATER));
	EXPECT_GT(RankForContents(CONTENTS_WATER), RankForContents(CONTENTS_EMPTY));
}

TEST(World, BoxOnPlaneSideTable)
{
	// The side is 1 for front, 2 for behind and 3 for both. The far corner counts as in front at a
	// distance >= dist, the near one as behind only at < dist, so touching the plane gives 1 for
	// the min corner and 3 for the max corner. In the diagonal front row the near corner is 0.6 *
	// 2 + 0.8 * 4 = 4.4, above 0. With bad signbits both distances act as 0, whatever the box: 0
	// >= -5 gives 1 and 0 < 5 gives 2.
	struct Row
	{
		const char *what;
		vec3_t normal;
		float dist;
		int signbits; /* -1: from the normal */
		vec3_t mins, maxs;
		int side;
	} rows[] = {
		{ "in front", { 1, 0, 0 }, 10, -1, { 11, 0, 0 }, { 20, 5, 5 }, 1 },
		{ "behind", { 1, 0, 0 }, 10, -1, { 0, 0, 0 }, { 9, 5, 5 }, 2 },
		{ "straddling", { 1, 0, 0 }, 10, -1, { 5, 0, 0 }, { 15, 5, 5 }, 3 },
		{ "min corner on the plane", { 1, 0, 0 }, 10, -1, { 10, 0, 0 }, { 15, 5, 5 }, 1 },
		{ "max corner on the plane", { 1, 0, 0 }, 10, -1, { 5, 0, 0 }, { 10, 5, 5 }, 3 },
		{ "negative normal, in front", { -1, 0, 0 }, -10, -1, { 0, 0, 0 }, { 9, 5, 5 }, 1 },
		{ "negative normal, behind", { -1, 0, 0 }, -10, -1, { 11, 0, 0 }, { 20, 5, 5 }, 2 },
		{ "diagonal, straddling", { 0.6f, -0.8f, 0 }, 0, -1, { -1, -1, -1 }, { 1, 1, 1 }, 3 },
		{ "diagonal, in front", { 0.6f, -0.8f, 0 }, 0, -1, { 2, -5, 0 }, { 3, -4, 1 }, 1 },
		{ "diagonal, behind", { 0.6f, -0.8f, 0 }, 0, -1, { -3, 4, 0 }, { -2, 5, 1 }, 2 },
		{ "bad signbits, dist below 0", { 1, 0, 0 }, -5, 9, { 100, 100, 100 }, { 200, 200, 200 }, 1 },
		{ "bad signbits, dist above 0", { 1, 0, 0 }, 5, 9, { 100, 100, 100 }, { 200, 200, 200 }, 2 },
	};
	for (const Row &r : rows)
	{
		mplane_t p;
		memset(&p, 0, sizeof(p));
		VectorCopy(r.normal, p.normal);
		p.dist = r.dist;
		p.type = 3;
		// Signbits must match the normal for the right corners to be picked, so they are derived
		// from it except in the rows that pass a bad value on purpose.
		p.signbits = (byte)(r.signbits < 0 ? SignbitsForPlane(r.normal) : r.signbits);
		EXPECT_EQ(BoxOnPlaneSide(r.mins, r.maxs, &p), r.side) << r.what;
	}
}
