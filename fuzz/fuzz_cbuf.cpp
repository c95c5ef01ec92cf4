/*
 * fuzz_cbuf.cpp - console text through the command buffer: queueing, line
 * splitting, "$" expansion, conditions, aliases and every built-in command.
 * The first byte switches scripting on; each input starts from a fresh
 * console so that aliases and variables of one input do not pile up. The
 * text is also echoed as a typed line, which reads it through the censor.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "netadr.h"
#include "com_state.h"
#include "system.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"
#include "cvar.h"
#include "server.h"

static char print_buffer[4096];
static size_t printed; /* the hook keeps only a count: the text is thrown away */

static void Fuzz_Flush(netadr_t adr, rdtype_t target, char *buffer)
{
	(void)adr;
	(void)target;
	printed += strlen(buffer);
}

static void Fuzz_ResetConsole(qboolean scripting)
{
	if (!com.mempool)
		com.mempool = Mem_AllocPool("Fuzz Console");
	else
		Mem_EmptyPool(com.mempool);

	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
	Cvar_Get("developer", "5", 0, "");
	Cvar_Get("cmd_scripting", scripting ? "1" : "0", CVAR_ARCHIVE, "");
	Cvar_Get("sv_cheats", "0", CVAR_LATCH, "");
	Cvar_Get("host_serverstate", "0", CVAR_INIT, "");
	Cvar_Get("host_gameloaded", "0", CVAR_INIT, "");
	Cvar_Get("host_clientloaded", "0", CVAR_INIT, "");
	Cvar_Get("rcon_password", "secret", CVAR_PROTECTED, "");

	sv_redirect.target = RD_CLIENT;
	sv_redirect.buffer = print_buffer;
	sv_redirect.buffersize = sizeof(print_buffer);
	sv_redirect.flush = Fuzz_Flush;
	sv_redirect.lines = -1;
	Sys_SetRconPrintHook(Rcon_Print);
	print_buffer[0] = '\0';
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *text;
	int round;

	if (!size)
		return 0;

	Fuzz_ResetConsole((data[0] & 1) ? true : false);

	text = (char *)malloc(size);
	memcpy(text, data + 1, size - 1);
	text[size - 1] = '\0';

	/* queue twice, once at each end, and run until "wait" stops holding it back */
	Cbuf_AddText(text);
	Cbuf_InsertText(text);
	for (round = 0; round < 2; round++)
		Cbuf_Execute();
	Cbuf_Clear();

	Cmd_ExecuteString(text, src_command);
	Cmd_EchoTypedText(text);
	free(text);
	return 0;
}
