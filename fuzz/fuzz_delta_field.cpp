// Delta_ReadField over each table: every described field of the table in an
// encoding chosen for its size (integers, floats, angles, time windows, texts),
// read from any bytes and timebases into a record in a block of exactly its
// size; then the record is written against its source, which must stay
// within the bounds of the texts and a message of a whole table's size. For
// the entity tables the message writer, from any bit of a buffer already
// holding bytes, must leave the very bytes of the field-by-field writer; the
// player table is a short one of types decided by their bytes, which the
// writer takes another way.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "net_encode.h"
#include "com_state.h"
#include "crtlib.h"
#include "zone.h"

static const size_t record_size[8] = {
	sizeof(event_args_t),
	sizeof(movevars_t),
	sizeof(usercmd_t),
	sizeof(clientdata_t),
	sizeof(weapon_data_t),
	sizeof(entity_state_t),
	sizeof(entity_state_t),
	sizeof(entity_state_t),
};

/* one section per table naming every field once */
static std::string MakeScript(void)
{
	static const char *wide[] = {
		"DT_INTEGER, 32, 1.0",
		"DT_INTEGER | DT_SIGNED, 13, 1.0",
		"DT_INTEGER, 20, 4.0",
		"DT_SIGNED | DT_FLOAT, 21, 8.0",
		"DT_FLOAT, 32, 1.0",
		"DT_ANGLE, 16, 1.0",
		"DT_TIMEWINDOW_8, 8, 1.0",
		"DT_TIMEWINDOW_BIG | DT_SIGNED, 24, 1000.0",
	};
	static const char *decided[] = {
		"DT_INTEGER, 32, 1.0",
		"DT_INTEGER | DT_SIGNED, 13, 1.0",
		"DT_SIGNED | DT_FLOAT, 21, 8.0",
		"DT_FLOAT, 32, 1.0",
		"DT_ANGLE, 16, 1.0",
		"DT_TIMEWINDOW_8, 8, 1.0",
	};
	std::string s;
	for (int t = 0; t < Delta_NumTables(); t++)
	{
		delta_info_t *dt = Delta_FindStructByIndex(t);
		const bool player = !strcmp(dt->pName, "entity_state_player_t");
		s += std::string(dt->pName) + " none {\n";
		for (int i = 0; dt->pInfo[i].name; i++)
		{
			const delta_field_t *f = &dt->pInfo[i];
			const char *enc;
			if (player && f->offset + f->size > 200)
				continue;
			if (player && f->size == 4)
				enc = decided[i % 6];
			else if (f->size == 1)
				enc = (i & 1) ? "DT_BYTE | DT_SIGNED, 5, 1.0" : "DT_BYTE, 8, 1.0";
			else if (f->size == 2)
				enc = (i & 1) ? "DT_SHORT | DT_SIGNED, 9, 1.0" : "DT_SHORT, 16, 1.0";
			else if (f->size == 4)
				enc = wide[(i + t) % 8];
			else
				enc = "DT_STRING, 1, 1.0";
			s += std::string("DEFINE_DELTA( ") + f->name + ", " + enc + " )\n";
		}
		s += "}\n";
	}
	return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!delta_init)
	{
		com.mempool = Mem_AllocPool("Zone Engine");
		BF_InitMasks();
		std::string text = MakeScript();
		char fatal[256];
		if (!Delta_ParseScript(&text[0], fatal, sizeof(fatal)))
			__builtin_trap();
		delta_init = true;
	}
	if (size < 1 + 4)
		return 0;

	int t = data[0] % 8;
	float timebase;
	memcpy(&timebase, data + 1, 4);
	data += 5;
	size -= 5;
	delta_info_t *dt = Delta_FindStructByIndex(t);
	size_t rs = record_size[t];

	/* from: the input's bytes again, so texts may lack their terminator */
	byte *from = (byte *)malloc(rs);
	byte *to = (byte *)malloc(rs);
	for (size_t i = 0; i < rs; i++)
		from[i] = size ? data[i % size] : 0;
	memcpy(to, from, rs);
	byte *mem = (byte *)malloc(size ? size : 1);
	memcpy(mem, data, size);

	sizebuf_t msg;
	MSG_Init(&msg, "field", mem, (int)size);
	for (int i = 0; i < dt->numFields; i++)
		Delta_ReadField(&msg, &dt->pFields[i], from, to, timebase);

	/* what was read, written against from: every conversion is defined for it */
	byte out[8192];
	sizebuf_t w;
	MSG_Init(&w, "write", out, sizeof(out));
	for (int i = 0; i < dt->numFields; i++)
		Delta_WriteField(&w, &dt->pFields[i], from, to, timebase);
	if (MSG_CheckOverflow(&w))
		__builtin_trap();

	if (t >= 5)
	{
		entity_state_t *a = (entity_state_t *)from, *b = (entity_state_t *)to;
		a->entityType = b->entityType = t == 7 ? ENTITY_CUSTOM : ENTITY_NORMAL;
		a->number = b->number = 1;
		const int start = size ? data[0] % 64 : 0;
		static byte got[8192], want[8192];
		for (size_t i = 0; i < sizeof(got); i++)
			got[i] = want[i] = size ? data[(i + 1) % size] : 0;
		sizebuf_t g, e;
		MSG_Init(&g, "writer", got, sizeof(got));
		MSG_Init(&e, "each", want, sizeof(want));
		MSG_SeekToBit(&g, start);
		MSG_SeekToBit(&e, start);
		MSG_WriteDeltaEntity(a, b, &g, true, t == 6, timebase);
		MSG_WriteUBitLong(&e, 1, 19);
		for (int i = 0; i < dt->numFields; i++)
			Delta_WriteField(&e, &dt->pFields[i], from, to, timebase);
		if (MSG_GetNumBitsWritten(&g) != MSG_GetNumBitsWritten(&e) || memcmp(got, want, sizeof(got)))
			__builtin_trap();
	}

	free(mem);
	free(to);
	free(from);
	return 0;
}
