/*
 * cvar.h - console variables.
 */
#ifndef CVAR_H
#define CVAR_H

#include "orvond_types.h"

#endif
