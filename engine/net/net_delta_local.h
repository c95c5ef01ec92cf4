/*
 * net_delta_local.h - the tables' state the codec in this folder reads
 * directly: the message writers skip the call to Delta_CustomEncode when a
 * table has nothing to reset and no encoder, which is most messages.
 */
#ifndef NET_DELTA_LOCAL_H
#define NET_DELTA_LOCAL_H

#include "net_encode.h"

/* a table some entry of which was switched off since its last reset */
extern qboolean dt_switched_off[DELTA_NUM_TABLES];

/* Delta_CustomEncode for the table of the index, dt being that table */
static inline void Delta_CustomEncodeIndex(int index, delta_info_t *dt, const void *from, const void *to)
{
	if (dt_switched_off[index] || dt->userCallback)
		Delta_CustomEncode(dt, from, to);
}

#endif
