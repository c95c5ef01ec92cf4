/*
 * consistency.h - the files of the sample game whose client copies must
 * match the server's. The engine takes such requests only while a level
 * loads; game.c asks at activation, the end of loading, since the world's
 * spawn may also be run on a live level.
 */
#ifndef CONSISTENCY_H
#define CONSISTENCY_H

#include "eiface.h"

void Consistency_Precache(const enginefuncs_t *eng);

#endif
