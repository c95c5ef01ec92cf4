/*
 * sv_world.cpp - the area tree and the links of edicts in it: the tree over
 * the world's box, linking with the touched BSP leaves and the solid rows
 * beside the lists, trigger touches, the contents of a point (remembered leaf
 * boxes, liquid brush entities) and head-node visibility. An edict stays on
 * the node it was linked at until it is linked again; the traces that walk
 * the tree are in sv_move.cpp.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_world.h"
#include "const.h"
#include "crtlib.h"
#include "mathlib.h"
#include "model.h"
#include "orvo_limits.h"
#include "hull_check.h"
#include "pm_trace.h"
#include "system.h"
#include "world.h"

#include <math.h>
#include <string.h>

areanode_t sv_areanodes[AREA_NODES];
int sv_numareanodes;
int iTouchLinkSemaphore;

/* a trigger found by the walk, with the serial it had then */
typedef struct touchcand_s
{
	edict_t *ent;
	int serial;
} touchcand_t;

/* one pass at a time (iTouchLinkSemaphore), so one static list serves */
static touchcand_t touch_cands[MAX_EDICTS];

static solidrow_t solid_rows[AREA_NODES];
static unsigned char solid_row_of[MAX_EDICTS]; /* by edict number: 1 + its row, 0 in none */
static qboolean solid_rows_off;                /* the lists alone are to be trusted */

static void leafboxes_clear(void);

areanode_t *SV_CreateAreaNode(int depth, const vec3_t mins, const vec3_t maxs)
{
	Assert(sv_numareanodes < AREA_NODES);
	areanode_t *anode = &sv_areanodes[sv_numareanodes++];
	vec3_t size, mins1, maxs1, mins2, maxs2;

	ClearLink(&anode->trigger_edicts);
	ClearLink(&anode->solid_edicts);
	ClearLink(&anode->water_edicts);

	if (depth == AREA_DEPTH)
	{
		anode->axis = -1;
		anode->children[0] = anode->children[1] = NULL;
		return anode;
	}

	VectorSubtract(maxs, mins, size);
	anode->axis = size[0] > size[1] ? 0 : 1; /* equal lengths split y; z is never split */
	anode->dist = 0.5f * (maxs[anode->axis] + mins[anode->axis]);

	VectorCopy(mins, mins1);
	VectorCopy(mins, mins2);
	VectorCopy(maxs, maxs1);
	VectorCopy(maxs, maxs2);
	maxs1[anode->axis] = mins2[anode->axis] = anode->dist;

	anode->children[0] = SV_CreateAreaNode(depth + 1, mins2, maxs2);
	anode->children[1] = SV_CreateAreaNode(depth + 1, mins1, maxs1);
	return anode;
}

void SV_ClearWorld(void)
{
	SV_InitBoxHull();

	for (int i = 0; i < MAX_LIGHTSTYLES; i++)
	{
		sv.lightstyles[i].value = 256.0f;
		sv.lightstyles[i].time = 0.0f;
	}

	iTouchLinkSemaphore = 0;
	leafboxes_clear();
	memset(sv_areanodes, 0, sizeof(sv_areanodes));
	sv_numareanodes = 0;
	for (int i = 0; i < AREA_NODES; i++)
	{
		solid_rows[i].first = solid_rows[i].count = 0;
		solid_rows[i].stamp++;
	}
	memset(solid_row_of, 0, sizeof(solid_row_of));
	solid_rows_off = false;
	if (sv.worldmodel)
		SV_CreateAreaNode(0, sv.worldmodel->mins, sv.worldmodel->maxs);
	else
		SV_CreateAreaNode(0, vec3_origin, vec3_origin);
}

/* --- the solid rows ------------------------------------------------------------ */

/* the edict's number, or -1 for an edict outside the array, which has no row */
static int row_slot(const edict_t *ent)
{
	if (!svgame.edicts || !svgame.globals || ent < svgame.edicts)
		return -1;
	ptrdiff_t n = ent - svgame.edicts;
	return (n < svgame.globals->maxEntities && n < MAX_EDICTS) ? (int)n : -1;
}

static void row_remove(edict_t *ent)
{
	int slot = row_slot(ent);
	if (slot < 0 || !solid_row_of[slot])
		return;

	solidrow_t *row = &solid_rows[solid_row_of[slot] - 1];
	edict_t **ents = &row->ents[row->first];
	const int count = row->count;

	solid_row_of[slot] = 0;
	row->stamp++;
	/* looked for from both ends at once: an edict relinked every frame is
	   near the front, one relinked again and again near the end, and the
	   shorter side is the one that moves */
	for (int lo = 0, hi = count - 1; lo <= hi; lo++, hi--)
	{
		int i;
		if (ents[lo] == ent)
			i = lo;
		else if (ents[hi] == ent)
			i = hi;
		else
			continue;
		if (i < count / 2)
		{
			memmove(&ents[1], &ents[0], (size_t)i * sizeof(ents[0]));
			row->first++;
		}
		else
			memmove(&ents[i], &ents[i + 1], (size_t)(count - 1 - i) * sizeof(ents[0]));
		row->count--;
		return;
	}
	solid_rows_off = true; /* not where it was put: the row no longer mirrors its list */
}

/* after the edict went to the tail of the node's solid list */
static void row_append(edict_t *ent, const areanode_t *node)
{
	int slot = row_slot(ent);
	if (slot < 0)
	{
		solid_rows_off = true;
		return;
	}
	if (solid_row_of[slot])
		solid_rows_off = true; /* its old link was lost without an unlink */

	int n = (int)(node - sv_areanodes);
	solidrow_t *row = &solid_rows[n];
	if (row->count >= MAX_EDICTS)
	{
		solid_rows_off = true;
		return;
	}
	if (row->first + row->count >= MAX_EDICTS)
	{
		memmove(&row->ents[0], &row->ents[row->first], (size_t)row->count * sizeof(row->ents[0]));
		row->first = 0;
	}
	row->ents[row->first + row->count++] = ent;
	row->stamp++;
	solid_row_of[slot] = (unsigned char)(n + 1);
}

const solidrow_t *SV_SolidRows(void)
{
	return solid_rows_off ? NULL : solid_rows;
}

void SV_UnlinkEdict(edict_t *ent)
{
	if (!ent || !ent->area.prev)
		return;
	row_remove(ent);
	RemoveLink(&ent->area);
	ent->area.prev = ent->area.next = NULL;
}

/* --- touched leaves ----------------------------------------------------------- */

static void find_leafs(edict_t *ent, mnode_t *node, int *headnode, int depth)
{
	model_t *world = sv.worldmodel;

	while (node && node->contents != CONTENTS_SOLID)
	{
		if (node->contents < 0)
		{
			if (ent->num_leafs >= MAX_ENT_LEAFS)
			{
				ent->num_leafs = MAX_ENT_LEAFS + 1; /* the caller falls back to the head node */
				return;
			}
			int leafnum = (int)((mleaf_t *)node - world->leafs);
			ent->leafnums[ent->num_leafs++] = (short)(leafnum - 1);
			return;
		}

		const mplane_t *plane = node->plane;
		int sides;

		if (plane->type < 3)
		{
			if (ent->v.absmin[plane->type] >= plane->dist)
				sides = 1;
			else if (ent->v.absmax[plane->type] <= plane->dist)
				sides = 2;
			else
				sides = 3;
		}
		else
			sides = BoxOnPlaneSide(ent->v.absmin, ent->v.absmax, plane);

		if (sides == 1)
			node = node->children[0];
		else if (sides == 2)
			node = node->children[1];
		else
		{
			if (*headnode == -1)
				*headnode = (int)(node - world->nodes);
			if (depth >= MAX_HULL_DEPTH)
				return; /* the loader's trees are far shallower: a cycle */
			find_leafs(ent, node->children[0], headnode, depth + 1);
			if (ent->num_leafs > MAX_ENT_LEAFS)
				return;
			node = node->children[1];
			depth++;
		}
	}
}

void SV_FindTouchedLeafs(edict_t *ent, mnode_t *node, int *headnode)
{
	if (!ent || !headnode || !sv.worldmodel)
		return;
	find_leafs(ent, node, headnode, 0);
}

static void link_leafs(edict_t *ent)
{
	edict_t *aim = ent->v.aiment;

	if (ent->v.movetype == MOVETYPE_FOLLOW && SV_IsValidEdict(aim))
	{
		ent->headnode = aim->headnode;
		ent->num_leafs = aim->num_leafs;
		memcpy(ent->leafnums, aim->leafnums, sizeof(ent->leafnums));
		return;
	}

	ent->num_leafs = 0;
	ent->headnode = -1;
	if (!ent->v.modelindex || !sv.worldmodel || !sv.worldmodel->nodes)
		return;

	int topnode = -1;
	SV_FindTouchedLeafs(ent, sv.worldmodel->nodes, &topnode);
	if (ent->num_leafs > MAX_ENT_LEAFS)
	{
		for (int i = 0; i < MAX_ENT_LEAFS; i++)
			ent->leafnums[i] = -1;
		ent->num_leafs = 0;
		ent->headnode = topnode;
	}
}

/* --- linking -------------------------------------------------------------------- */

void SV_LinkEdict(edict_t *ent, qboolean touch_triggers)
{
	SV_UnlinkEdict(ent);
	if (!ent || !svgame.edicts || ent == svgame.edicts || ent->free)
		return;

	svgame.dllFuncs.pfnSetAbsBox(ent);
	link_leafs(ent);

	if (ent->v.solid == SOLID_NOT && ent->v.skin >= -1)
		return; /* neither solid nor a volume with contents */
	if (!sv_numareanodes)
		return; /* no level has built the tree */

	areanode_t *node = sv_areanodes;
	while (node->axis != -1)
	{
		if (ent->v.absmin[node->axis] > node->dist)
			node = node->children[0];
		else if (ent->v.absmax[node->axis] < node->dist)
			node = node->children[1];
		else
			break; /* the box reaches the split from both sides */
	}

	link_t *list;
	if (ent->v.solid == SOLID_TRIGGER)
		list = &node->trigger_edicts;
	else if (ent->v.solid == SOLID_NOT)
		list = &node->water_edicts;
	else
		list = &node->solid_edicts;
	InsertLinkBefore(&ent->area, list);
	if (list == &node->solid_edicts)
		row_append(ent, node);

	if (touch_triggers && !iTouchLinkSemaphore)
	{
		iTouchLinkSemaphore = 1;
		SV_TouchLinks(ent, sv_areanodes);
		iTouchLinkSemaphore = 0;
	}
}

/* --- trigger touches ------------------------------------------------------------ */

#define EDICT_FROM_AREA(l) ((edict_t *)((byte *)(l)-offsetof(edict_t, area)))

/* svs.groupop 0: the groups must share a bit; 1: they must not */
static qboolean groups_pass(int a, int b)
{
	if (svs.groupop == 0)
		return (a & b) != 0;
	if (svs.groupop == 1)
		return (a & b) == 0;
	return true;
}

/* p brought into the frame of a brush entity whose hull origin is offset */
static void point_in_frame(const edict_t *ent, const model_t *mod, const vec3_t p, const vec3_t offset, vec3_t out)
{
	if ((mod->flags & MODEL_HAS_ORIGIN) && !VectorIsNull(ent->v.angles))
	{
		matrix4x4 matrix;

		Matrix4x4_CreateFromEntity(matrix, ent->v.angles, offset, 1.0f);
		Matrix4x4_VectorITransform(matrix, p, out);
	}
	else
		VectorSubtract(p, offset, out);
}

static qboolean trigger_fires(edict_t *ent, edict_t *trigger)
{
	if (svgame.physFuncs.SV_TriggerTouch)
		return svgame.physFuncs.SV_TriggerTouch(ent, trigger) != 0;

	if (trigger == ent || trigger->v.solid != SOLID_TRIGGER)
		return false;
	if (ent->v.groupinfo && trigger->v.groupinfo && !groups_pass(ent->v.groupinfo, trigger->v.groupinfo))
		return false;
	if (!BoundsIntersect(ent->v.absmin, ent->v.absmax, trigger->v.absmin, trigger->v.absmax))
		return false;

	model_t *mod = Mod_Handle(trigger->v.modelindex);
	if (mod && mod->type == mod_brush)
	{
		vec3_t offset, local;
		hull_t *hull = SV_HullForBsp(trigger, ent->v.mins, ent->v.maxs, offset);

		if (!hull)
			return false;
		point_in_frame(trigger, mod, ent->v.origin, offset, local);
		if (PM_HullPointContents(hull, hull->firstclipnode, local) != CONTENTS_SOLID)
			return false;
	}
	return true;
}

static int collect_triggers(const edict_t *ent, areanode_t *node, int count)
{
	qboolean hooked = svgame.physFuncs.SV_TriggerTouch != NULL; /* the hook alone decides */

	while (node)
	{
		for (link_t *l = node->trigger_edicts.next, *next; l != &node->trigger_edicts; l = next)
		{
			edict_t *trigger = EDICT_FROM_AREA(l);

			next = l->next;
			/* what cannot fire now is left out; the rest is tested in full before its touch */
			if (!hooked && (trigger == ent || trigger->v.solid != SOLID_TRIGGER || !BoundsIntersect(ent->v.absmin, ent->v.absmax, trigger->v.absmin, trigger->v.absmax)))
				continue;
			if (count >= MAX_EDICTS)
			{
				MsgDev(D_ERROR, "SV_TouchLinks: more than %i triggers\n", MAX_EDICTS);
				return count;
			}
			touch_cands[count].ent = trigger;
			touch_cands[count].serial = trigger->serialnumber;
			count++;
		}

		if (node->axis == -1)
			break;
		/* the tree is 5 levels deep: recurse on one side, loop on the other */
		if (ent->v.absmax[node->axis] > node->dist)
		{
			if (ent->v.absmin[node->axis] < node->dist)
				count = collect_triggers(ent, node->children[1], count);
			node = node->children[0];
		}
		else if (ent->v.absmin[node->axis] < node->dist)
			node = node->children[1];
		else
			break;
	}
	return count;
}

/*
 * The candidates are gathered first and each is checked again before its
 * touch, since a touch may free, move or unlink the triggers that follow it
 * in the list the walk would otherwise be standing in.
 */
void SV_TouchLinks(edict_t *ent, areanode_t *node)
{
	if (!ent || !node)
		return;

	int serial = ent->serialnumber;
	int count = collect_triggers(ent, node, 0);

	for (int i = 0; i < count; i++)
	{
		edict_t *trigger = touch_cands[i].ent;

		if (ent->free || ent->serialnumber != serial)
			return; /* a touch removed the mover */
		if (trigger->free || trigger->serialnumber != touch_cands[i].serial)
			continue;
		if (trigger->v.solid != SOLID_TRIGGER || !trigger->area.prev)
			continue;
		if (!trigger_fires(ent, trigger))
			continue;
		if (sv.hostflags & SVF_PLAYERSONLY)
			continue;

		svgame.globals->time = (float)sv.time;
		svgame.dllFuncs.pfnTouch(trigger, ent);
	}
}

/* --- visibility and contents ---------------------------------------------------- */

static qboolean headnode_visible(mnode_t *node, const byte *visbits, int *lastleaf, int depth)
{
	while (node && node->contents != CONTENTS_SOLID)
	{
		if (node->contents < 0)
		{
			int leafnum = (int)((mleaf_t *)node - sv.worldmodel->leafs) - 1;

			if (leafnum < 0 || !(visbits[leafnum >> 3] & (1 << (leafnum & 7))))
				return false;
			if (lastleaf)
				*lastleaf = leafnum;
			return true;
		}
		if (depth >= MAX_HULL_DEPTH)
			return false;
		if (headnode_visible(node->children[0], visbits, lastleaf, depth + 1))
			return true;
		node = node->children[1];
		depth++;
	}
	return false;
}

qboolean SV_HeadnodeVisible(mnode_t *node, const byte *visbits, int *lastleaf)
{
	if (!visbits || !sv.worldmodel)
		return false;
	return headnode_visible(node, visbits, lastleaf, 0);
}

void SV_WaterLinks(const vec3_t origin, int *pCont, areanode_t *node)
{
	while (node)
	{
		for (link_t *l = node->water_edicts.next, *next; l != &node->water_edicts; l = next)
		{
			edict_t *touch = EDICT_FROM_AREA(l);
			next = l->next;

			if (touch->v.solid != SOLID_NOT)
				continue;
			if (touch->v.groupinfo && !groups_pass(touch->v.groupinfo, svs.groupmask))
				continue;

			model_t *mod = Mod_Handle(touch->v.modelindex);
			if (!mod || mod->type != mod_brush)
				continue;
			if (!BoundsIntersect(origin, origin, touch->v.absmin, touch->v.absmax))
				continue;

			vec3_t offset, local;
			hull_t *hull = SV_HullForBsp(touch, vec3_origin, vec3_origin, offset);
			if (!hull)
				continue;
			point_in_frame(touch, mod, origin, offset, local);

			if (PM_HullPointContents(hull, hull->firstclipnode, local) != CONTENTS_EMPTY)
			{
				if (RankForContents(touch->v.skin) > RankForContents(*pCont))
					*pCont = touch->v.skin;
			}
		}

		if (node->axis == -1)
			break;
		if (origin[node->axis] > node->dist)
			node = node->children[0];
		else if (origin[node->axis] < node->dist)
			node = node->children[1];
		else
			break; /* on the split: only this node's own lists hold it */
	}
}

/*
 * The world's point contents by the leaf boxes seen last: every point of a
 * leaf box goes down the world's point hull the way the point that found it
 * did, so its answer holds for all of them. A table slot per 64-unit cell
 * keeps the last box found there. The hull is never changed while a level
 * runs; a level start, another hull or another map file empties the table.
 */
#define LEAFBOX_SLOTS 4096
#define LEAFBOX_CELL  (1.0f / 64.0f)

typedef struct leafbox_s
{
	float lo[3], hi[3]; /* lo <= p < hi */
	int contents;
	unsigned stamp; /* the slot is empty unless it equals leafbox_stamp */
} leafbox_t;

static leafbox_t leafboxes[LEAFBOX_SLOTS];
static unsigned leafbox_stamp = 1;
static const hull_t *leafbox_hull; /* what the boxes were found in */
static const void *leafbox_nodes, *leafbox_planes;
static int leafbox_first, leafbox_last;
static dword leafbox_checksum; /* of the map file the level loaded */

static void leafboxes_clear(void)
{
	leafbox_stamp++;
	if (!leafbox_stamp)
	{
		memset(leafboxes, 0, sizeof(leafboxes)); /* the stamps came round: start again */
		leafbox_stamp = 1;
	}
	leafbox_hull = NULL;
}

static int world_point_contents(hull_t *hull, const vec3_t p)
{
	/* far, infinite and NaN points have no cell and take the descent */
	if (!(fabsf(p[0]) < 1e6f && fabsf(p[1]) < 1e6f && fabsf(p[2]) < 1e6f))
		return PM_HullPointContents(hull, 0, p);

	if (hull != leafbox_hull || hull->clipnodes != leafbox_nodes || hull->planes != leafbox_planes ||
		hull->firstclipnode != leafbox_first || hull->lastclipnode != leafbox_last || sv.checksum != leafbox_checksum)
	{
		leafboxes_clear();
		leafbox_hull = hull;
		leafbox_nodes = hull->clipnodes;
		leafbox_planes = hull->planes;
		leafbox_first = hull->firstclipnode;
		leafbox_last = hull->lastclipnode;
		leafbox_checksum = sv.checksum;
	}

	const unsigned cx = (unsigned)(int)floorf(p[0] * LEAFBOX_CELL), cy = (unsigned)(int)floorf(p[1] * LEAFBOX_CELL),
				   cz = (unsigned)(int)floorf(p[2] * LEAFBOX_CELL);
	leafbox_t *box = &leafboxes[(cx * 73856093u ^ cy * 19349663u ^ cz * 83492791u) & (LEAFBOX_SLOTS - 1)];

	if (box->stamp == leafbox_stamp && box->lo[0] <= p[0] && p[0] < box->hi[0] && box->lo[1] <= p[1] && p[1] < box->hi[1] &&
		box->lo[2] <= p[2] && p[2] < box->hi[2])
		return box->contents;

	qboolean axial;
	vec3_t lo, hi;
	const int contents = PM_HullPointContentsBox(hull, 0, p, lo, hi, &axial);
	if (axial)
	{
		VectorCopy(lo, box->lo);
		VectorCopy(hi, box->hi);
		box->contents = contents;
		box->stamp = leafbox_stamp;
	}
	return contents;
}

int SV_TruePointContents(const vec3_t p)
{
	if (!p || !sv.worldmodel)
		return 0;

	int cont = world_point_contents(&sv.worldmodel->hulls[0], p);
	if (sv_numareanodes)
		SV_WaterLinks(p, &cont, sv_areanodes);
	return cont;
}

int SV_PointContents(const vec3_t p)
{
	int cont = SV_TruePointContents(p);

	if (cont <= -9 && cont >= -14) /* currents count as water */
		cont = CONTENTS_WATER;
	return cont;
}
