/*
 * sv_phys.cpp - the physics frame: every non-client edict through the mover
 * of its movement type, the library's frame calls, removal of what it marked,
 * light styles, the sky's turn and the edict high-water mark. Also the parts
 * the movers share (think timing, velocity repair, conveyors, touches,
 * gravity, angular moves) and the physics interface with the game library.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_phys.h"
#include "com_state.h"
#include "host_error.h"
#include "const.h"
#include "crtlib.h"
#include "cvar.h"
#include "filesystem.h"
#include "fs_int.h"
#include "library.h"
#include "mathlib.h"
#include "model.h"
#include "system.h"
#include "zone.h"

#include <stdarg.h>
#include <string.h>

/* a map fault: fatal only while "host_mapdesign_fatal" asks for it */
static void SV_MapDesignError(const char *format, ...) ORVO_PRINTF(1, 2);
// Formats the message into a fixed buffer, cutting longer text, before choosing how to report it.
// Callers must cope with the non-fatal case, where control comes back to them.
static void SV_MapDesignError(const char *format, ...)
{
	char text[256];
	va_list args;

	va_start(args, format);
	Q_vsnprintf(text, sizeof(text), format, args);
	va_end(args);

	// A variable that is not found counts as set, so a map fault stays fatal until the variable
	// exists with the value 0.
	convar_t *fatal = Cvar_FindVar("host_mapdesign_fatal");
	if (!fatal || fatal->value != 0.0f)
		Host_Error("Map Design Error: %s\n", text);
	else
		Msg("^1Map Design Error: ^3%s", text);
}

/* NaN or infinite: every exponent bit set; tested on the bits so that no
   compiler setting can fold the test away */
static qboolean SV_BadFloat(float f)
{
	// The copy reads the float's bits without a pointer cast. 1.0 is 0x3f800000 and fails the
	// test; infinity is 0x7f800000 and passes, as does a NaN, which differs only in the lower
	// bits.
	uint32_t bits;
	memcpy(&bits, &f, sizeof(bits));
	return (bits & 0x7f800000u) == 0x7f800000u;
}

/* --- think ------------------------------------------------------------------ */

qboolean SV_RunThink(edict_t *ent)
{
	// An edict already marked for removal is freed without a last think. The result tells the
	// caller whether the edict is still in use, so a mover must stop working on it when this
	// returns false.
	if ((unsigned)ent->v.flags & ENTFLAG_REMOVE)
	{
		SV_FreeEdict(ent);
		return !ent->free;
	}

	float thinktime = ent->v.nextthink;
	// Zero or less means no think is planned. With sv.time 10.0 and a frame of 0.1, a think at
	// 10.05 runs now and sees 10.05 as the time, one at 9.5 runs and sees 10.0, and one at 10.2
	// waits.
	if (thinktime <= 0.0f || thinktime > sv.time + com.frametime)
		return true;

	if (thinktime < sv.time)
		thinktime = (float)sv.time; /* a late think runs now, never in the past */
	// Cleared before the call, because the library plans its next think inside pfnThink; clearing
	// it afterwards would wipe that plan out.
	ent->v.nextthink = 0.0f;
	svgame.globals->time = thinktime;
	svgame.dllFuncs.pfnThink(ent);

	// The think itself may have marked the edict, so the flag is read again before the result is
	// given.
	if ((unsigned)ent->v.flags & ENTFLAG_REMOVE)
		SV_FreeEdict(ent);
	return !ent->free;
}

// The player's variant of SV_RunThink works on the time and length passed in, not on the server
// frame. Dormant edicts do not think, and a marked one skips the think and is freed at the end.
// The result again says whether the edict is still in use.
qboolean SV_PlayerRunThink(edict_t *ent, float frametime, double time)
{
	if (!((unsigned)ent->v.flags & (ENTFLAG_REMOVE | ENTFLAG_DORMANT)))
	{
		float thinktime = ent->v.nextthink;
		if (thinktime > 0.0f && thinktime <= time + frametime)
		{
			// A think due within the interval is told its start: at time 10.0 with a length of
			// 0.1, a think planned for 10.05 sees 10.0. An overdue one keeps its own earlier time.
			if (thinktime > time)
				thinktime = (float)time;
			ent->v.nextthink = 0.0f;
			svgame.globals->time = thinktime;
			svgame.dllFuncs.pfnThink(ent);
		}
	}

	if ((unsigned)ent->v.flags & ENTFLAG_REMOVE)
		SV_FreeEdict(ent);
	return !ent->free;
}

/* --- checks ------------------------------------------------------------------ */

void SV_CheckVelocity(edict_t *ent)
{
	// The limit holds for each axis, not for the length. With a limit of 2000, (3000, 0, 0)
	// becomes (2000, 0, 0), while (1500, 1500, 0) stays as it is although it is about 2121 long.
	const float maxvel = sv_maxvelocity->value;

	for (int i = 0; i < 3; i++)
	{
		// This comes before the limits because a NaN compares false with both of them and would
		// slip through. An infinite value is also set to 0 here, not to the limit.
		if (SV_BadFloat(ent->v.velocity[i]))
		{
			MsgDev(D_INFO, "Got a NaN velocity on %s (%i)\n", SV_ClassName(ent), NUM_FOR_EDICT(ent));
			ent->v.velocity[i] = 0.0f;
		}
		if (SV_BadFloat(ent->v.origin[i]))
		{
			MsgDev(D_INFO, "Got a NaN origin on %s (%i)\n", SV_ClassName(ent), NUM_FOR_EDICT(ent));
			ent->v.origin[i] = 0.0f;
		}
		if (ent->v.velocity[i] > maxvel)
		{
			MsgDev(D_INFO, "Got a velocity too high on %s (%i)\n", SV_ClassName(ent), NUM_FOR_EDICT(ent));
			ent->v.velocity[i] = maxvel;
		}
		else if (ent->v.velocity[i] < -maxvel)
		{
			MsgDev(D_INFO, "Got a velocity too low on %s (%i)\n", SV_ClassName(ent), NUM_FOR_EDICT(ent));
			ent->v.velocity[i] = -maxvel;
		}
	}
}

void SV_CheckAllEnts(void)
{
	// Starts past the world and the player slots. Each edict stops at its first fault in the
	// checks below, so only one that passes them has its velocity checked.
	for (int i = svgame.globals->maxClients + 1; i < svgame.numEntities; i++)
	{
		edict_t *e = EDICT_NUM(i);

		if (e->v.gamestate)
			MsgDev(D_INFO, "Entity %s[%i] uses gamestate %i\n", SV_ClassName(e), i, e->v.gamestate);

		if (e->free)
		{
			if (e->pvPrivateData)
				MsgDev(D_ERROR, "Freed entity %s (%i) has private data.\n", SV_ClassName(e), i);
			continue;
		}
		if (e->v.pContainingEntity != e)
		{
			MsgDev(D_ERROR, "Entity %s (%i) has invalid container, fixed.\n", SV_ClassName(e), i);
			e->v.pContainingEntity = e;
			continue;
		}
		// A pointer that is not a live block of the game pool cannot be freed, so it is only
		// dropped. Otherwise later code would read through it.
		if (!e->pvPrivateData || !Mem_IsAllocatedExt(svgame.mempool, e->pvPrivateData))
		{
			MsgDev(D_ERROR, "Entity %s (%i) trashed private data.\n", SV_ClassName(e), i);
			e->pvPrivateData = NULL;
			continue;
		}
		SV_CheckVelocity(e);
	}
}

/* --- conveyors, touches, moves and gravity ------------------------------------ */

void SV_UpdateBaseVelocity(edict_t *ent)
{
	// Only an edict standing on a conveyor that is itself in use gets a push; in the other cases
	// basevelocity stays as it was, for SV_Physics to turn into real velocity.
	if (!((unsigned)ent->v.flags & ENTFLAG_ON_GROUND))
		return;
	edict_t *ground = ent->v.groundentity;
	if (!SV_IsValidEdict(ground) || !((unsigned)ground->v.flags & ENTFLAG_CONVEYOR))
		return;

	vec3_t push;
	VectorScale(ground->v.movedir, ground->v.speed, push);
	// The flag decides between adding and replacing. With movedir (1, 0, 0), speed 100 and a
	// basevelocity of (0, 50, 0), a set flag gives (100, 50, 0) and a clear one (100, 0, 0).
	if ((unsigned)ent->v.flags & ENTFLAG_ON_CONVEYOR)
		VectorAdd(push, ent->v.basevelocity, push);
	VectorCopy(push, ent->v.basevelocity);
	ent->v.flags = (int)((unsigned)ent->v.flags | ENTFLAG_ON_CONVEYOR);
}

// Tells both edicts of a contact, each as the toucher in turn. Nothing is called when either is
// marked for removal or when their groups keep them apart.
void SV_Impact(edict_t *e1, edict_t *e2, trace_t *trace)
{
	svgame.globals->time = (float)sv.time;

	if (((unsigned)e1->v.flags & ENTFLAG_REMOVE) || ((unsigned)e2->v.flags & ENTFLAG_REMOVE))
		return;

	// Groups matter only when both edicts have one. Groups 1 and 2 share no bit: groupop 0 then
	// drops the touch and groupop 1 lets it through. Groups 3 and 1 share a bit, and the answers
	// swap.
	if (e1->v.groupinfo && e2->v.groupinfo)
	{
		const qboolean share = (e1->v.groupinfo & e2->v.groupinfo) != 0;
		if ((svs.groupop == 0 && !share) || (svs.groupop == 1 && share))
			return;
	}

	if (e1->v.solid != SOLID_NOT)
	{
		SV_CopyTraceToGlobal(trace);
		svgame.dllFuncs.pfnTouch(e1, e2);
	}
	if (e2->v.solid != SOLID_NOT)
	{
		// Copied again because the first touch callback runs library code, which may have changed
		// the trace globals.
		SV_CopyTraceToGlobal(trace);
		svgame.dllFuncs.pfnTouch(e2, e1);
	}
}

/* position += rate x time; friction slows the rate toward zero, never past it */
static void SV_MoveByRate(vec3_t position, vec3_t rate, float frametime, float friction)
{
	// The move uses the rate as it was before friction, so friction shows only from the next move
	// on.
	VectorMA(position, frametime, rate, position);
	if (friction == 0.0f)
		return;

	// With sv_stopspeed 100, sv_friction 4, a frame of 0.1 and friction 1 this is 0.1 x 10 x 4 = 4
	// units off each axis: a rate of 10 becomes 6 and a rate of 3 becomes 0. The sign of friction
	// does not matter.
	const float adjustment = frametime * (sv_stopspeed->value / 10.0f) * sv_friction->value * fabsf(friction);
	for (int i = 0; i < 3; i++)
	{
		if (rate[i] > 0.0f)
			rate[i] = rate[i] > adjustment ? rate[i] - adjustment : 0.0f;
		else if (rate[i] < 0.0f)
			rate[i] = rate[i] < -adjustment ? rate[i] + adjustment : 0.0f;
	}
}

void SV_AngularMove(edict_t *ent, float frametime, float friction)
{
	SV_MoveByRate(ent->v.angles, ent->v.avelocity, frametime, friction);
}

void SV_LinearMove(edict_t *ent, float frametime, float friction)
{
	SV_MoveByRate(ent->v.origin, ent->v.velocity, frametime, friction);
}

void SV_AddGravity(edict_t *ent)
{
	// A gravity of 0 stands for the normal pull, not for weightlessness. With sv_gravity 800 and a
	// frame of 0.01, the edict gains 8 units of downward speed.
	const float g = ent->v.gravity != 0.0f ? ent->v.gravity : 1.0f;
	const float fall = (float)(ent->v.velocity[2] - g * sv_gravity->value * com.frametime);
	// The vertical base velocity acts as an acceleration, scaled by the frame time. It is then
	// cleared so that it is not applied a second time.
	ent->v.velocity[2] = (float)(fall + ent->v.basevelocity[2] * com.frametime);
	ent->v.basevelocity[2] = 0.0f;
	SV_CheckVelocity(ent);
}

void SV_AddHalfGravity(edict_t *ent, float timestep)
{
	// Half the pull for one call, again taking 0 as normal gravity. The base velocity is not
	// halved: it goes in whole, by com.frametime instead of timestep, and is cleared, so a second
	// call in the same step finds none left.
	const float g = ent->v.gravity != 0.0f ? ent->v.gravity * 0.5f : 0.5f;
	ent->v.velocity[2] -= g * sv_gravity->value * timestep;
	ent->v.velocity[2] += (float)(ent->v.basevelocity[2] * com.frametime);
	ent->v.basevelocity[2] = 0.0f;
	SV_CheckVelocity(ent);
}

/* --- the frame ---------------------------------------------------------------- */

static void SV_RunMover(edict_t *ent)
{
	switch (ent->v.movetype)
	{
	case MOVETYPE_NONE:
		// An edict that does not move still has to think.
		SV_RunThink(ent);
		break;
	case 3:
		SV_MapDesignError("SV_Physics: bad movetype %i for %s, reset to MOVETYPE_NONE\n", ent->v.movetype, SV_ClassName(ent));
		// The reset matters when the fault is not fatal: the next frame takes the MOVETYPE_NONE
		// case and does not report it again.
		ent->v.movetype = MOVETYPE_NONE;
		break;
	case 4:
	case MOVETYPE_PUSHSTEP:
		SV_Physics_Step(ent);
		break;
	case 5:
	case 6:
	case 9:
	case MOVETYPE_BOUNCE:
	case 11:
		SV_Physics_Toss(ent);
		break;
	case MOVETYPE_PUSH:
		SV_Physics_Pusher(ent);
		break;
	case 8:
		SV_Physics_Noclip(ent);
		break;
	case MOVETYPE_FOLLOW:
		SV_Physics_Follow(ent);
		break;
	case MOVETYPE_COMPOUND:
		SV_Physics_Compound(ent);
		break;
	default:
		break; /* 1, 2 and anything above 14 do not move */
	}
}

// Runs one server frame in a fixed order: optional checks, the library's start call, each edict in
// turn, the library's end call, then light styles, sky and bookkeeping.
void SV_Physics(void)
{
	if (sv_check_errors->value != 0.0f && sv.state == ss_active)
		SV_CheckAllEnts();

	svgame.globals->time = (float)sv.time;
	svgame.dllFuncs.pfnStartFrame();

	/* the library may free and allocate edicts in any callback: the bound and
	   every edict's state are read afresh on each turn */
	for (int i = 0; i < svgame.numEntities; i++)
	{
		edict_t *ent = EDICT_NUM(i);
		if (ent->free)
			continue;
		if (i > 0 && i <= svgame.globals->maxClients)
			continue; /* players move by their own commands */

		// A nonzero answer means the library has handled the edict itself, so the rest of the turn
		// is skipped, including the relink and the removal below.
		if (svgame.physFuncs.SV_PhysicsEntity && svgame.physFuncs.SV_PhysicsEntity(ent))
			continue;

		SV_UpdateBaseVelocity(ent);
		// Without a conveyor this turn, any push left over becomes real velocity, so the edict
		// keeps its momentum. With a frame of 0.1, a push of 100 adds 105; clearing it keeps it
		// from being added again next frame.
		if (!((unsigned)ent->v.flags & ENTFLAG_ON_CONVEYOR) && !VectorIsNull(ent->v.basevelocity))
		{
			VectorMA(ent->v.velocity, (float)(1.0 + com.frametime * 0.5), ent->v.basevelocity, ent->v.velocity);
			VectorClear(ent->v.basevelocity);
		}
		// Cleared on each turn, so that SV_UpdateBaseVelocity has to find the conveyor anew and
		// leaving it is noticed.
		ent->v.flags = (int)((unsigned)ent->v.flags & ~ENTFLAG_ON_CONVEYOR);

		if (svgame.globals->force_retouch != 0.0f)
			SV_LinkEdict(ent, true);

		SV_RunMover(ent);

		// Catches marks set by callbacks during the mover. The free test comes first because the
		// mover may already have released the edict.
		if (sv.state == ss_active && !ent->free && ((unsigned)ent->v.flags & ENTFLAG_REMOVE))
			SV_FreeEdict(ent);
	}

	if (svgame.physFuncs.SV_EndFrame)
		svgame.physFuncs.SV_EndFrame();

	SV_RunLightStyles();

	// Turns the sky by speed times frame time, so a speed of 10 over 0.1 seconds adds 1 degree;
	// anglemod keeps the angle within one turn.
	if (sv_skyspeed->value != 0.0f)
		Cvar_SetFloat("sv_skyangle", anglemod((float)(sv_skyspeed->value * com.frametime + sv_skyangle->value)));

	// Lowers the bound past free edicts at the end only; free slots in between stay. The world at
	// index 0 is kept in any case.
	while (svgame.numEntities > 1 && EDICT_NUM(svgame.numEntities - 1)->free)
		svgame.numEntities--;

	// Counts down once per frame: a value of 2 set before the edict loop relinks the edicts in two
	// frames running.
	if (svgame.globals->force_retouch != 0.0f)
		svgame.globals->force_retouch -= 1.0f;
}

/* --- the physics interface ------------------------------------------------------ */

/* the library may hand any pointer: only a used edict of the array is linked */
static void pfnLinkEdict(edict_t *ent, qboolean touch_triggers)
{
	if (!SV_IsValidEdict(ent))
	{
		MsgDev(D_WARN, "SV_LinkEdict: invalid entity %s\n", ent ? "freed" : "(null)");
		return;
	}
	SV_LinkEdict(ent, touch_triggers);
}

static double SV_GetServerTime(void)
{
	return sv.time;
}

static double SV_GetFrameTime(void)
{
	return com.frametime;
}

static struct areanode_s *SV_GetHeadNode(void)
{
	return sv_areanodes;
}

static int SV_ServerState(void)
{
	return sv.state;
}

/* the drawing and notify-print services have nothing to draw on a server */
static int pfnDrawConsoleString(int x, int y, char *string)
{
	(void)x;
	(void)y;
	(void)string;
	return 0;
}

static void pfnDrawSetTextColor(float r, float g, float b)
{
	(void)r;
	(void)g;
	(void)b;
}

static void pfnDrawConsoleStringLen(const char *string, int *length, int *height)
{
	(void)string;
	(void)length;
	(void)height;
}

static void Con_NPrintf(int pos, const char *fmt, ...)
{
	(void)pos;
	(void)fmt;
}

static void Con_NXPrintf(struct con_nprint_s *info, const char *fmt, ...)
{
	(void)info;
	(void)fmt;
}

/* the library may hand any edict and any pointers */
static struct msurface_s *pfnTraceSurface(edict_t *pTextureEntity, const float *v1, const float *v2)
{
	if (!SV_IsValidEdict(pTextureEntity) || !v1 || !v2)
		return NULL;
	return SV_TraceSurface(pTextureEntity, v1, v2);
}

static const byte *GL_TextureData(unsigned int texnum)
{
	(void)texnum;
	return NULL;
}

static void SV_UpdateFogSettings(unsigned int packed_fog)
{
	svgame.movevars.fog_settings = (int)packed_fog;
	if (physinfo)
		physinfo->modified = true; /* the movement variables go out again */
}

static search_t *sv_fileslist; /* the last answer of pfnGetFilesList */

// The names belong to the engine and last only until the next call, which frees the old list
// first. A NULL pattern therefore just drops the old list and answers NULL with a count of 0.
static char **pfnGetFilesList(const char *pattern, int *numFiles, int gamedironly)
{
	/* the list lives in the file system's pool, which a restart may have emptied */
	if (sv_fileslist && fs_mempool && Mem_IsAllocatedExt(fs_mempool, sv_fileslist))
		Mem_Free(sv_fileslist);
	sv_fileslist = pattern ? FS_Search(pattern, true, gamedironly) : NULL;

	if (!sv_fileslist)
	{
		if (numFiles)
			*numFiles = 0;
		return NULL;
	}
	if (numFiles)
		*numFiles = sv_fileslist->numfilenames;
	return sv_fileslist->filenames;
}

// Memory comes from the game pool, so the answer is NULL while that pool does not exist.
static void *pfnMem_Alloc(size_t cb, const char *filename, const int fileline)
{
	return svgame.mempool ? _Mem_Alloc(svgame.mempool, cb, filename, fileline) : NULL;
}

static void pfnMem_Free(void *mem, const char *filename, const int fileline)
{
	if (mem)
		_Mem_Free(mem, filename, fileline);
}

// The library calls these by position, so the order must match the structure's declaration; a
// service with nothing behind it still keeps its slot.
static server_physics_api_t gPhysicsAPI = {
	pfnLinkEdict,
	SV_GetServerTime,
	SV_GetFrameTime,
	Mod_Handle,
	SV_GetHeadNode,
	SV_ServerState,
	Host_Error,
	NULL, /* no triangle drawing */
	pfnDrawConsoleString,
	pfnDrawSetTextColor,
	pfnDrawConsoleStringLen,
	Con_NPrintf,
	Con_NXPrintf,
	SV_GetLightStyle,
	SV_UpdateFogSettings,
	pfnGetFilesList,
	pfnTraceSurface,
	GL_TextureData,
	pfnMem_Alloc,
	pfnMem_Free,
};

static void SV_PrintEngineFeatures(void)
{
	// The position of each text is its bit number in com.features: a value of 5 has bits 0 and 2
	// set and prints the big world and deluxemap lines.
	static const char *const names[] = {
		"^3EXT:^7 Big world support enabled\n",
		"^3EXT:^7 Surfmeshes enabled\n",
		"^3EXT:^7 Deluxemap support enabled\n",
		"^3EXT:^7 Transform trace AABB enabled\n",
		"^3EXT:^7 Large lightmaps enabled\n",
		"^3EXT:^7 Pitch bug compensation enabled\n",
	};
	for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		if (com.features & (1u << i))
			MsgDev(D_AICONSOLE, "%s", names[i]);
}

qboolean SV_InitPhysicsAPI(void)
{
	PHYSICAPI pPhysIface = (PHYSICAPI)Com_GetProcAddress(svgame.hInstance, "Server_GetPhysicsInterface");
	if (!pPhysIface)
		return true; /* optional: the hooks stay empty */

	if (!pPhysIface(SV_PHYSICS_INTERFACE_VERSION, &gPhysicsAPI, &svgame.physFuncs))
	{
		// A library that refuses the version may already have written some hooks. SV_Physics calls
		// every hook that is not NULL, so the table is emptied before failure is reported.
		memset(&svgame.physFuncs, 0, sizeof(svgame.physFuncs));
		return false;
	}
	MsgDev(D_AICONSOLE, "SV_LoadProgs: ^2initailized extended PhysicAPI ^7ver. %i\n", SV_PHYSICS_INTERFACE_VERSION);

	if (svgame.physFuncs.SV_CheckFeatures)
	{
		// The library's answer replaces the whole feature set instead of adding to it.
		com.features = svgame.physFuncs.SV_CheckFeatures();
		SV_PrintEngineFeatures();
	}
	return true;
}
