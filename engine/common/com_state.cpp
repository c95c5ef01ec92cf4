/*
 * com_state.cpp - the shared record of the running host instance. It holds
 * no logic: the host fills it, the lower layers read it.
 */
#include "com_state.h"

#include <string.h>

com_state_t com;

void COM_ResetInstance(void)
{
	memset(&com, 0, sizeof(com));
}
