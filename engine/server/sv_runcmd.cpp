/*
 * sv_runcmd.cpp - running one movement command of a client or a bot: the
 * speed check, the split of long commands, the library's command start,
 * thinks and player move around the shared record, the touches the move
 * found, and the copy of the results into the player's edict, with lag
 * compensation around a real client's command. What the library leaves in
 * the record is bounded before anything is indexed by it.
 */
#include "sv_pmove.h"
#include "sv_clinfo.h"
#include "sv_phys.h"
#include "sv_lagcomp.h"
#include "sv_signon.h"
#include "server.h"
#include "sv_game.h"
#include "com_state.h"
#include "crtlib.h"
#include "cvar.h"
#include "mathlib.h"
#include "random.h"
#include "system.h"
#include "const.h"

#include <string.h>

// Carries a command from request to finished move. SV_RunCmd is the way in for every command, and
// pfnRunPlayerMove builds a bot's command and calls it too. A command that passes the speed check
// is halved until it is short enough, then goes through SV_RunOneCmd. That fills the shared record
// svgame.pmove from the edict, lets the library move it, copies it back and only then runs the
// touches. The record holds one player at a time, and thinks and touches may free the edict, so
// ent->free is tested after them.
#define MAX_CMD_MSEC    50  /* longer commands run as halves */
#define IMPULSE_REFRESH 204 /* resend every user info */

/* a command that came ahead of the client's time is not run; true when it was */
static qboolean SV_SpeedCheck(sv_client_t *cl, const usercmd_t *ucmd)
{
	// next_movetime is a moment in com.realtime. The zero SV_RunCmd stores after an accepted
	// command lets the next one through.
	if (cl->next_movetime <= com.realtime)
		return false;

	// The flag keeps one run of refused commands to one warning, and SV_RunCmd clears it when a
	// command is accepted. So speedhack_warns counts runs, not commands: with a limit of 3, the
	// fourth run drops the client.
	if (!cl->speedhack_warned && !cl->fakeclient)
	{
		MsgDev(D_WARN, "%s (%i) time is faster than server time (speedhack?)\n", cl->name, cl->userid);
		cl->speedhack_warned = true;
		cl->speedhack_warns++;
		if (sv_speedhack_kick->value && cl->speedhack_warns > sv_speedhack_warns->integer)
		{
			SV_ClientPrintf(cl, PRINT_HIGH, "Speedhacking is not allowed on this server!\n");
			SV_DropClient(cl);
		}
	}
	// A refused command still moves last_movetime on by its length, but timebase stays where it
	// was.
	cl->last_movetime += ucmd->msec * 0.001;
	return true;
}

// Loads the record from the edict after the thinks have run, so their changes take part in the
// move. SV_CopyPMoveBack is the counterpart: a field the move may change has to appear in both.
static void SV_FillPMove(playermove_t *pm, sv_client_t *cl, edict_t *ent, const usercmd_t *ucmd)
{
	svgame.globals->frametime = ucmd->msec * 0.001f;
	pm->player_index = NUM_FOR_EDICT(ent) - 1;
	pm->multiplayer = sv_maxclients->integer > 1;
	// The record counts in milliseconds: a timebase of 12.5 seconds becomes 12500.
	pm->time = (float)(cl->timebase * 1000.0);

	VectorCopy(ent->v.origin, pm->origin);
	VectorCopy(ent->v.v_angle, pm->angles);
	VectorCopy(ent->v.velocity, pm->velocity);
	VectorCopy(ent->v.basevelocity, pm->basevelocity);
	VectorCopy(ent->v.view_ofs, pm->view_ofs);
	VectorCopy(ent->v.movedir, pm->movedir);
	pm->flDuckTime = (float)ent->v.flDuckTime;
	pm->bInDuck = ent->v.bInDuck;
	pm->flags = ent->v.flags;
	pm->usehull = ((unsigned)ent->v.flags & ENTFLAG_DUCKING) ? PM_HULL_DUCKED : PM_HULL_STANDING;
	pm->flTimeStepSound = ent->v.flTimeStepSound;
	pm->flFallVelocity = ent->v.flFallVelocity;
	pm->iStepLeft = ent->v.iStepLeft;
	VectorCopy(ent->v.punchangle, pm->punchangle);
	pm->flSwimTime = (float)ent->v.flSwimTime;
	pm->flNextPrimaryAttack = 0.0f;
	pm->effects = ent->v.effects;
	pm->gravity = ent->v.gravity;
	pm->friction = ent->v.friction;
	pm->oldbuttons = ent->v.oldbuttons;
	pm->waterjumptime = ent->v.teleport_time;
	pm->dead = ent->v.health <= 0.0f;
	pm->deadflag = ent->v.deadflag;
	pm->spectator = 0;
	pm->movetype = ent->v.movetype;
	// The record is shared, so a ground index left in it may come from another player's move. In
	// single player the old value stays.
	if (pm->multiplayer)
		pm->onground = -1;
	pm->waterlevel = ent->v.waterlevel;
	pm->watertype = ent->v.watertype;
	pm->maxspeed = svgame.movevars.maxspeed;
	pm->clientmaxspeed = ent->v.maxspeed;
	pm->iuser1 = ent->v.iuser1;
	pm->iuser2 = ent->v.iuser2;
	pm->iuser3 = ent->v.iuser3;
	pm->iuser4 = ent->v.iuser4;
	pm->fuser1 = ent->v.fuser1;
	pm->fuser2 = ent->v.fuser2;
	pm->fuser3 = ent->v.fuser3;
	pm->fuser4 = ent->v.fuser4;
	VectorCopy(ent->v.vuser1, pm->vuser1);
	VectorCopy(ent->v.vuser2, pm->vuser2);
	VectorCopy(ent->v.vuser3, pm->vuser3);
	VectorCopy(ent->v.vuser4, pm->vuser4);

	pm->cmd = *ucmd;
	pm->runfuncs = true;
	Q_strncpy(pm->physinfo, cl->physinfo, sizeof(pm->physinfo));

	// Builds the list that onground and the touch entries index after the move; each entry's info
	// leads back to an entity number.
	SV_BuildPhysEnts(pm, ent->v.origin);
}

static void SV_CopyPMoveBack(playermove_t *pm, edict_t *ent)
{
	ent->v.teleport_time = pm->waterjumptime;
	VectorCopy(pm->origin, ent->v.origin);
	VectorCopy(pm->view_ofs, ent->v.view_ofs);
	VectorCopy(pm->velocity, ent->v.velocity);
	VectorCopy(pm->basevelocity, ent->v.basevelocity);
	VectorCopy(pm->punchangle, ent->v.punchangle);
	VectorCopy(pm->movedir, ent->v.movedir);
	ent->v.flTimeStepSound = pm->flTimeStepSound;
	ent->v.oldbuttons = pm->oldbuttons;
	ent->v.flFallVelocity = pm->flFallVelocity;
	ent->v.waterlevel = pm->waterlevel;
	ent->v.maxspeed = pm->clientmaxspeed;
	ent->v.watertype = pm->watertype;
	/* a value the library left out of range must not overflow the conversion */
	ent->v.flDuckTime = (pm->flDuckTime > -2e9f && pm->flDuckTime < 2e9f) ? (int)pm->flDuckTime : 0;
	// Both limits fit an int, and a NaN fails both comparisons, so it becomes 0 as well.
	ent->v.flSwimTime = (pm->flSwimTime > -2e9f && pm->flSwimTime < 2e9f) ? (int)pm->flSwimTime : 0;
	ent->v.iStepLeft = pm->iStepLeft;
	ent->v.movetype = pm->movetype;
	ent->v.deadflag = pm->deadflag;
	ent->v.effects = pm->effects;
	ent->v.friction = pm->friction;
	ent->v.bInDuck = pm->bInDuck;
	// Has to come before the ground test below, which sets or clears the on-ground bit in the
	// copied flags.
	ent->v.flags = pm->flags;
	ent->v.iuser1 = pm->iuser1;
	ent->v.iuser2 = pm->iuser2;
	ent->v.iuser3 = pm->iuser3;
	ent->v.iuser4 = pm->iuser4;
	ent->v.fuser1 = pm->fuser1;
	ent->v.fuser2 = pm->fuser2;
	ent->v.fuser3 = pm->fuser3;
	ent->v.fuser4 = pm->fuser4;
	VectorCopy(pm->vuser1, ent->v.vuser1);
	VectorCopy(pm->vuser2, ent->v.vuser2);
	VectorCopy(pm->vuser3, ent->v.vuser3);
	VectorCopy(pm->vuser4, ent->v.vuser4);

	// -1 means in the air. An index inside the physent list stands for ground, and any other value
	// leaves the bit as the library's flags had it. groundentity is written only on valid ground
	// and otherwise keeps its old value.
	if (pm->onground == -1)
		ent->v.flags = (int)((unsigned)ent->v.flags & ~ENTFLAG_ON_GROUND);
	else if (pm->onground >= 0 && pm->onground < pm->numphysent)
	{
		const int info = pm->physents[pm->onground].info;
		if (info >= 0 && info < svgame.numEntities)
		{
			ent->v.flags = (int)((unsigned)ent->v.flags | ENTFLAG_ON_GROUND);
			ent->v.groundentity = EDICT_NUM(info);
		}
		else
			MsgDev(D_ERROR, "SV_PlayerMove: the game library's ground physent %i names entity %i; ignored\n",
				pm->onground, info);
	}

	// While fixangle is set, the edict's own angles win over the move's. Otherwise the body takes
	// a third of the view pitch, inverted: a view pitch of 30 gives -10.
	if (!ent->v.fixangle)
	{
		VectorCopy(pm->angles, ent->v.v_angle);
		ent->v.angles[0] = -pm->angles[0] / 3.0f;
		ent->v.angles[1] = pm->angles[1];
		ent->v.angles[2] = pm->angles[2];
	}
}

/* the edict a touch entry names, or NULL with the fault told */
static edict_t *SV_TouchedEdict(const playermove_t *pm, const pmtrace_t *entry)
{
	// Two indices are checked in turn, the physent and then the entity it names. A freed edict
	// also gives NULL, but without a message.
	if (entry->ent < 0 || entry->ent >= pm->numphysent)
	{
		MsgDev(D_ERROR, "SV_PlayerMove: a touch names physent %i of %i; skipped\n", entry->ent, pm->numphysent);
		return NULL;
	}
	const int info = pm->physents[entry->ent].info;
	if (info < 0 || info >= svgame.numEntities)
	{
		MsgDev(D_ERROR, "SV_PlayerMove: a touch names entity %i; skipped\n", info);
		return NULL;
	}
	edict_t *touched = EDICT_NUM(info);
	return touched->free ? NULL : touched;
}

static void SV_RunTouches(playermove_t *pm, edict_t *ent)
{
	vec3_t oldvel;

	if (sv.hostflags == SVF_PLAYERSONLY)
		return;
	VectorCopy(ent->v.velocity, oldvel);
	for (int i = 0; i < pm->numtouch && i < MAX_PHYSENTS; i++)
	{
		// Tested again before each touch, in case an impact has changed it. Leaving by break still
		// restores the velocity below.
		if (sv.hostflags == SVF_PLAYERSONLY)
			break;
		const pmtrace_t *entry = &pm->touchindex[i];
		edict_t *touched = SV_TouchedEdict(pm, entry);
		if (!touched || touched == ent)
			continue;

		trace_t trace;
		// Each impact sees the velocity the player had at that contact, not the final one. The
		// final velocity is put back after the loop.
		VectorCopy(entry->deltavelocity, ent->v.velocity);
		SV_ConvertPMTrace(&trace, entry, touched);
		SV_Impact(touched, ent, &trace);
		if (ent->free)
			return; /* the touch removed the player: nothing left to restore */
	}
	VectorCopy(oldvel, ent->v.velocity);
}

static void SV_RunOneCmd(sv_client_t *cl, edict_t *ent, usercmd_t *ucmd, int random_seed)
{
	playermove_t *pm = svgame.pmove;

	// msec is read only after this call, so the times below follow the command as the library
	// leaves it.
	svgame.dllFuncs.pfnCmdStart(ent, ucmd, (unsigned int)random_seed);

	const float frametime = ucmd->msec * 0.001f;
	cl->timebase += frametime;
	cl->last_movetime += frametime;

	if (svgame.physFuncs.SV_UpdatePlayerBaseVelocity)
		svgame.physFuncs.SV_UpdatePlayerBaseVelocity(ent);
	else
		SV_UpdateBaseVelocity(ent);
	// Off a conveyor the base velocity is folded into the velocity and cleared. The factor is 1
	// plus half the frame time, so 1.01 for a 20 ms command. The conveyor bit is then dropped and
	// must be set anew to count next time.
	if (!((unsigned)ent->v.flags & ENTFLAG_ON_CONVEYOR))
	{
		VectorMA(ent->v.velocity, 1.0f + frametime * 0.5f, ent->v.basevelocity, ent->v.velocity);
		VectorClear(ent->v.basevelocity);
	}
	ent->v.flags = (int)((unsigned)ent->v.flags & ~ENTFLAG_ON_CONVEYOR);

	// Saved before the command's view angles replace them.
	VectorCopy(ent->v.v_angle, pm->oldangles);
	if (!ent->v.fixangle)
		VectorCopy(ucmd->viewangles, ent->v.v_angle);

	VectorClear(ent->v.clbasevelocity);
	ent->v.button = ucmd->buttons;
	// A zero impulse writes nothing, so one that is still pending in the edict is not lost.
	if (ucmd->impulse)
	{
		ent->v.impulse = ucmd->impulse;
		if (ucmd->impulse == IMPULSE_REFRESH)
			SV_RefreshUserinfo();
	}

	svgame.globals->time = (float)cl->timebase;
	svgame.dllFuncs.pfnPlayerPreThink(ent);
	if (!SV_PlayerRunThink(ent, frametime, cl->timebase) || ent->free)
		return; /* the think removed the player */

	if (!VectorIsNull(ent->v.basevelocity))
		VectorCopy(ent->v.basevelocity, ent->v.clbasevelocity);

	SV_FillPMove(pm, cl, ent, ucmd);
	svgame.dllFuncs.pfnPM_Move(pm, true);
	// Must precede the copy and the box size: usehull indexes the hull tables just below.
	SV_CheckPMoveCounts(pm);

	SV_CopyPMoveBack(pm, ent);
	// Uses the hull the move ended with, so ducking or standing up during the move changes the box
	// before the edict is linked.
	SV_SetMinMaxSize(ent, pm->player_mins[pm->usehull], pm->player_maxs[pm->usehull]);
	pm->runfuncs = false;
	SV_LinkEdict(ent, true);

	SV_RunTouches(pm, ent);
	pm->numtouch = 0;
	if (ent->free)
		return;

	// Set again because the touches have run game code since the move.
	svgame.globals->time = (float)cl->timebase;
	svgame.globals->frametime = frametime;
	svgame.dllFuncs.pfnPlayerPostThink(ent);
	svgame.dllFuncs.pfnCmdEnd(ent);
}

void SV_RunCmd(sv_client_t *cl, usercmd_t *ucmd, int random_seed)
{
	edict_t *ent = cl->edict;
	if (!SV_IsValidEdict(ent) || !svgame.pmove)
		return;

	if (SV_SpeedCheck(cl, ucmd))
		return;
	cl->next_movetime = 0.0;
	cl->speedhack_warned = false;

	// Halving repeats through the recursion and drops odd milliseconds: 255 runs as eight commands
	// of 31. The second half carries no impulse, so an impulse fires once, and the edict is
	// checked again in case the first half removed the player.
	if (ucmd->msec > MAX_CMD_MSEC)
	{
		usercmd_t half = *ucmd;
		half.msec = (byte)(ucmd->msec / 2);
		SV_RunCmd(cl, &half, random_seed);
		half.impulse = 0;
		SV_RunCmd(cl, &half, random_seed);
		return;
	}

	/* the other players stand where this client saw them while its command runs */
	if (!cl->fakeclient)
		SV_SetupMoveInterpolant(cl);
	// Has several early returns, so the restore of the other players stays out here, where each of
	// them reaches it.
	SV_RunOneCmd(cl, ent, ucmd, random_seed);
	if (!cl->fakeclient)
		SV_RestoreMoveInterpolant(cl);
}

void pfnRunPlayerMove(edict_t *fakeclient, const float *viewangles, float forwardmove, float sidemove, float upmove,
	unsigned short buttons, byte impulse, byte msec)
{
	if (sv.paused)
		return;
	sv_client_t *cl = SV_IsValidEdict(fakeclient) ? SV_ClientFromEdict(fakeclient, true) : NULL;
	if (!cl)
	{
		MsgDev(D_ERROR, "SV_ClientThink: fakeclient is not spawned!\n");
		return;
	}
	if (!cl->fakeclient)
		return;

	// The library may call this while another client is current, so both values are saved and put
	// back at the end.
	sv_client_t *oldcl = svs.currentPlayer;
	const int oldnum = svs.currentPlayerNum;
	svs.currentPlayer = cl;
	svs.currentPlayerNum = (int)(cl - svs.clients);

	// Set back by the command's length, so that the bot ends at the end of the server frame: with
	// sv.time 10, a frame of 0.02 and msec 20 it starts at 10.00 and finishes at 10.02.
	cl->timebase = sv.time + com.frametime - msec / 1000.0;

	usercmd_t cmd;
	memset(&cmd, 0, sizeof(cmd));
	if (viewangles)
		VectorCopy(viewangles, cmd.viewangles);
	cmd.forwardmove = forwardmove;
	cmd.sidemove = sidemove;
	cmd.upmove = upmove;
	cmd.buttons = buttons;
	cmd.impulse = impulse;
	cmd.msec = msec;

	SV_RunCmd(cl, &cmd, Com_RandomLong(0, 2147483647));

	cl->lastcmd = cmd;
	cl->lastcmd.buttons = 0;
	svs.currentPlayer = oldcl;
	svs.currentPlayerNum = oldnum;
}
