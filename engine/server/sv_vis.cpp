/*
 * sv_vis.cpp - what the game library asks about visibility: the fat visible
 * and audible sets around a view point, whether an entity lies in a set,
 * which client a monster may see and which entities an eye sees. The sets
 * are static buffers rebuilt on demand, one bit per world leaf (bit j for
 * leaf j + 1); a world whose sets would not fit is refused at level start.
 */
#include "sv_vis.h"
#include "server.h"
#include "sv_game.h"
#include "com_state.h"
#include "const.h"
#include "mathlib.h"
#include "model.h"
#include "orvo_limits.h"
#include "physint.h"
#include "system.h"

#include <string.h>

vec3_t viewPoint[MAX_SV_CLIENTS];

static byte fatpvs[MAX_VISROW];
static byte fatphs[MAX_VISROW];
static byte clientpvs[MAX_VISROW];
static byte *bitvector;
static int fatbytes;

/* the fat sets are rounded up to whole 32-bit words */
#define FATBYTES(numleafs) (((numleafs) + 31) >> 3)
#define ROWBYTES(numleafs) (((numleafs) + 7) >> 3)

qboolean SV_CheckVisLimits(const model_t *world)
{
	if (!world)
		return false;
	if (world->numleafs < 0 || FATBYTES(world->numleafs) > MAX_VISROW)
	{
		MsgDev(D_ERROR, "SV_CheckVisLimits: %s has %i visible leaves, more than %i\n", world->name, world->numleafs,
			(MAX_VISROW << 3) - 24);
		return false;
	}
	return true;
}

static qboolean LeafBit(const byte *set, int leafnum)
{
	return leafnum >= 0 && (set[leafnum >> 3] & (1 << (leafnum & 7)));
}

/* the world with its sets in bounds; NULL when there is nothing to look at */
static model_t *VisWorld(void)
{
	model_t *world = sv.worldmodel;
	if (!world || !world->nodes || !world->leafs || !SV_CheckVisLimits(world))
		return NULL;
	return world;
}

void SV_AddToFatPVS(const vec3_t origin, int type, mnode_t *node)
{
	model_t *world = VisWorld();
	if (!world || !bitvector)
		return;

	/* rows are only valid up to their own length: the rounding bytes stay clear */
	const int rowbytes = ROWBYTES(world->numleafs);
	for (int depth = 0; node && depth < MAX_BSP_DEPTH; depth++)
	{
		if (node->contents < 0)
		{
			if (node->contents == CONTENTS_SOLID)
				return;
			mleaf_t *leaf = (mleaf_t *)node;
			const byte *row = type ? Mod_LeafPHS(leaf, world) : Mod_LeafPVS(leaf, world);
			if (!row)
				return;
			for (int i = 0; i < rowbytes; i++)
				bitvector[i] |= row[i];
			return;
		}

		const mplane_t *plane = node->plane;
		float d = (plane->type < 3 ? origin[plane->type] : DotProduct(origin, plane->normal)) - plane->dist;
		if (d > 8.0f)
			node = node->children[0];
		else if (d < -8.0f)
			node = node->children[1];
		else
		{
			/* near the plane both sides count; the front first */
			SV_AddToFatPVS(origin, type, node->children[0]);
			node = node->children[1];
		}
	}
}

static byte *FatSet(const float *org, int type)
{
	model_t *world = VisWorld();
	if (!world || !world->visdata || !org || (sv_novis && sv_novis->value != 0.0f))
		return world || sv.worldmodel ? Mod_DecompressVis(NULL) : NULL;

	bitvector = type ? fatphs : fatpvs;
	fatbytes = FATBYTES(world->numleafs);

	/* the portal pass adds to the set the snapshot already has */
	if (sv.hostflags & SVF_CAMERA_PASS)
	{
		SV_AddToFatPVS(org, type, world->nodes);
		return bitvector;
	}

	vec3_t view;
	VectorCopy(org, view);
	const int slot = svs.currentPlayerNum;
	sv_client_t *cl = svs.currentPlayer;
	if (cl && cl->edict && (cl->edict->v.flags & ENTFLAG_DUCKING) && svgame.pmove)
	{
		vec3_t offset;
		VectorSubtract(svgame.pmove->player_mins[0], svgame.pmove->player_mins[1], offset);
		VectorSubtract(view, offset, view);
	}

	memset(bitvector, 0, fatbytes);
	SV_AddToFatPVS(view, type, world->nodes);
	if (type == 0 && slot >= 0 && slot < MAX_SV_CLIENTS)
		VectorCopy(view, viewPoint[slot]);
	return bitvector;
}

byte *pfnSetFatPVS(const float *org)
{
	return FatSet(org, 0);
}

byte *pfnSetFatPAS(const float *org)
{
	return FatSet(org, 1);
}

/* the first visible leaf under a node; its number (bit index) in *lastleaf */
static qboolean HeadnodeVisible(model_t *world, mnode_t *node, const byte *set, int *lastleaf, int depth)
{
	while (node && depth < MAX_BSP_DEPTH)
	{
		if (node->contents < 0)
		{
			if (node->contents == CONTENTS_SOLID)
				return false;
			int leafnum = (int)((mleaf_t *)node - world->leafs) - 1;
			if (!LeafBit(set, leafnum))
				return false;
			*lastleaf = leafnum;
			return true;
		}
		if (HeadnodeVisible(world, node->children[0], set, lastleaf, depth + 1))
			return true;
		node = node->children[1];
		depth++;
	}
	return false;
}

int pfnCheckVisibility(const edict_t *ent, byte *pset)
{
	if (!ent || ent->free)
	{
		MsgDev(D_WARN, "SV_CheckVisibility: invalid entity %s\n", SV_ClassName(ent));
		return 0;
	}
	if (!pset)
		return 1;

	/* a custom entity a client owns is seen where its owner is */
	if ((ent->v.flags & ENTFLAG_CUSTOM_ENTITY) && SV_IsValidEdict(ent->v.owner) &&
		(ent->v.owner->v.flags & ENTFLAG_CLIENT))
		ent = ent->v.owner;

	model_t *world = VisWorld();
	const int maxleaf = world ? world->numleafs : 0;

	if (ent->headnode < 0)
	{
		const int count = ent->num_leafs < MAX_ENT_LEAFS ? ent->num_leafs : MAX_ENT_LEAFS;
		for (int i = 0; i < count; i++)
			if (ent->leafnums[i] < maxleaf && LeafBit(pset, ent->leafnums[i]))
				return 1;
		return 0;
	}

	/* linked under a head node: leafnums caches leaves found visible before */
	int i;
	for (i = 0; i < MAX_ENT_LEAFS; i++)
	{
		if (ent->leafnums[i] == -1)
			break;
		if (ent->leafnums[i] < maxleaf && LeafBit(pset, ent->leafnums[i]))
			return 1;
	}

	if (!world || ent->headnode >= world->numnodes)
		return 0;
	int lastleaf = i == MAX_ENT_LEAFS ? ent->leafnums[MAX_ENT_LEAFS - 1] : -1;
	if (!HeadnodeVisible(world, world->nodes + ent->headnode, pset, &lastleaf, 0))
		return 0;

	/* the slot is the library's edict: the cache is ours to keep */
	edict_t *e = (edict_t *)ent;
	int slot = e->num_leafs >= 0 && e->num_leafs < MAX_ENT_LEAFS ? e->num_leafs : 0;
	e->leafnums[slot] = (short)lastleaf;
	e->num_leafs = (slot + 1) % MAX_ENT_LEAFS;
	return 2;
}

static void OrLeafRow(model_t *world, const vec3_t point, int rowbytes)
{
	const byte *row = Mod_LeafPVS(Mod_PointInLeaf(point, world->nodes), world);
	if (!row)
		return;
	for (int i = 0; i < rowbytes; i++)
		clientpvs[i] |= row[i];
}

int SV_CheckClientPVS(int check, qboolean merge)
{
	const int maxclients = svgame.globals ? svgame.globals->maxClients : 0;
	if (maxclients < 1 || !svgame.edicts || maxclients >= svgame.numEntities)
		return 0;
	if (check < 1)
		check = 1;
	if (check > maxclients)
		check = maxclients;

	int i = check == maxclients ? 1 : check + 1;
	edict_t *ent = NULL;
	for (;; i = i == maxclients ? 1 : i + 1)
	{
		ent = svgame.edicts + i;
		if (i == check)
			break; /* round the whole list: the old choice stands */
		if (!ent->free && ent->pvPrivateData && !(ent->v.flags & ENTFLAG_NOTARGET))
			break;
	}

	model_t *world = VisWorld();
	if (!world)
		return i;

	const int rowbytes = ROWBYTES(world->numleafs);
	vec3_t eye;
	memset(clientpvs, 0, rowbytes);
	VectorAdd(ent->v.origin, ent->v.view_ofs, eye);
	OrLeafRow(world, eye, rowbytes);

	sv_client_t *cl = merge ? SV_ClientFromEdict(ent, true) : NULL;
	if (cl)
	{
		const int cameras = cl->num_cameras < MAX_CAMERAS ? cl->num_cameras : MAX_CAMERAS;
		for (int c = 0; c < cameras; c++)
		{
			const edict_t *cam = cl->cameras[c];
			if (!SV_IsValidEdict(cam))
				continue;
			VectorAdd(cam->v.origin, cam->v.view_ofs, eye);
			OrLeafRow(world, eye, rowbytes);
		}
	}
	return i;
}

edict_t *pfnFindClientInPVS(edict_t *pEdict)
{
	if (!svgame.edicts)
		return NULL;
	if (!pEdict || pEdict->free || !SV_IsValidEdict(pEdict))
		return svgame.edicts;

	const double delta = sv.time - sv.lastchecktime;
	if (delta < 0.0 || delta >= 0.1)
	{
		sv.lastcheck = SV_CheckClientPVS(sv.lastcheck, (pEdict->v.flags & ENTFLAG_MONSTER) != 0);
		sv.lastchecktime = sv.time;
	}

	if (sv.lastcheck < 1 || sv.lastcheck >= svgame.numEntities)
		return svgame.edicts;
	edict_t *client = svgame.edicts + sv.lastcheck;
	if (!SV_ClientFromEdict(client, true))
		return svgame.edicts;

	vec3_t eye;
	model_t *mod = Mod_Handle(pEdict->v.modelindex);
	if ((com.features & FEATURE_TRACE_AABB_TRANSFORM) && mod && mod->type == mod_brush &&
		!(mod->flags & MODEL_HAS_ORIGIN))
	{
		VectorAverage(pEdict->v.mins, pEdict->v.maxs, eye);
		VectorAdd(pEdict->v.origin, eye, eye);
	}
	else
		VectorAdd(pEdict->v.origin, pEdict->v.view_ofs, eye);
	if (pEdict->v.effects & EFFECT_INVLIGHT)
		eye[2] -= 1.0f;

	model_t *world = VisWorld();
	if (!world)
		return svgame.edicts;
	const int leafnum = (int)(Mod_PointInLeaf(eye, world->nodes) - world->leafs) - 1;
	if (leafnum >= 0 && leafnum < world->numleafs && LeafBit(clientpvs, leafnum))
		return client;
	return svgame.edicts;
}

edict_t *pfnEntitiesInPVS(edict_t *pplayer)
{
	if (!pplayer || pplayer->free || !SV_IsValidEdict(pplayer))
		return NULL;

	edict_t *chain = svgame.edicts;
	model_t *world = VisWorld();
	if (!world)
		return chain;

	vec3_t eye;
	VectorAdd(pplayer->v.origin, pplayer->v.view_ofs, eye);
	/* the shared row stays valid: box tests make no rows */
	const byte *row = Mod_LeafPVS(Mod_PointInLeaf(eye, world->nodes), world);
	if (!row)
		return chain;

	for (int i = 1; i < svgame.numEntities; i++)
	{
		edict_t *ent = svgame.edicts + i;
		if (ent->free)
			continue;

		const edict_t *box = ent;
		if (ent->v.movetype == MOVETYPE_FOLLOW && SV_IsValidEdict(ent->v.aiment))
		{
			if (NUM_FOR_EDICT(ent->v.aiment) == 1)
			{
				ent->v.chain = chain;
				chain = ent;
				continue;
			}
			box = ent->v.aiment;
		}
		if (Mod_BoxVisible(box->v.absmin, box->v.absmax, row))
		{
			ent->v.chain = chain;
			chain = ent;
		}
	}
	return chain;
}

void pfnSetGroupMask(int mask, int op)
{
	svs.groupmask = mask;
	svs.groupop = op;
}
