// "delta.lst" texts are read at every game start: whatever the bytes, the
// parser ends, and every table it builds holds at most its capacity, no field
// twice, bit counts of 1..32 and no multiplier of 0.
#include <stdint.h>
#include <string.h>
#include <string>

#include "net_encode.h"
#include "com_state.h"
#include "zone.h"

static void Check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!com.mempool)
		com.mempool = Mem_AllocPool("Zone Engine");

	std::string text((const char *)data, size);
	char fatal[256];
	Delta_ParseScript(&text[0], fatal, sizeof(fatal));

	for (int t = 0; t < Delta_NumTables(); t++)
	{
		delta_info_t *dt = Delta_FindStructByIndex(t);
		Check(dt->numFields >= 0 && dt->numFields <= dt->maxFields);
		Check(strnlen(dt->funcName, sizeof(dt->funcName)) < sizeof(dt->funcName));
		for (int i = 0; i < dt->numFields; i++)
		{
			const delta_t *e = &dt->pFields[i];
			Check(e->bits >= 1 && e->bits <= 32);
			Check(e->multiplier != 0.0f);
			Check(Delta_FindFieldInfo(dt->pInfo, e->name) != NULL);
			Check(Delta_FindField(dt->pFields, e->name) == i);
		}
	}
	delta_init = true; /* frees what this input built */
	Delta_Shutdown();
	return 0;
}
