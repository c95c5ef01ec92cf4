/*
 * consistency.h - the files of the sample game whose client copies must
 * match the server's: asked for while the world spawns, when the engine
 * takes such requests. game.c calls this from its spawn slot.
 */
#ifndef CONSISTENCY_H
#define CONSISTENCY_H

#include "eiface.h"

void Consistency_Precache(const enginefuncs_t *eng);

#endif
