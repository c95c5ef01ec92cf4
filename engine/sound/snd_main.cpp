/*
 * snd_main.cpp - start-up and shutdown of the sound file library. The pool
 * lives in sound_mempool from Sound_Init to Sound_Shutdown.
 */
#include "soundlib.h"
#include "zone.h"

byte *sound_mempool;

void Sound_Init(void)
{
	sound_mempool = _Mem_AllocPool("SoundLib Pool", __FILE__, __LINE__);
}

void Sound_Shutdown(void)
{
	_Mem_Check(__FILE__, __LINE__);
	_Mem_FreePool(&sound_mempool, __FILE__, __LINE__);
}
