/*
 * sv_interim.cpp - stand-ins for functions that neighbouring modules of this
 * round define (the sound play-length estimate), so that the server links
 * before they land. Each definition goes
 * when its owner's lands.
 */
#include "sv_game.h"
#include "sv_pending.h"
#include "sv_sequence.h"
#include "server.h"
#include "filesystem.h"
#include "pathlib.h"
#include "model.h"

#include <string.h>

#pragma GCC diagnostic ignored "-Wunused-parameter"

unsigned int Sound_GetApproxWavePlayLen(const char *filepath)
{
	return 0;
}
