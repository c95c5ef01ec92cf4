/*
 * launcher.cpp - program entry: picks the game folder and runs the host. A
 * change of game jumps back to the restart point here once the old instance
 * has shut down, so the new instance starts on a fresh stack.
 */
#include "crtlib.h"
#include "host.h"

#include <setjmp.h>
#include <stdlib.h>

static char szGameDir[128];
static int g_iArgc;
static const char **g_pszArgv;
static sigjmp_buf s_restart;

void Launcher_ChangeGame(const char *progname)
{
	Q_strncpy(szGameDir, progname, sizeof(szGameDir));
	Host_Shutdown();
	siglongjmp(s_restart, 1);
}

int main(int argc, char **argv)
{
	char folder[32];
	const char *env = getenv("ORVOND_GAMEDIR");

	Q_strncpy(folder, env ? env : "vudud", sizeof(folder));
	g_iArgc = argc;
	g_pszArgv = (const char **)argv;

	if (sigsetjmp(s_restart, 1))
	{
		Host_ResetInstance();
		return Host_Main(g_iArgc, g_pszArgv, szGameDir, 1, Launcher_ChangeGame);
	}
	return Host_Main(g_iArgc, g_pszArgv, folder, 0, Launcher_ChangeGame);
}
