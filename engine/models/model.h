/*
 * model.h - the model table as the host sees it: start-up, clearing at a
 * level's end or after an error, and shutdown. Model loading, the BSP loader
 * and collision come with the models module.
 */
#ifndef MODEL_H
#define MODEL_H

#include "orvond_types.h"

/* "Studio Cache": lives from Mod_Init to Mod_Shutdown */
extern byte *com_studiocache;

void Mod_Init(void);
void Mod_ClearAll(qboolean keep_playermodel);
void Mod_Shutdown(void);

#endif
