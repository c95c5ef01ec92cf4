/*
 * sv_transition.cpp - level changes, least form: a change without a landmark
 * starts the new map the way "map" does, keeping the library and its edicts.
 * Later work on level transitions completes the change through a landmark,
 * which saves the departing level and carries its travellers over; until
 * then such a change runs as a plain one.
 */
#include "server.h"
#include "crtlib.h"
#include "system.h"
#include "network.h"

void SV_ChangeLevel(qboolean loadfromsavedgame, const char *mapname, const char *start)
{
	char level[MAX_STRING];

	(void)start;
	if (sv.state != ss_active)
	{
		Msg("SV_ChangeLevel: server not running\n");
		return;
	}
	if (loadfromsavedgame)
		MsgDev(D_INFO, "SV_ChangeLevel: no saved levels yet, changing to %s without a landmark\n", mapname);

	Q_strncpy(level, mapname, sizeof(level));

	NET_Config(sv_maxclients->integer > 1, false);
	sv.background = false;
	sv.changelevel = true;

	SV_InactivateClients();
	SV_DeactivateServer();
	if (!SV_SpawnServer(level, NULL))
		return;
	SV_LevelInit(level, NULL, NULL, false);
	SV_ActivateServer();
}
