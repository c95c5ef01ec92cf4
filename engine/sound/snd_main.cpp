/*
 * snd_main.cpp - start-up and shutdown of the sound file library. The pool
 * lives in host.soundpool from Sound_Init to Sound_Shutdown.
 */
#include "soundlib.h"
#include "zone.h"
#include "host.h"

void Sound_Init(void)
{
	host.soundpool = _Mem_AllocPool("SoundLib Pool", __FILE__, __LINE__);
}

void Sound_Shutdown(void)
{
	_Mem_Check(__FILE__, __LINE__);
	_Mem_FreePool(&host.soundpool, __FILE__, __LINE__);
}
