/*
 * world.cpp - the shared collision helpers: link lists, swept bounds, trace
 * merging, rotated boxes, contents ranking and box-against-plane tests.
 * Every function works on its arguments only; the area tree that uses the
 * lists, and the traces that use the rest, live with their callers.
 */
#include "world.h"
#include "mathlib.h"
#include "system.h"
#include "com_model.h"

void ClearLink(link_t *l)
{
	l->prev = l->next = l;
}

void RemoveLink(link_t *l)
{
	l->next->prev = l->prev;
	l->prev->next = l->next;
}

void InsertLinkBefore(link_t *l, link_t *before)
{
	l->next = before;
	l->prev = before->prev;
	l->prev->next = l;
	l->next->prev = l;
}

void World_MoveBounds(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, vec3_t boxmins,
	vec3_t boxmaxs)
{
	for (int i = 0; i < 3; i++)
	{
		if (end[i] > start[i])
		{
			boxmins[i] = start[i] + mins[i] - 1.0f;
			boxmaxs[i] = end[i] + maxs[i] + 1.0f;
		}
		else
		{
			boxmins[i] = end[i] + mins[i] - 1.0f;
			boxmaxs[i] = start[i] + maxs[i] + 1.0f;
		}
	}
}

trace_t World_CombineTraces(trace_t *cliptrace, trace_t *trace, edict_t *touch)
{
	if (trace->allsolid || trace->startsolid || trace->fraction < cliptrace->fraction)
	{
		qboolean wasstartsolid = cliptrace->startsolid;

		trace->ent = touch;
		*cliptrace = *trace;
		if (wasstartsolid)
			cliptrace->startsolid = true;
	}
	return *cliptrace;
}

void World_LocalEnds(qboolean turned, matrix4x4 matrix, const vec3_t angles, const vec3_t offset, const vec3_t start,
	const vec3_t end, vec3_t start_l, vec3_t end_l)
{
	if (turned)
	{
		Matrix4x4_CreateFromEntity(matrix, angles, offset, 1.0f);
		Matrix4x4_VectorITransform(matrix, start, start_l);
		Matrix4x4_VectorITransform(matrix, end, end_l);
	}
	else
	{
		VectorSubtract(start, offset, start_l);
		VectorSubtract(end, offset, end_l);
	}
}

void World_TransformAABB(const matrix4x4 transform, const vec3_t mins, const vec3_t maxs, vec3_t outmins,
	vec3_t outmaxs)
{
	matrix4x4 inverse;

	if (!outmins || !outmaxs)
		return;

	Matrix4x4_Invert_Simple(inverse, transform);
	ClearBounds(outmins, outmaxs);

	for (int i = 0; i < 8; i++)
	{
		vec3_t corner, rotated;

		corner[0] = (i & 1) ? mins[0] : maxs[0];
		corner[1] = (i & 2) ? mins[1] : maxs[1];
		corner[2] = (i & 4) ? mins[2] : maxs[2];
		Matrix4x4_VectorRotate(inverse, corner, rotated); /* no translation: bounds stay relative */
		AddPointToBounds(rotated, outmins, outmaxs);
	}

	for (int j = 0; j < 3; j++)
	{
		/* a NaN corner widens nothing, which leaves the cleared bounds inverted */
		if (outmins[j] > outmaxs[j])
		{
			MsgDev(D_ERROR, "World_TransformAABB: backwards mins/maxs\n");
			VectorClear(outmins);
			VectorClear(outmaxs);
			return;
		}
	}
}

int RankForContents(int contents)
{
	/* index -1 - contents for contents -1 .. -15 */
	static const int ranks[15] = { 0, 12, 1, 9, 10, 11, 13, 13, 3, 4, 5, 6, 7, 8, 2 };

	if (contents <= -1 && contents >= -15)
		return ranks[-1 - contents];
	return 13;
}

int BoxOnPlaneSide(const vec3_t emins, const vec3_t emaxs, const mplane_t *p)
{
	float dist1 = 0.0f, dist2 = 0.0f;
	int sides = 0;

	if (p->signbits <= 7)
	{
		/* the corner farthest along the normal, and the one opposite */
		for (int j = 0; j < 3; j++)
		{
			if (p->signbits & (1 << j))
			{
				dist1 += p->normal[j] * emins[j];
				dist2 += p->normal[j] * emaxs[j];
			}
			else
			{
				dist1 += p->normal[j] * emaxs[j];
				dist2 += p->normal[j] * emins[j];
			}
		}
	}

	if (dist1 >= p->dist)
		sides = 1;
	if (dist2 < p->dist)
		sides |= 2;
	return sides;
}
