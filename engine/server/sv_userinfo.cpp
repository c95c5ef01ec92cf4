/*
 * sv_userinfo.cpp - a slot's user info: the name rules, the address, rate and
 * packet sizes taken from it, the player model, the penalty of a client that
 * changes it too often, and the update every client gets of it.
 */
#include "server.h"
#include "sv_game.h"
#include "sv_geom.h"
#include "sv_signon.h"
#include "com_state.h"
#include "filesystem.h"
#include "pathlib.h"
#include "system.h"
#include "mathlib.h"

#define MAX_QPATH_TEXT 1024 /* a file name or token from a list or a client */
#include "com_parse.h"
#include "crtlib.h"
#include "cvar.h"
#include "infostring.h"
#include "net_buffer.h"
#include "network.h"
#include "protocol.h"

#include <string.h>

/* "name" trimmed, never empty and never the console's */
static void TrimmedName(const char *userinfo, char *out, size_t size)
{
	char raw[MAX_INFO_STRING], trimmed[MAX_INFO_STRING];

	size_t n = 0;
	// Control characters and DEL are dropped. The cast to byte keeps characters from 0x80 up,
	// which a signed char would make negative and so smaller than a space. One place is left for
	// the terminator.
	for (const char *c = Info_ValueForKey(userinfo, "name"); *c && n + 1 < sizeof(raw); c++)
		if ((byte)*c >= ' ' && (byte)*c != 0x7f)
			raw[n++] = *c;
	raw[n] = '\0';
	COM_TrimSpace(raw, trimmed);
	if (!trimmed[0] || !Q_stricmp(trimmed, "console"))
		Q_strncpy(trimmed, "unnamed", sizeof(trimmed));
	Q_strncpy(out, trimmed, size);
}

static qboolean NameTakenBySpawned(const sv_client_t *cl, const char *name)
{
	// The client's own slot is skipped, so sending the same name again does not rename it. Case is
	// ignored, and clients that have not spawned do not reserve a name.
	for (int i = 0; i < sv_maxclients->integer; i++)
	{
		const sv_client_t *other = &svs.clients[i];
		if (other != cl && other->state == cs_spawned && !Q_stricmp(other->name, name))
			return true;
	}
	return false;
}

static int ClampMin(int v, int lo)
{
	return v < lo ? lo : v;
}

/* false while a client that changes its info too often must wait */
static qboolean SV_UserinfoPenalty(sv_client_t *cl)
{
	if (sv_userinfo_enable_penalty->value == 0.0f || sv_maxclients->integer == 1 || cl->fakeclient)
		return true;
	if (cl->userinfo_penalty == 0.0f)
		cl->userinfo_penalty = sv_userinfo_penalty_time->value;

	const float multiplier = sv_userinfo_penalty_multiplier->value;
	qboolean refused = false;
	// With a penalty of 1, a multiplier of 2 and a next change time of 10, a change at 9 is
	// counted and refused, one at 11 is counted but accepted, and one at 12 is not counted.
	if (com.realtime < cl->userinfo_next_changetime + cl->userinfo_penalty * multiplier)
	{
		cl->userinfo_change_attempts++;
		if (cl->userinfo_next_changetime > com.realtime)
		{
			MsgDev(D_INFO, "SV_ShouldUpdateUserinfo: ignore userinfo update for %s: penalty %f, attempts %i\n", cl->name, cl->userinfo_penalty, cl->userinfo_change_attempts);
			refused = true;
		}
		// The test is strict: with a setting of 4 the fifth counted attempt raises the penalty.
		// Nothing here lowers it again.
		if (cl->userinfo_change_attempts > sv_userinfo_penalty_attempts->integer)
		{
			MsgDev(D_INFO, "SV_ShouldUpdateUserinfo: penalty set %f for %s\n", cl->userinfo_penalty, cl->name);
			cl->userinfo_change_attempts = 0;
			cl->userinfo_penalty *= multiplier;
		}
	}
	// Moved forward for refused changes too, so a client that keeps trying keeps extending its
	// wait.
	cl->userinfo_next_changetime = (float)com.realtime + cl->userinfo_penalty;
	return !refused;
}

/* a player model that exists stays; anything else is the default player */
static void SV_PlayerModel(sv_client_t *cl)
{
	const char *model = Info_ValueForKey(cl->userinfo, "model");
	char path[MAX_QPATH_TEXT];

	cl->modelindex = 0;
	// The name becomes part of a file path, so a slash or a path that FS_CheckNastyPath objects to
	// sends the client to the default model.
	if (model[0] && Q_stricmp(model, "player") && !FS_CheckNastyPath(model, false) && !Q_strchr(model, '/'))
	{
		Q_snprintf(path, sizeof(path), "models/player/%s/%s.mdl", model, model);
		if (FS_FileExists(path, false) && pfnPrecacheModel(path))
		{
			if (cl->edict)
			{
				pfnSetModel(cl->edict, path);
				cl->modelindex = cl->edict->v.modelindex;
			}
			if (cl->modelindex)
				return;
		}
	}
	cl->modelindex = 0;
	// The info string is corrected as well, since SV_FullClientUpdate passes it on and the other
	// clients should see the model the server chose.
	Info_SetValueForKey(cl->userinfo, "model", "player", sizeof(cl->userinfo));
	if (cl->edict && FS_FileExists("models/player.mdl", false) && pfnPrecacheModel("models/player.mdl"))
		pfnSetModel(cl->edict, "models/player.mdl");
}

void SV_UserinfoChanged(sv_client_t *cl, const char *userinfo)
{
	if (!cl || !userinfo || !userinfo[0])
		return;
	// The penalty is worked out before the string is validated, so an invalid string also uses up
	// a change.
	if (!SV_UserinfoPenalty(cl))
		return;
	if (!Info_IsValid(userinfo))
		return;

	Q_strncpy(cl->userinfo, userinfo, sizeof(cl->userinfo));

	char base[MAX_INFO_STRING], name[MAX_INFO_STRING];
	TrimmedName(cl->userinfo, base, sizeof(base));
	// Removed from the stored copy before it reaches the library or other clients; the list of
	// hidden keys in SV_FullClientUpdate does not cover it.
	Info_RemoveKey(cl->userinfo, "password");
	// Cut to the size of cl->name, so the search for duplicates compares the name as it will be
	// stored.
	Q_strncpy(name, base, sizeof(cl->name));
	/* each rename is checked again from the first slot; the base is cut so the
	   suffix always fits the stored name, and the counter bounds the walk */
	for (unsigned dup = 1; NameTakenBySpawned(cl, name) && dup <= (unsigned)MAX_SV_CLIENTS + 1; dup++)
	{
		char suffix[16];
		const int len = Q_snprintf(suffix, sizeof(suffix), " (%u)", dup);
		// If cl->name held 32 bytes, the suffix " (1)" would leave 32 - 1 - 4 = 27 characters for
		// the base. The suffix is always put on the base, so " (2)" replaces " (1)" and does not
		// follow it.
		const int room = (int)sizeof(cl->name) - 1 - len;
		Q_snprintf(name, sizeof(name), "%.*s%s", room, base, suffix);
	}
	Info_SetValueForKey(cl->userinfo, "name", name, sizeof(cl->userinfo));
	Q_strncpy(cl->name, name, sizeof(cl->name));

	// This overwrites an "ip" key the client may have sent itself; a fake client has no remote
	// address to take it from.
	if (!cl->fakeclient)
	{
		const char *ip = NET_BaseAdrToString(cl->netchan.remote_address);
		Info_SetValueForKey(cl->userinfo, "ip", ip ? ip : "", sizeof(cl->userinfo));
	}

	const char *rate = Info_ValueForKey(cl->userinfo, "rate");
	if (!rate[0])
		cl->netchan.rate = 9999.0;
	else
	{
		double r = Q_atof(rate);
		// A limit of 0 is switched off. The minimum is applied last and wins if the two limits
		// cross.
		if (sv_maxrate->value && r > sv_maxrate->value)
			r = sv_maxrate->value;
		if (sv_minrate->value && r < sv_minrate->value)
			r = sv_minrate->value;
		cl->netchan.rate = r;
	}

	const char *msg = Info_ValueForKey(cl->userinfo, "msg");
	if (msg[0])
		cl->messagelevel = Q_atoi(msg);
	cl->sptv_proxy = Q_atoi(Info_ValueForKey(cl->userinfo, "sptv")) != 0;
	cl->local_weapons = Q_atoi(Info_ValueForKey(cl->userinfo, "cl_lw")) != 0;
	cl->lag_compensation = Q_atoi(Info_ValueForKey(cl->userinfo, "cl_lc")) != 0;

	const int maxpacket = sv_maxpacket->integer;
	const char *payload = Info_ValueForKey(cl->userinfo, "cl_maxpayload");
	const char *packet = Info_ValueForKey(cl->userinfo, "cl_maxpacket");
	// cl_maxpayload takes precedence over cl_maxpacket, and sv_maxpacket serves when neither is
	// given. A value from the client is never taken below 100.
	if (payload[0])
	{
		const int p = Q_atoi(payload);
		cl->maxpayload = ClampMin(p < maxpacket ? p : maxpacket, 100);
	}
	else if (packet[0])
	{
		const double p = Q_atof(packet);
		// With sv_maxpacket at 1400, a cl_maxpacket of 800 gives 700 on an unsplit channel, where
		// half the maximum is the cap, and 800 * 1.4 = 1120 on a split one.
		const double cap = cl->netchan.split ? maxpacket : maxpacket / 2;
		const double v = cl->netchan.split ? p * 1.4 : p;
		cl->maxpayload = ClampMin((int)(v < cap ? v : cap), 100);
	}
	else
		cl->maxpayload = maxpacket;
	if (sv_maxclients->integer == 1)
		cl->maxpayload = 40000;

	const char *updaterate = Info_ValueForKey(cl->userinfo, "cl_updaterate");
	if (updaterate[0])
	{
		double r = Q_atof(updaterate);
		if (r > 299.0)
			r = 300.0;
		// Stored as seconds between updates: a rate of 20 gives 0.05, anything below 10 gives 0.1,
		// and anything above 299 gives 1/300. Without the key the old interval stays.
		cl->cl_updaterate = r >= 10.0 ? 1.0 / r : 0.1;
	}

	SV_PlayerModel(cl);
	if (cl->edict)
	{
		// Called once name, address and model are settled in the info string. The edict's netname
		// is set afterwards, so the stored name has the last word.
		svgame.dllFuncs.pfnClientUserInfoChanged(cl->edict, cl->userinfo);
		cl->edict->v.netname = SV_MakeString(cl->name);
	}
	if (cl->state >= cs_connected)
		cl->sendinfo = true;
}

void SV_FullClientUpdate(sv_client_t *cl, sizebuf_t *msg)
{
	char info[MAX_INFO_STRING];
	static const char *const hidden[] = { "ip", "rate", "hud_classautokill", "cl_nopred", "cl_lc", "cl_lw" };

	BF_WriteByte(msg, svc_updateuserinfo);
	// Five bits hold slot numbers 0 to 31.
	BF_WriteUBitLongExt(msg, (uint32_t)(cl - svs.clients), 5, false);
	if (!cl->name[0])
	{
		// A single 0 bit tells the reader that the slot has no info and that no string follows.
		BF_WriteOneBit(msg, 0);
		return;
	}

	// The keys are removed from a copy, because the server still needs them in cl->userinfo.
	Q_strncpy(info, cl->userinfo, sizeof(info));
	Info_RemovePrefixedKeys(info, '_');
	for (size_t i = 0; i < sizeof(hidden) / sizeof(hidden[0]); i++)
		Info_RemoveKey(info, hidden[i]);
	BF_WriteOneBit(msg, 1);
	BF_WriteString(msg, info);
}
