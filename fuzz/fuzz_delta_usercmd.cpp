// Movement commands arrive from every client as delta-coded bits: a run of up
// to 28 reads over any bytes stays inside the message block and the records,
// and a text-free table never leaves anything undefined in a command.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "net_encode.h"
#include "com_state.h"
#include "zone.h"

/* every field, in encodings that span the codec's integer, float and angle rules */
static const char table[] =
	"usercmd_t none {\n"
	"DEFINE_DELTA( lerp_msec, DT_SHORT | DT_SIGNED, 9, 1.0 )\n"
	"DEFINE_DELTA( msec, DT_BYTE, 8, 1.0 )\n"
	"DEFINE_DELTA( viewangles[0], DT_ANGLE, 16, 1.0 )\n"
	"DEFINE_DELTA( viewangles[1], DT_ANGLE, 32, 1.0 )\n"
	"DEFINE_DELTA( viewangles[2], DT_ANGLE, 1, 1.0 )\n"
	"DEFINE_DELTA( forwardmove, DT_SIGNED | DT_FLOAT, 12, 1.0 )\n"
	"DEFINE_DELTA_POST( sidemove, DT_FLOAT, 32, 0.001, 1000.0 )\n"
	"DEFINE_DELTA( upmove, DT_SIGNED | DT_FLOAT, 32, 3.0 )\n"
	"DEFINE_DELTA( lightlevel, DT_BYTE, 3, 1.0 )\n"
	"DEFINE_DELTA( buttons, DT_SHORT, 16, 1.0 )\n"
	"DEFINE_DELTA( impulse, DT_BYTE | DT_SIGNED, 8, 2.0 )\n"
	"DEFINE_DELTA( weaponselect, DT_BYTE, 8, 1.0 )\n"
	"DEFINE_DELTA( impact_index, DT_INTEGER | DT_SIGNED, 32, 0.5 )\n"
	"DEFINE_DELTA( impact_position[0], DT_SIGNED | DT_FLOAT, 16, 8.0 )\n"
	"DEFINE_DELTA( impact_position[1], DT_TIMEWINDOW_8, 8, 1.0 )\n"
	"DEFINE_DELTA( impact_position[2], DT_TIMEWINDOW_BIG | DT_SIGNED, 20, 100.0 )\n"
	"}\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!delta_init)
	{
		com.mempool = Mem_AllocPool("Zone Engine");
		BF_InitMasks();
		std::string text(table);
		char fatal[256];
		if (!Delta_ParseScript(&text[0], fatal, sizeof(fatal)))
			__builtin_trap();
		delta_init = true;
	}

	/* the message in a block of exactly its size, so a read past it is caught */
	byte *mem = (byte *)malloc(size ? size : 1);
	memcpy(mem, data, size);
	sizebuf_t msg;
	MSG_Init(&msg, "usercmd", mem, (int)size);

	usercmd_t *cmds = (usercmd_t *)malloc(29 * sizeof(usercmd_t));
	memset(&cmds[0], 0, sizeof(usercmd_t));
	for (int i = 1; i <= 28 && !MSG_CheckOverflow(&msg); i++)
		MSG_ReadDeltaUsercmd(&msg, &cmds[i - 1], &cmds[i]);
	if (MSG_GetNumBitsWritten(&msg) > MSG_GetMaxBits(&msg))
		__builtin_trap();
	free(cmds);
	free(mem);
	return 0;
}
