/*
 * soundlib.h - the sound file library as the host sees it: its pool
 * lives from Sound_Init to Sound_Shutdown. The loaders and the play-length
 * estimate come with the sound module.
 */
#ifndef SOUNDLIB_H
#define SOUNDLIB_H

#include "orvond_types.h"

/* "SoundLib Pool": every sound the library loads, NULL outside Sound_Init..Sound_Shutdown */
extern byte *sound_mempool;

void Sound_Init(void);
void Sound_Shutdown(void);

#endif
