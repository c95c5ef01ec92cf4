/*
 * cmd.h - command buffer, commands and aliases.
 */
#ifndef CMD_H
#define CMD_H

#include "orvond_types.h"

#endif
