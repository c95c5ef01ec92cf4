/*
 * sv_world.cpp - the area tree, least form: the tree over the world's box and
 * the lists the edicts are linked in. Later work on the area tree completes
 * it with the touched BSP leaves, trigger touches, point contents and the
 * box hull; until then an edict records no leaves and touches no trigger.
 */
#include "server.h"
#include "sv_game.h"
#include "crtlib.h"
#include "mathlib.h"
#include "model.h"
#include "world.h"

#include <string.h>

areanode_t sv_areanodes[AREA_NODES];
int sv_numareanodes;

static areanode_t *SV_CreateAreaNode(int depth, const vec3_t mins, const vec3_t maxs)
{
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
	for (int i = 0; i < MAX_LIGHTSTYLES; i++)
	{
		sv.lightstyles[i].value = 256.0f;
		sv.lightstyles[i].time = 0.0f;
	}

	memset(sv_areanodes, 0, sizeof(sv_areanodes));
	sv_numareanodes = 0;
	if (sv.worldmodel)
		SV_CreateAreaNode(0, sv.worldmodel->mins, sv.worldmodel->maxs);
	else
	{
		const vec3_t none = { 0.0f, 0.0f, 0.0f };
		SV_CreateAreaNode(0, none, none);
	}
}

void SV_UnlinkEdict(edict_t *ent)
{
	if (!ent || !ent->area.prev)
		return;
	RemoveLink(&ent->area);
	ent->area.prev = ent->area.next = NULL;
}

void SV_LinkEdict(edict_t *ent, qboolean touch_triggers)
{
	(void)touch_triggers; /* trigger touches come with the full area tree */

	SV_UnlinkEdict(ent);
	if (!ent || ent == svgame.edicts || ent->free)
		return;

	svgame.dllFuncs.pfnSetAbsBox(ent);

	ent->num_leafs = 0;
	ent->headnode = -1;

	if (ent->v.solid == 0 && ent->v.skin >= -1)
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
	if (ent->v.solid == 1)
		list = &node->trigger_edicts;
	else if (ent->v.solid == 0)
		list = &node->water_edicts;
	else
		list = &node->solid_edicts;
	InsertLinkBefore(&ent->area, list);
}
