/*
 * con_utils.cpp - console text helpers: the escaping that keeps a remote
 * sender's word one quoted argument. The output never takes more than the
 * buffer's size less one, so a cut never splits an escaped pair.
 */
#include "con_utils.h"

#include "cvar.h"

void Com_EscapeCommand(char *newCommand, const char *oldCommand, int len)
{
	const qboolean scripting = Cvar_VariableInteger("cmd_scripting") != 0;
	int o = 0;

	if (!newCommand || len <= 0)
		return;

	for (const char *c = oldCommand ? oldCommand : ""; *c; c++)
	{
		const qboolean pair = *c == '"' || (scripting && *c == '$');

		if (o + (pair ? 2 : 1) > len - 1)
			break;
		if (*c == '"')
			newCommand[o++] = '\\';
		else if (pair)
			newCommand[o++] = '$';
		newCommand[o++] = *c;
	}
	newCommand[o] = '\0';
}

qboolean Com_CheckBufferText(const char *text)
{
	if (!text)
		return false;
	for (const char *c = text; *c; c++)
	{
		if (*c == '\r' || *c == '\n' || (c[0] == '\\' && c[1] == '"'))
			return false;
	}
	return true;
}
