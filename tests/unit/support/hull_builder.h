/*
 * hull_builder.h - clipping hulls made by hand for the collision tests and
 * benchmarks: planes and clip nodes appended one by one, and the pillar
 * room (a closed room with one pillar standing floor to ceiling) expanded
 * by a player box the way a map compiler builds hulls 1 to 3.
 */
#pragma once

#include <cstring>
#include <vector>

#include "com_model.h"
#include "mathlib.h"

struct HullBuilder
{
	std::vector<mplane_t> planes;
	std::vector<dclipnode_t> nodes;
	hull_t hull;

	HullBuilder() { memset(&hull, 0, sizeof(hull)); }

	int Plane(float nx, float ny, float nz, float dist)
	{
		mplane_t p;
		memset(&p, 0, sizeof(p));
		VectorSet(p.normal, nx, ny, nz);
		p.dist = dist;
		p.type = 3;
		for (int j = 0; j < 3; j++)
			if (p.normal[j] == 1.0f && p.normal[(j + 1) % 3] == 0.0f && p.normal[(j + 2) % 3] == 0.0f)
				p.type = j;
		p.signbits = SignbitsForPlane(p.normal);
		planes.push_back(p);
		return (int)planes.size() - 1;
	}

	/* a node on plane: front gets points with distance >= 0; children are node indexes or contents */
	int Node(int plane, int front, int back)
	{
		dclipnode_t n;
		n.planenum = plane;
		n.children[0] = (short)front;
		n.children[1] = (short)back;
		nodes.push_back(n);
		return (int)nodes.size() - 1;
	}

	int Next() const { return (int)nodes.size() + 1; } /* the node after the one being added */

	hull_t *Finish(int first = 0)
	{
		hull.clipnodes = nodes.data();
		hull.planes = planes.data();
		hull.firstclipnode = first;
		hull.lastclipnode = (int)nodes.size() - 1;
		return &hull;
	}
};

/*
 * The pillar room: open space inside x, y in [-128, 128] and z in [-128, 128],
 * solid beyond; a pillar x [32, 64], y [-16, 16] from floor to ceiling. The
 * hull of a box mins..maxs pushes every solid out by the box, as hulls 1 to 3
 * of a map are built.
 */
inline void BuildPillarRoom(HullBuilder &b, const vec3_t mins, const vec3_t maxs)
{
	b.Node(b.Plane(1, 0, 0, 128 - maxs[0]), CONTENTS_SOLID, b.Next());
	b.Node(b.Plane(1, 0, 0, -128 - mins[0]), b.Next(), CONTENTS_SOLID);
	b.Node(b.Plane(0, 1, 0, 128 - maxs[1]), CONTENTS_SOLID, b.Next());
	b.Node(b.Plane(0, 1, 0, -128 - mins[1]), b.Next(), CONTENTS_SOLID);
	b.Node(b.Plane(0, 0, 1, 128 - maxs[2]), CONTENTS_SOLID, b.Next());
	b.Node(b.Plane(0, 0, 1, -128 - mins[2]), b.Next(), CONTENTS_SOLID);
	b.Node(b.Plane(1, 0, 0, 64 - mins[0]), CONTENTS_EMPTY, b.Next());
	b.Node(b.Plane(1, 0, 0, 32 - maxs[0]), b.Next(), CONTENTS_EMPTY);
	b.Node(b.Plane(0, 1, 0, 16 - mins[1]), CONTENTS_EMPTY, b.Next());
	b.Node(b.Plane(0, 1, 0, -16 - maxs[1]), CONTENTS_SOLID, CONTENTS_EMPTY);
	b.Finish();
	VectorCopy(mins, b.hull.clip_mins);
	VectorCopy(maxs, b.hull.clip_maxs);
}

/* a solid box mins..maxs in open space, pushed out by the player box pmins..pmaxs */
inline void BuildSolidBox(HullBuilder &b, const vec3_t mins, const vec3_t maxs, const vec3_t pmins, const vec3_t pmaxs)
{
	b.Node(b.Plane(1, 0, 0, maxs[0] - pmins[0]), CONTENTS_EMPTY, b.Next());
	b.Node(b.Plane(1, 0, 0, mins[0] - pmaxs[0]), b.Next(), CONTENTS_EMPTY);
	b.Node(b.Plane(0, 1, 0, maxs[1] - pmins[1]), CONTENTS_EMPTY, b.Next());
	b.Node(b.Plane(0, 1, 0, mins[1] - pmaxs[1]), b.Next(), CONTENTS_EMPTY);
	b.Node(b.Plane(0, 0, 1, maxs[2] - pmins[2]), CONTENTS_EMPTY, b.Next());
	b.Node(b.Plane(0, 0, 1, mins[2] - pmaxs[2]), CONTENTS_SOLID, CONTENTS_EMPTY);
	b.Finish();
	VectorCopy(pmins, b.hull.clip_mins);
	VectorCopy(pmaxs, b.hull.clip_maxs);
}
