/*
 * consistency.c - the sample game asks that the clients' copies of two of
 * the effect sprites every level precaches match the server's: one byte for
 * byte, one with the bounds given here. The engine marks them in the
 * resource list it sends at sign-on.
 */
#include <stddef.h>

#include "consistency.h"

void Consistency_Precache(const enginefuncs_t *eng)
{
	/* the glow's box as the sample game draws it */
	static float glow_mins[3] = { -8.0f, -8.0f, -8.0f };
	static float glow_maxs[3] = { 8.0f, 8.0f, 8.0f };

	if (!eng->pfnForceUnmodified)
		return;
	eng->pfnForceUnmodified(force_exactfile, NULL, NULL, "sprites/richo1.spr");
	eng->pfnForceUnmodified(force_model_specifybounds, glow_mins, glow_maxs, "sprites/animglow01.spr");
}
