/*
 * random.h - the engine's one shared random generator and the kernel's
 * unpredictable numbers. The generator is reproducible from an explicit seed
 * and must never serve secrets: connect challenges and the like take
 * COM_SecureRandom* (getrandom) instead.
 */
#ifndef RANDOM_H
#define RANDOM_H

#include "orvond_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* the shared generator: seeds itself from the clock on the first draw */
void COM_SetRandomSeed(int lSeed);
int Com_RandomLong(int lLow, int lHigh);          /* [lLow, lHigh]; lLow when lHigh < lLow */
float Com_RandomFloat(float flLow, float flHigh); /* [flLow, flHigh) */
int lran1(void);                                  /* raw output, 1 .. 2147483646 */
float fran1(void);                                /* (0, 1) */

/* unpredictable bytes from the kernel; false when none could be had */
qboolean COM_SecureRandomBytes(void *buf, size_t len);
/* an unpredictable 32-bit number; a fatal error when the kernel gives none */
dword COM_SecureRandomLong(void);

#ifdef __cplusplus
}
#endif

#endif
