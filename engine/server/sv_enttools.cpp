/*
 * sv_enttools.cpp - the entity tools: "ent_list", "ent_info", "ent_fire",
 * "ent_create" and "ent_getvars", the entity references they take and the
 * crosshair pick. A player may change any entity, but never into a state the
 * physics or the collision code treats as a level fault: such a change is
 * refused, and a created entity that ends up so is removed.
 */
#include "sv_enttools.h"
#include "server.h"
#include "sv_game.h"
#include "sv_geom.h"
#include "cmd.h"
#include "com_parse.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "infostring.h"
#include "mathlib.h"
#include "model.h"
#include "net_buffer.h"
#include "orvo_limits.h"
#include "protocol.h"
#include "system.h"

#include <math.h>
#include <string.h>

#define MOVETYPE_WALK_  3 /* player walking: the physics frame faults on any other entity */
#define CROSS_TRACE_LEN 1000.0f
#define CROSS_SLACK     30.0f /* an entity this far behind the first hit still counts as seen */
// Cosine of the widest angle off the view direction that still counts as aimed at, about 20
// degrees. The pick raises its own copy with each better candidate, so the last winner is the one
// nearest the view line.
#define CROSS_MIN_DOT   0.94f
#define PLACE_AHEAD     100.0f
#define PLACE_ABOVE     25.0f
#define MAX_TOOL_TEXT   256 /* key, value and generated names keep at most 255 characters */
#define MAX_SENT_NAME   255 /* longest name copied into the player's console variables */

// One row ties a command word to its handler. A handler gets just the client and reads its
// arguments through Cmd_Argv, so it must run while the tokenized command is still current.
typedef struct enttoolcmd_s
{
	const char *name;
	void (*func)(sv_client_t *cl);
} enttoolcmd_t;

// The lookup loop stops at the row with a NULL name, so a new command goes above that row.
static const enttoolcmd_t enttoolscmds[] = {
	{ "ent_list", SV_EntList_f },
	{ "ent_info", SV_EntInfo_f },
	{ "ent_fire", SV_EntFire_f },
	{ "ent_create", SV_EntCreate_f },
	{ "ent_getvars", SV_EntGetVars_f },
	{ NULL, NULL },
};

// Runs the tool named by the first word of the current command. Returns true once a tool has run,
// even if that tool refused its arguments, and false when the word is no entity tool, which leaves
// the command to the caller. The word is matched with its case.
qboolean SV_EntToolsExecute(sv_client_t *cl, const char *line)
{
	const char *word = Cmd_Argv(0);
	for (const enttoolcmd_t *t = enttoolscmds; t->name; t++)
	{
		if (Q_strcmp(word, t->name))
			continue;
		// Both records are written before the handler runs, so a command shows up in the log even
		// when its handler refuses or changes nothing.
		MsgDev(D_NOTE, "enttools->%s(): %s\n", t->name, line);
		Log_Printf("\"%s<%i><%s><>\" performed: %s\n", Info_ValueForKey(cl->userinfo, "name"), cl->userid, SV_GetClientIDString(cl), line);
		t->func(cl);
		return true;
	}
	return false;
}

/* --- entity references --------------------------------------------------------- */

static const char *EntString(string_t s)
{
	// Offset 0 means an unset string. Mapping it to "" lets callers match and print without
	// testing the field first.
	return s ? SV_GetString(s) : "";
}

/* all digits, at most 9 of them, so the value fits an int; false for anything else */
static qboolean ParseNumber(const char *text, size_t len, int *out)
{
	int value = 0;
	// Nine digits give at most 999999999, below the int limit of 2147483647, so the sum below
	// cannot overflow. An empty text is refused here too, and the digit test refuses a sign, so
	// results are not negative.
	if (len == 0 || len > 9)
		return false;
	for (size_t i = 0; i < len; i++)
	{
		if (text[i] < '0' || text[i] > '9')
			return false;
		value = value * 10 + (text[i] - '0');
	}
	*out = value;
	return true;
}

/* "!<index>_<serial>": the edict of that index while its serial still matches */
static edict_t *FindInstance(const char *ref)
{
	// For "!12_7" the separator is at offset 3, so the index is read from the 2 characters "12"
	// and the serial from "7". Both parts must be plain numbers, and trailing text after the
	// serial makes the reference fail.
	const char *sep = strchr(ref + 1, '_');
	int index, serial;
	if (!sep || !ParseNumber(ref + 1, (size_t)(sep - ref - 1), &index) || !ParseNumber(sep + 1, strlen(sep + 1), &serial))
		return NULL;
	if (index >= svgame.numEntities)
		return NULL;
	edict_t *ent = svgame.edicts + index;
	// The serial tells apart two entities that used the same slot at different times. A free slot
	// is not rejected here; SV_EntFindSingle does that for its result.
	return ent->serialnumber == serial ? ent : NULL;
}

static qboolean IsInstanceRef(const char *ref)
{
	// The digit after '!' is what separates an instance from other words. "!12_7" is an instance,
	// while "!door" is neither that nor a special word and is searched as a targetname pattern.
	return ref[0] == '!' && ref[1] >= '0' && ref[1] <= '9';
}

static edict_t *PlayerEntity(sv_client_t *cl)
{
	// Accepts a NULL client and gives NULL for a client without a valid edict, so callers need one
	// test for both cases.
	return cl && SV_IsValidEdict(cl->edict) ? cl->edict : NULL;
}

// Resolves a reference to one entity or NULL. The forms are tried in order: number, "!self",
// "!cross", instance, then targetname pattern. A number can reach the world (0) and the player
// slots, while a pattern starts behind the player slots and takes the lowest matching index.
edict_t *SV_EntFindSingle(sv_client_t *cl, const char *pattern)
{
	edict_t *ent = NULL;
	int index;

	if (!pattern || !svgame.edicts)
		return NULL;
	if (Q_isdigit(pattern))
	{
		if (!ParseNumber(pattern, strlen(pattern), &index) || index >= svgame.numEntities)
			return NULL;
		ent = svgame.edicts + index;
	}
	else if (!Q_stricmp(pattern, "!self"))
		ent = PlayerEntity(cl);
	else if (!Q_stricmp(pattern, "!cross"))
		ent = SV_GetCrossEnt(PlayerEntity(cl));
	else if (IsInstanceRef(pattern))
		ent = FindInstance(pattern);
	else
	{
		for (int i = svgame.globals->maxClients + 1; i < svgame.numEntities; i++)
		{
			edict_t *e = svgame.edicts + i;
			if (!e->free && Q_stricmpext(pattern, EntString(e->v.targetname)))
			{
				ent = e;
				break;
			}
		}
	}
	// The one place where free slots are dropped for the number and instance forms, which index
	// the edict array directly.
	return ent && !ent->free ? ent : NULL;
}

static float Distance(const vec3_t a, const vec3_t b)
{
	vec3_t d;
	VectorSubtract(a, b, d);
	return VectorLength(d);
}

// Finds the entity the player looks at in two stages. A trace along the view gives a first answer
// and a distance limit, then the other entities are scored by how closely their boxes lie to the
// view line. The best one that a second trace can reach replaces the first answer.
edict_t *SV_GetCrossEnt(edict_t *player)
{
	vec3_t forward, eye, end;

	if (!SV_IsValidEdict(player))
		return NULL;
	AngleVectors(player->v.v_angle, forward, NULL, NULL);
	VectorAdd(player->v.origin, player->v.view_ofs, eye);
	VectorMA(eye, CROSS_TRACE_LEN, forward, end);

	trace_t tr = SV_Move(eye, vec3_origin, vec3_origin, end, SVTRACE_NORMAL, player);
	// The entity hit by the view trace stays the answer unless the loop finds a better one. This
	// is also how a brush entity gets picked, since the loop passes over SOLID_BSP.
	edict_t *closest = tr.ent;
	// If the view trace stops 200 units away, entities whose centre is more than 230 units from
	// the eye are left out.
	const float maxLen = Distance(eye, tr.endpos) + CROSS_SLACK;
	float best = CROSS_MIN_DOT;

	for (int i = 1; i < svgame.numEntities; i++)
	{
		edict_t *ent = svgame.edicts + i;
		vec3_t centre, los, dir;

		if (ent->free || ent == player || ent->v.solid == SOLID_BSP || ent->v.movetype == MOVETYPE_FOLLOW || ent->v.movetype == MOVETYPE_PUSHSTEP)
			continue;
		VectorAdd(ent->v.absmin, ent->v.absmax, centre);
		VectorScale(centre, 0.5f, centre);
		VectorSubtract(centre, eye, los);
		// Taken before los is shortened below, because the distance tests here and after the
		// second trace measure to the centre of the box.
		const float dist = VectorLength(los);
		if (dist > maxLen)
			continue;

		/* to the nearest point of the box, so a large entity is not judged by its centre */
		for (int j = 0; j < 3; j++)
		{
			// Each axis moves toward zero by half the box size. With a size of 64, h is 32: an
			// offset of 100 becomes 68, and an offset of 20 becomes 0 because the eye is within
			// the box on that axis.
			const float h = ent->v.size[j] * 0.5f;
			if (los[j] > h)
				los[j] -= h;
			else if (los[j] < -h)
				los[j] += h;
			else
				los[j] = 0.0f;
		}
		// When the eye is inside the box on all three axes, los is the zero vector and has no
		// direction. Clearing dir first gives it a defined value for the dot product.
		VectorClear(dir);
		VectorNormalize2(los, dir);
		const float dot = DotProduct(dir, forward);
		// Tested before the second trace, so a trace is spent just on candidates that would beat
		// the current best.
		if (dot <= best)
			continue;

		// Checks the line to the centre for obstacles. With the centre 150 units away, a trace
		// that ends at 120 or farther accepts the entity, and one stopped by a wall at 80 rejects
		// it.
		trace_t seen = SV_Move(eye, vec3_origin, vec3_origin, centre, SVTRACE_NORMAL, player);
		if (dist <= Distance(eye, seen.endpos) + CROSS_SLACK)
		{
			closest = ent;
			best = dot;
		}
	}
	return closest;
}

/* --- guards against states that end the level ----------------------------------- */

/* the precache slot of a model name without adding one; 0 when it is not precached */
static int PrecachedModel(const char *name)
{
	char fixed[MAX_PRECACHE_NAME];

	// A leading '!' is not part of the name in the precache table, so it is skipped before the
	// comparison.
	if (name && name[0] == '!')
		name++;
	// The length test keeps the copy below from being cut, since a shortened name could match a
	// different model.
	if (!name || !name[0] || strlen(name) >= sizeof(fixed))
		return 0;
	// The slashes are changed in place, so this works on a copy and leaves the caller's argument
	// as typed.
	Q_strncpy(fixed, name, sizeof(fixed));
	COM_FixSlashes(fixed);
	// Slot 0 is left out so that 0 can mean "not found". The list is filled from the front, and
	// the first empty name ends the search.
	for (int i = 1; i < MAX_MODELS && sv.model_precache[i][0]; i++)
		if (!Q_stricmp(sv.model_precache[i], fixed))
			return i;
	return 0;
}

/* why the entity's state would fault in the physics frame or a trace, or NULL */
static const char *EntFault(const edict_t *ent, int solid, int movetype, int modelindex, int flags)
{
	if (ent == svgame.edicts && ((unsigned)flags & ENTFLAG_REMOVE))
		return "the world cannot be removed"; /* the physics frame would free it */
	if (solid == SOLID_BSP && Mod_GetType(modelindex) != mod_brush)
		return "a brush solid needs a brush model";
	if (solid == SOLID_BSP && movetype != MOVETYPE_PUSH && movetype != MOVETYPE_PUSHSTEP)
		return "a brush solid needs movetype 7 or 13";
	// Slot 0 is the world and slots 1 to maxClients are players. With maxClients 32, entity 32 may
	// have movetype 3 and entity 33 may not.
	const int index = NUM_FOR_EDICT(ent);
	if (movetype == MOVETYPE_WALK_ && (index == 0 || index > svgame.globals->maxClients))
		return "movetype 3 is for players only";
	return NULL;
}

static const char *EntCurrentFault(const edict_t *ent)
{
	return EntFault(ent, ent->v.solid, ent->v.movetype, ent->v.modelindex, ent->v.flags);
}

/* the area lists hold an edict by its solid type: one left in the wrong list
   (a trigger in the clipping list) faults the next trace */
static void EntRelinkIfSolidChanged(edict_t *ent, int solid)
{
	// A non-null area.prev means the edict is in an area list now. An unlinked edict is left
	// unlinked, as there is no wrong list to take it out of.
	if (ent->v.solid != solid && ent->area.prev)
		SV_LinkEdict(ent, false);
}

static void Refuse(sv_client_t *cl, const edict_t *ent, const char *why)
{
	SV_ClientPrintf(cl, PRINT_LOW, "Refused for entity %i: %s!\n", NUM_FOR_EDICT(ent), why);
}

/* the fields a library key may change and the guard puts back */
typedef struct entguard_s
{
	// The flags are not kept here; EntFireSet saves and restores them itself.
	int solid, movetype, modelindex;
	string_t model;
	vec3_t mins, maxs, size;
} entguard_t;

// Must run before the library sees the entity, because GuardRestore can bring back just what was
// copied here.
static void GuardSave(const edict_t *ent, entguard_t *g)
{
	g->solid = ent->v.solid;
	g->movetype = ent->v.movetype;
	g->modelindex = ent->v.modelindex;
	g->model = ent->v.model;
	VectorCopy(ent->v.mins, g->mins);
	VectorCopy(ent->v.maxs, g->maxs);
	VectorCopy(ent->v.size, g->size);
}

static void GuardRestore(edict_t *ent, const entguard_t *g)
{
	ent->v.solid = g->solid;
	ent->v.movetype = g->movetype;
	ent->v.modelindex = g->modelindex;
	ent->v.model = g->model;
	VectorCopy(g->mins, ent->v.mins);
	VectorCopy(g->maxs, ent->v.maxs);
	VectorCopy(g->size, ent->v.size);
	// Linking comes last, since the list is chosen by the solid type that was just put back. The
	// library may have linked the entity under the refused values.
	SV_LinkEdict(ent, false);
}

/* a "model" key names a model the library will set: an unprecached one is refused */
static qboolean KeyAllowed(sv_client_t *cl, const char *key, const char *value)
{
	// Q_stricmp gives 0 for equal text, so any key other than "model" passes at once, and a
	// "model" key passes when its value has a precache slot.
	if (Q_stricmp(key, "model") || PrecachedModel(value))
		return true;
	SV_ClientPrintf(cl, PRINT_LOW, "Model %s is not precached!\n", value);
	return false;
}

/* hands one pair to the library; true when it took the value */
static qboolean EntKeyValue(edict_t *ent, const char *key, const char *value)
{
	// The library gets its own writable copies, cut to 255 characters, and not the command's
	// argument strings. The copies end with this call.
	char k[MAX_TOOL_TEXT], v[MAX_TOOL_TEXT];
	KeyValueData pkvd;

	Q_strncpy(k, key, sizeof(k));
	Q_strncpy(v, value, sizeof(v));
	pkvd.szClassName = SV_ClassName(ent);
	pkvd.szKeyName = k;
	pkvd.szValue = v;
	// Cleared first, so a nonzero value after the call can come just from the library.
	pkvd.fHandled = 0;
	svgame.dllFuncs.pfnKeyValue(ent, &pkvd);
	return pkvd.fHandled != 0;
}

/* --- the player's console --------------------------------------------------------- */

/* text that can stand between quotes of a console line: nothing that ends the
   quote or the line, expands, escapes or is a control byte */
static qboolean ConsoleSafe(const char *text)
{
	if (strlen(text) > MAX_SENT_NAME)
		return false;
	// Read as unsigned char so that bytes from 0x80 up compare as large values and pass. As signed
	// char they would be negative and fail the test against ' '. A name such as a;b is rejected at
	// its second character.
	for (const unsigned char *c = (const unsigned char *)text; *c; c++)
		if (*c < ' ' || *c == 0x7F || *c == '"' || *c == ';' || *c == '$' || *c == '\\')
			return false;
	return true;
}

static void StuffText(sv_client_t *cl, const char *text)
{
	// Appends to the client's message buffer, so several calls reach the player's console in the
	// order they were made.
	BF_WriteByte(&cl->netchan.message, svc_stufftext);
	BF_WriteString(&cl->netchan.message, text);
}

/* a name another player may have given: sent only when the console takes it as one word */
static const char *SafeName(sv_client_t *cl, const edict_t *ent, const char *what, const char *text)
{
	if (ConsoleSafe(text))
		return text;
	// The refused name is replaced by an empty one instead of skipping the line, so the player's
	// variable does not keep the value of an earlier entity.
	SV_ClientPrintf(cl, PRINT_LOW, "Entity %i: its %s cannot go to the console, sent empty\n", NUM_FOR_EDICT(ent), what);
	return "";
}

// Describes one entity to the player's console by setting five variables and then running
// ent_getvars_cb. SV_EntCreate_f uses it for entities it named itself, and SV_EntGetVars_f on
// request.
void SV_EntSendVars(sv_client_t *cl, edict_t *ent)
{
	// The longest name line has 20 characters before the name, up to 255 of name, then a quote, a
	// newline and the terminator. That is 278 bytes and fits in the 319.
	char line[MAX_SENT_NAME + 64];

	if (!cl || !ent)
		return;
	const int index = NUM_FOR_EDICT(ent);
	Q_snprintf(line, sizeof(line), "set ent_last_name \"%s\"\n", SafeName(cl, ent, "name", EntString(ent->v.targetname)));
	StuffText(cl, line);
	Q_snprintf(line, sizeof(line), "set ent_last_num %i\n", index);
	StuffText(cl, line);
	// Written in the form FindInstance reads, so the player can pass the variable back as a
	// reference that stops matching once the slot has another serial.
	Q_snprintf(line, sizeof(line), "set ent_last_inst !%i_%i\n", index, ent->serialnumber);
	StuffText(cl, line);
	Q_snprintf(line, sizeof(line), "set ent_last_origin \"%f %f %f\"\n", ent->v.origin[0], ent->v.origin[1], ent->v.origin[2]);
	StuffText(cl, line);
	Q_snprintf(line, sizeof(line), "set ent_last_class \"%s\"\n", SafeName(cl, ent, "class", EntString(ent->v.classname)));
	StuffText(cl, line);
	// Sent last, so the variables are already set when the player's console reaches the callback.
	StuffText(cl, "ent_getvars_cb\n");
}

/* --- listing and showing fields -------------------------------------------------------- */

static void BoxCentre(const edict_t *ent, vec3_t out)
{
	// The midpoint of the world-space box: an absmin of 100 and an absmax of 164 give 132 on that
	// axis. It can differ from the origin, as brush entities often have an origin of 0 0 0.
	VectorAdd(ent->v.absmin, ent->v.absmax, out);
	VectorScale(out, 0.5f, out);
}

// Lists the entities in use, the world and players included. Without a pattern each one is shown;
// with one, a match on either classname or targetname is enough.
void SV_EntList_f(sv_client_t *cl)
{
	const char *pattern = Cmd_Argc() > 1 ? Cmd_Argv(1) : NULL;

	for (int i = 0; i < svgame.numEntities; i++)
	{
		const edict_t *ent = svgame.edicts + i;
		vec3_t centre;

		if (ent->free)
			continue;
		if (pattern && !Q_stricmpext(pattern, EntString(ent->v.classname)) && !Q_stricmpext(pattern, EntString(ent->v.targetname)))
			continue;
		BoxCentre(ent, centre);
		SV_ClientPrintf(cl, PRINT_LOW, "%5i origin: %.f %.f %.f", i, ent->v.origin[0], ent->v.origin[1], ent->v.origin[2]);
		SV_ClientPrintf(cl, PRINT_LOW, "%5i borigin: %.f %.f %.f", i, centre[0], centre[1], centre[2]);
		if (ent->v.classname)
			SV_ClientPrintf(cl, PRINT_LOW, ", class: %s", EntString(ent->v.classname));
		if (ent->v.globalname)
			SV_ClientPrintf(cl, PRINT_LOW, ", global: %s", EntString(ent->v.globalname));
		if (ent->v.targetname)
			SV_ClientPrintf(cl, PRINT_LOW, ", name: %s", EntString(ent->v.targetname));
		if (ent->v.target)
			SV_ClientPrintf(cl, PRINT_LOW, ", target: %s", EntString(ent->v.target));
		if (ent->v.model)
			SV_ClientPrintf(cl, PRINT_LOW, ", model: %s", EntString(ent->v.model));
		// The prints above carry no newline, so the optional fields stay on the entity's line and
		// this ends it.
		SV_ClientPrintf(cl, PRINT_LOW, "\n");
	}
}

void SV_EntInfo_f(sv_client_t *cl)
{
	vec3_t centre;

	if (Cmd_Argc() != 2)
	{
		SV_ClientPrintf(cl, PRINT_LOW, "Use ent_info <index|name|inst>\n");
		return;
	}
	const edict_t *ent = SV_EntFindSingle(cl, Cmd_Argv(1));
	// A reference that finds nothing ends the command without a message.
	if (!ent)
		return;

	const entvars_t *v = &ent->v;
	BoxCentre(ent, centre);
	SV_ClientPrintf(cl, PRINT_LOW, "origin: %.f %.f %.f\n", v->origin[0], v->origin[1], v->origin[2]);
	SV_ClientPrintf(cl, PRINT_LOW, "angles: %.f %.f %.f\n", v->angles[0], v->angles[1], v->angles[2]);
	SV_ClientPrintf(cl, PRINT_LOW, "borigin: %.f %.f %.f\n", centre[0], centre[1], centre[2]);
	if (v->classname)
		SV_ClientPrintf(cl, PRINT_LOW, "class: %s\n", EntString(v->classname));
	if (v->globalname)
		SV_ClientPrintf(cl, PRINT_LOW, "global: %s\n", EntString(v->globalname));
	if (v->targetname)
		SV_ClientPrintf(cl, PRINT_LOW, "name: %s\n", EntString(v->targetname));
	if (v->target)
		SV_ClientPrintf(cl, PRINT_LOW, "target: %s\n", EntString(v->target));
	if (v->model)
		SV_ClientPrintf(cl, PRINT_LOW, "model: %s\n", EntString(v->model));
	SV_ClientPrintf(cl, PRINT_LOW, "health: %.f\n", v->health);
	// Fields at their usual value are left out: gravity at 1, and further down maxspeed and solid
	// at 0.
	if (v->gravity != 1.0f)
		SV_ClientPrintf(cl, PRINT_LOW, "gravity: %.2f\n", v->gravity);
	SV_ClientPrintf(cl, PRINT_LOW, "movetype: %d\n", v->movetype);
	SV_ClientPrintf(cl, PRINT_LOW, "rendermode: %d\n", v->rendermode);
	SV_ClientPrintf(cl, PRINT_LOW, "renderfx: %d\n", v->renderfx);
	SV_ClientPrintf(cl, PRINT_LOW, "renderamt: %f\n", v->renderamt);
	SV_ClientPrintf(cl, PRINT_LOW, "rendercolor: %f %f %f\n", v->rendercolor[0], v->rendercolor[1], v->rendercolor[2]);
	SV_ClientPrintf(cl, PRINT_LOW, "velocity: x: %.4f y: %.4f z: %.4f\n", v->velocity[0], v->velocity[1], v->velocity[2]);
	if (v->maxspeed != 0.0f)
		SV_ClientPrintf(cl, PRINT_LOW, "maxspeed: %f\n", v->maxspeed);
	if (v->solid != 0)
		SV_ClientPrintf(cl, PRINT_LOW, "solid: %d\n", v->solid);
	SV_ClientPrintf(cl, PRINT_LOW, "flags: 0x%x\n", (unsigned)v->flags);
	SV_ClientPrintf(cl, PRINT_LOW, "spawnflags: 0x%x\n", (unsigned)v->spawnflags);
}

void SV_EntGetVars_f(sv_client_t *cl)
{
	if (Cmd_Argc() != 2)
	{
		SV_ClientPrintf(cl, PRINT_LOW, "Use ent_getvars <index|name|inst>\n");
		return;
	}
	edict_t *ent = SV_EntFindSingle(cl, Cmd_Argv(1));
	if (ent)
		SV_EntSendVars(cl, ent);
}

/* --- placing ---------------------------------------------------------------------- */

/* 100 units ahead of the player along its yaw and 25 above its origin */
static void PlaceAhead(edict_t *ent, const edict_t *player)
{
	// Just the yaw is used, so looking up or down does not change the distance. At yaw 90 the
	// cosine is 0 and the sine 1, which moves the entity 100 units along y. The caller has to link
	// the entity afterwards.
	const float yaw = DEG2RAD(player->v.angles[1]);
	ent->v.origin[0] = player->v.origin[0] + PLACE_AHEAD * cosf(yaw);
	ent->v.origin[1] = player->v.origin[1] + PLACE_AHEAD * sinf(yaw);
	ent->v.origin[2] = player->v.origin[2] + PLACE_ABOVE;
}

/* --- "ent_fire" -------------------------------------------------------------------- */

static const char enttools_help[] = "Available commands:\n"
									"Set fields:\n"
									"        (Only set entity field, does not call any functions)\n"
									"    health\n"
									"    gravity\n"
									"    movetype\n"
									"    solid\n"
									"    rendermode\n"
									"    rendercolor (vector)\n"
									"    renderfx\n"
									"    renderamt\n"
									"    hullmin (vector)\n"
									"    hullmax (vector)\n"
									"Actions\n"
									"    rename: set entity targetname\n"
									"    settarget: set entity target (only targetnames)\n"
									"    setmodel: set entity model\n"
									"    set: set <key> <value> by server library\n"
									"        See game FGD to get list.\n"
									"        command takes two arguments\n"
									"    touch: touch entity by current player.\n"
									"    use: use entity by current player.\n"
									"    movehere: place entity in player fov.\n"
									"    drop2floor: place entity to nearest floor surface\n"
									"    moveup: move entity to 25 units up\n"
									"Flags:\n"
									"        (Set/clear specified flag bit, arg is bit number)\n"
									"    setflag\n"
									"    clearflag\n"
									"    setspawnflag\n"
									"    clearspawnflag\n";

/* the bit of argument 3; the number is taken & 31 so no shift is negative or too wide */
static int FlagBit(void)
{
	// Argument 35 gives 35 & 31 = 3, so the bit is 0x8. Argument -1 gives 31, the top bit, which
	// is why the shift is done on an unsigned value.
	return (int)(1u << ((unsigned)Q_atoi(Cmd_Argv(3)) & 31u));
}

/* "touch" and "use": the other entity named by argument 3, else the player */
static edict_t *OtherEntity(sv_client_t *cl, edict_t *player)
{
	if (Cmd_Argc() == 4)
	{
		edict_t *other = SV_EntFindSingle(cl, Cmd_Argv(3));
		// An entity without private data has no library object behind it, so it is not handed to
		// the library as the other party and the player is used instead.
		if (other && other->pvPrivateData)
			return other;
	}
	return player;
}

/* "becomeowner" and the like: the entity named by argument 3 (maybe none), else the player */
static edict_t *LinkTarget(sv_client_t *cl, edict_t *player)
{
	// Unlike OtherEntity, a reference that finds nothing gives NULL here, which clears the link
	// field it is assigned to.
	return Cmd_Argc() == 4 ? SV_EntFindSingle(cl, Cmd_Argv(3)) : player;
}

static qboolean ReadVector(vec3_t out)
{
	// Six arguments are "ent_fire", the reference, the command word and three numbers. With any
	// other count the output is left unset, so the caller must not use it.
	if (Cmd_Argc() != 6)
		return false;
	for (int i = 0; i < 3; i++)
		out[i] = Q_atof(Cmd_Argv(3 + i));
	return true;
}

static void EntFireSolid(sv_client_t *cl, edict_t *ent)
{
	const int solid = Q_atoi(Cmd_Argv(3));
	// The new solid type is tested together with the fields the entity has now. The order of two
	// changes therefore matters: a brush model entity needs movetype 7 or 13 before it can become
	// a brush solid.
	const char *why = EntFault(ent, solid, ent->v.movetype, ent->v.modelindex, ent->v.flags);
	if (why)
	{
		Refuse(cl, ent, why);
		return;
	}
	// The old type is kept because the relink test compares it with the field after the write.
	const int was = ent->v.solid;
	ent->v.solid = solid;
	EntRelinkIfSolidChanged(ent, was);
}

static void EntFireMovetype(sv_client_t *cl, edict_t *ent)
{
	const int movetype = Q_atoi(Cmd_Argv(3));
	const char *why = EntFault(ent, ent->v.solid, movetype, ent->v.modelindex, ent->v.flags);
	if (why)
		Refuse(cl, ent, why);
	else
		ent->v.movetype = movetype;
}

static void EntFireSetModel(sv_client_t *cl, edict_t *ent)
{
	const char *name = Cmd_Argv(3);
	const int index = PrecachedModel(name);
	if (!index)
	{
		SV_ClientPrintf(cl, PRINT_LOW, "Model %s is not precached!\n", name);
		return;
	}
	if (ent == svgame.edicts)
	{
		Refuse(cl, ent, "the world keeps its model");
		return;
	}
	// Tested with the new model's index before SV_SetModel runs: a brush solid may change to
	// another brush model but not to a model of a different type.
	const char *why = EntFault(ent, ent->v.solid, ent->v.movetype, index, ent->v.flags);
	if (why)
		Refuse(cl, ent, why);
	else
		SV_SetModel(ent, name);
}

// Lets the library set any key and checks the outcome afterwards, because which fields a key
// changes is up to the library. The state is saved first and put back if the key brought a fault.
static void EntFireSet(sv_client_t *cl, edict_t *ent)
{
	entguard_t guard;
	const char *key = Cmd_Argv(3), *value = Cmd_Argv(4);

	if (!svgame.dllFuncs.pfnKeyValue || !KeyAllowed(cl, key, value))
		return;
	GuardSave(ent, &guard);
	const int flags = ent->v.flags;
	// Records whether the entity was free of faults before the key. One that already had a fault
	// is not rolled back, so a key that repairs it in part can stay.
	const qboolean was_sound = !EntCurrentFault(ent);
	const qboolean handled = EntKeyValue(ent, key, value);
	// The library may remove the entity while handling the key. Its fields must not be checked,
	// restored or linked after that.
	if (ent->free)
		return;
	const char *why = EntCurrentFault(ent);
	if (why && was_sound)
	{
		Refuse(cl, ent, why);
		ent->v.flags = flags;
		GuardRestore(ent, &guard);
		return;
	}
	EntRelinkIfSolidChanged(ent, guard.solid);
	if (handled)
		SV_ClientPrintf(cl, PRINT_LOW, "value set successfully!\n");
}

/* one command word on one entity; false ends the whole "ent_fire" */
static qboolean EntFireCommand(sv_client_t *cl, edict_t *ent, edict_t *player)
{
	// Arguments are counted from the start of the line: 1 is the reference, 2 the command word,
	// and values begin at 3. False is returned for errors that would repeat on each further match,
	// such as a wrong argument count or an unknown word.
	const char *cmd = Cmd_Argv(2);
	vec3_t v;

	if (!Q_stricmp(cmd, "health"))
		ent->v.health = (float)Q_atoi(Cmd_Argv(3));
	else if (!Q_stricmp(cmd, "gravity"))
		ent->v.gravity = Q_atof(Cmd_Argv(3));
	else if (!Q_stricmp(cmd, "movetype"))
		EntFireMovetype(cl, ent);
	else if (!Q_stricmp(cmd, "solid"))
		EntFireSolid(cl, ent);
	else if (!Q_stricmp(cmd, "rename"))
		ent->v.targetname = SV_AllocString(Cmd_Argv(3));
	else if (!Q_stricmp(cmd, "settarget"))
		ent->v.target = SV_AllocString(Cmd_Argv(3));
	else if (!Q_stricmp(cmd, "setmodel"))
		EntFireSetModel(cl, ent);
	else if (!Q_stricmp(cmd, "set"))
	{
		// Exactly "ent_fire <ref> set <key> <value>", so a value with spaces has to be quoted to
		// count as one argument.
		if (Cmd_Argc() != 5)
			return false;
		EntFireSet(cl, ent);
	}
	else if (!Q_stricmp(cmd, "touch"))
		svgame.dllFuncs.pfnTouch(ent, OtherEntity(cl, player));
	else if (!Q_stricmp(cmd, "use"))
		svgame.dllFuncs.pfnUse(ent, OtherEntity(cl, player));
	else if (!Q_stricmp(cmd, "movehere"))
	{
		PlaceAhead(ent, player);
		SV_LinkEdict(ent, true);
	}
	else if (!Q_stricmp(cmd, "drop2floor"))
		pfnDropToFloor(ent);
	else if (!Q_stricmp(cmd, "moveup"))
	{
		// Without a value the entity rises 25 units. A second value also moves it along the
		// player's yaw: "moveup 10 50" at yaw 0 adds 10 to z and 50 to x.
		ent->v.origin[2] += Cmd_Argc() > 3 ? Q_atof(Cmd_Argv(3)) : PLACE_ABOVE;
		if (Cmd_Argc() > 4)
		{
			const float yaw = DEG2RAD(player->v.angles[1]), dist = Q_atof(Cmd_Argv(4));
			ent->v.origin[0] += dist * cosf(yaw);
			ent->v.origin[1] += dist * sinf(yaw);
		}
	}
	else if (!Q_stricmp(cmd, "becomeowner"))
		ent->v.owner = LinkTarget(cl, player);
	else if (!Q_stricmp(cmd, "becomeenemy"))
		ent->v.enemy = LinkTarget(cl, player);
	else if (!Q_stricmp(cmd, "becomeaiment"))
		ent->v.aiment = LinkTarget(cl, player);
	else if (!Q_stricmp(cmd, "hullmin") || !Q_stricmp(cmd, "hullmax") || !Q_stricmp(cmd, "rendercolor"))
	{
		if (!ReadVector(v))
			return false;
		// The three vector commands share the argument check and differ just in the field they
		// write.
		float *field = !Q_stricmp(cmd, "hullmin") ? ent->v.mins : !Q_stricmp(cmd, "hullmax") ? ent->v.maxs
																							 : ent->v.rendercolor;
		VectorCopy(v, field);
	}
	else if (!Q_stricmp(cmd, "renderamt"))
		ent->v.renderamt = Q_atof(Cmd_Argv(3));
	else if (!Q_stricmp(cmd, "renderfx"))
		ent->v.renderfx = Q_atoi(Cmd_Argv(3));
	else if (!Q_stricmp(cmd, "rendermode"))
		ent->v.rendermode = Q_atoi(Cmd_Argv(3));
	else if (!Q_stricmp(cmd, "angles"))
	{
		for (int i = 0; i < 3; i++)
			ent->v.angles[i] = Q_atof(Cmd_Argv(3 + i));
	}
	else if (!Q_stricmp(cmd, "setflag") || !Q_stricmp(cmd, "clearflag"))
	{
		const unsigned bit = (unsigned)FlagBit(), flags = (unsigned)ent->v.flags;
		const int now = (int)(!Q_stricmp(cmd, "setflag") ? flags | bit : flags & ~bit);
		// Of the checks in EntFault, the flags matter to just one: the remove flag on the world.
		// The new flags are tested before they are stored.
		const char *why = EntFault(ent, ent->v.solid, ent->v.movetype, ent->v.modelindex, now);
		// If the entity already has a fault, the change goes through, since otherwise a fault in
		// some other field would block each flag change on it.
		if (why && !EntCurrentFault(ent))
			Refuse(cl, ent, why);
		else
		{
			ent->v.flags = now;
			SV_ClientPrintf(cl, PRINT_LOW, "flags set to 0x%x\n", (unsigned)ent->v.flags);
		}
	}
	else if (!Q_stricmp(cmd, "setspawnflag") || !Q_stricmp(cmd, "clearspawnflag"))
	{
		const unsigned bit = (unsigned)FlagBit(), flags = (unsigned)ent->v.spawnflags;
		// Spawnflags play no part in EntFault, so they are written without a check.
		ent->v.spawnflags = (int)(!Q_stricmp(cmd, "setspawnflag") ? flags | bit : flags & ~bit);
		SV_ClientPrintf(cl, PRINT_LOW, "spawnflags set to 0x%x\n", (unsigned)ent->v.spawnflags);
	}
	else if (!Q_stricmp(cmd, "help"))
	{
		// Returning false afterwards keeps a pattern with many matches from printing the help once
		// per entity.
		SV_ClientPrintf(cl, PRINT_LOW, "%s", enttools_help);
		return false;
	}
	else
	{
		SV_ClientPrintf(cl, PRINT_LOW, "Unknown command %s!\nUse \"ent_fire 0 help\" to list commands.\n", cmd);
		return false;
	}
	return true;
}

// Applies one command to a single entity or to each match of a pattern. Both cases share the loop
// below: a single reference sets the start index and leaves after one pass, a pattern walks on to
// the end or the limit.
void SV_EntFire_f(sv_client_t *cl)
{
	edict_t *player = PlayerEntity(cl);
	qboolean single = true;
	int first;

	if (Cmd_Argc() < 3)
	{
		SV_ClientPrintf(cl, PRINT_LOW, "Use ent_fire <index||pattern> <command> [<values>]\nUse ent_fire 0 help to get command list\n");
		return;
	}
	if (!player)
		return; /* the actions place and credit things relative to the player */

	const char *ref = Cmd_Argv(1);
	if (Q_isdigit(ref))
	{
		// Just the range is checked here; a free slot is caught in the loop, where a single
		// reference ends the command.
		if (!ParseNumber(ref, strlen(ref), &first) || first >= svgame.numEntities)
			return;
	}
	else if (!Q_stricmp(ref, "!self") || !Q_stricmp(ref, "!cross") || IsInstanceRef(ref))
	{
		edict_t *ent = SV_EntFindSingle(cl, ref);
		if (!ent)
			return;
		first = NUM_FOR_EDICT(ent);
	}
	else
	{
		single = false;
		// Patterns start behind the player slots, so with maxClients 32 the search begins at 33.
		// The world and the players can be reached by number or as a single reference, not by a
		// pattern.
		first = svgame.globals->maxClients + 1;
	}

	const int maxfire = sv_enttools_maxfire->integer;
	// A limit below 1 turns the command off, for single references as well.
	if (maxfire < 1)
		return;

	int count = 0;
	// The entity count is read again on each pass, because a command can run library code that
	// adds entities.
	for (int i = first; i < svgame.numEntities; i++)
	{
		edict_t *ent = svgame.edicts + i;
		if (ent->free)
		{
			if (single)
				return;
			continue;
		}
		if (!single && !Q_stricmpext(ref, EntString(ent->v.targetname)) && !Q_stricmpext(ref, EntString(ent->v.classname)))
			continue;
		SV_ClientPrintf(cl, PRINT_LOW, "entity %i\n", i);
		// Counted before the command runs, so a refused entity uses up the limit too. With a limit
		// of 2, the loop ends after the second match whatever became of the first.
		count++;
		if (!EntFireCommand(cl, ent, player) || single || count >= maxfire)
			return;
	}
}

/* --- "ent_create" ------------------------------------------------------------------- */

/* the library's restore list as a creator of last resort: a one-row record
   whose row names the class; the library stores what it made in the row */
static edict_t *SV_EntCreateFromRestoreList(string_t classname)
{
	SAVERESTOREDATA record;
	ENTITYTABLE row;

	// Zeroing both records leaves row.pent NULL, so a library that creates nothing is seen as a
	// failure by the validity test at the end.
	memset(&record, 0, sizeof(record));
	memset(&row, 0, sizeof(row));
	row.id = -1;
	row.size = 1;
	row.classname = classname;
	record.tableCount = 1;
	record.pTable = &row;
	svgame.physFuncs.pfnCreateEntitiesInRestoreList(&record, 0);
	return SV_IsValidEdict(row.pent) ? row.pent : NULL;
}

/* the pairs from argument start on, up to a "|"; the index after the "|", or 0 at the end */
static int ApplyPairs(sv_client_t *cl, edict_t *ent, int start)
{
	int i = start;
	// In "ent_create x a 1 | b 2" the first pass starts at 2, applies a, finds the "|" at 4 and
	// returns 5, where the second pass begins. A last key without a value is ignored.
	for (; i + 1 < Cmd_Argc(); i += 2)
	{
		const char *key = Cmd_Argv(i), *value = Cmd_Argv(i + 1);
		// The separator is looked for in key position, so a "|" standing as a value is passed on
		// as that value.
		if (!strcmp(key, "|"))
			return i + 1;
		// A refused model skips its own pair, and the pairs after it are still applied.
		if (!KeyAllowed(cl, key, value))
			continue;
		if (EntKeyValue(ent, key, value))
			SV_ClientPrintf(cl, PRINT_LOW, "value \"%s\" set to \"%s\"!\n", key, value);
	}
	return 0;
}

/* the player's name in lower case with everything but a-z as '_', its user id and the index */
static void DefaultTargetName(sv_client_t *cl, int index, char *out, size_t size)
{
	char name[33];
	size_t n = 0;
	// At most 32 characters are taken, which leaves room for the terminator. "Bob-7" with user id
	// 3 and index 120 becomes "bob___3_e120".
	for (; cl->name[n] && n < sizeof(name) - 1; n++)
	{
		const char c = (cl->name[n] >= 'A' && cl->name[n] <= 'Z') ? (char)(cl->name[n] - 'A' + 'a') : cl->name[n];
		name[n] = (c >= 'a' && c <= 'z') ? c : '_';
	}
	name[n] = '\0';
	Q_snprintf(out, size, "%s_%i_e%i", name, cl->userid, index);
	Q_strnlwr(out, out, size);
}

/* a created entity that would fault is removed again; true when it stays */
static qboolean KeepCreated(sv_client_t *cl, edict_t *ent)
{
	// Library code that ran before this call may already have removed the entity; the caller must
	// then leave it alone.
	if (ent->free)
		return false;
	const char *why = EntCurrentFault(ent);
	if (!why)
	{
		if (ent->area.prev)
			SV_LinkEdict(ent, false); /* its keys may have changed its solid type */
		return true;
	}
	Refuse(cl, ent, why);
	SV_ClientPrintf(cl, PRINT_LOW, "Removed %i: %s\n", NUM_FOR_EDICT(ent), SV_ClassName(ent));
	// Freed after the messages, because they still read the entity's index and class name.
	SV_FreeEdict(ent);
	return false;
}

// Creates an entity in steps that depend on their order: allocate, place, apply the first pairs,
// name, spawn, think, then apply the pairs behind a "|". The state is checked again after each
// stretch of library code from the spawn on, and a failed check ends the work.
void SV_EntCreate_f(sv_client_t *cl)
{
	edict_t *player = PlayerEntity(cl);
	char targetname[MAX_TOOL_TEXT];

	if (Cmd_Argc() < 2)
	{
		SV_ClientPrintf(cl, PRINT_LOW, "Use ent_create <classname> <key1> <value1> <key2> <value2> ...\n");
		return;
	}
	if (!player)
		return; /* the entity is placed in front of the player */

	const char *classtext = Cmd_Argv(1);
	if (!SV_ValidClassName(classtext))
	{
		SV_ClientPrintf(cl, PRINT_LOW, "Invalid entity!\n");
		return;
	}
	// Holds back a reserve of free edicts, so this command cannot use up the slots the running
	// game needs.
	if (SV_FreeEdictCount() <= MIN_ENTTOOLS_EDICTS)
	{
		SV_ClientPrintf(cl, PRINT_LOW, "Too few free edicts left to create an entity!\n");
		return;
	}

	/* the allocator also asks the physics interface's creator before it gives up */
	const string_t classname = SV_AllocString(classtext);
	edict_t *ent = SV_AllocPrivateData(NULL, classname);
	if (!ent && svgame.physFuncs.pfnCreateEntitiesInRestoreList)
		ent = SV_EntCreateFromRestoreList(classname);
	if (!ent)
	{
		SV_ClientPrintf(cl, PRINT_LOW, "Invalid entity!\n");
		return;
	}

	// Placed before the keys are applied, so a key that sets the origin can override this
	// position.
	PlaceAhead(ent, player);
	SV_LinkEdict(ent, false);

	int after = 0;
	if (svgame.dllFuncs.pfnKeyValue)
		after = ApplyPairs(cl, ent, 2);

	// A name given among the first pairs is kept, and the player's variables are then not sent.
	// They go out before the spawn, so the origin they hold is the one before the drop to the
	// floor.
	if (!ent->v.targetname)
	{
		DefaultTargetName(cl, NUM_FOR_EDICT(ent), targetname, sizeof(targetname));
		ent->v.targetname = SV_AllocString(targetname);
		SV_EntSendVars(cl, ent);
	}
	SV_ClientPrintf(cl, PRINT_LOW, "Created %i: %s, targetname %s\n", NUM_FOR_EDICT(ent), classtext, EntString(ent->v.targetname));

	if (svgame.dllFuncs.pfnSpawn)
		svgame.dllFuncs.pfnSpawn(ent);
	// Checked before the drop and the think call, so neither works on an entity that was removed
	// or has a fault.
	if (!KeepCreated(cl, ent))
		return;
	pfnDropToFloor(ent);
	svgame.dllFuncs.pfnThink(ent);
	// The think call can change or remove the entity, so the result of the earlier check no longer
	// holds.
	if (!KeepCreated(cl, ent))
		return;
	pfnDropToFloor(ent);

	if (after && svgame.dllFuncs.pfnKeyValue)
	{
		// These pairs reach the entity after its spawn and first think, for values those steps
		// would overwrite. They can bring a fault as well, hence the last check.
		ApplyPairs(cl, ent, after);
		KeepCreated(cl, ent);
	}
}
