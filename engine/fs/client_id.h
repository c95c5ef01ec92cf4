/*
 * client_id.h - the client identity: 32 lower-case hexadecimal digits, the MD5
 * of a 64-bit Bloom filter of the machine's serials. The server only checks
 * the form of identifiers clients send (ID_Verify); ID_Init builds the
 * machine's own from /sys disk serials and the machine id, kept in a 0600 file.
 */
#ifndef CLIENT_ID_H
#define CLIENT_ID_H

#include <stdint.h>
#include "orvond_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t bloomfilter_t; /* bit n set when some input hashed to n */

qboolean ID_Verify(const char *hex);    /* exactly 32 digits, not a run, at least 3 different digits */
qboolean ID_VerifyHEX(const char *hex); /* hexadecimal, at least 3 different digits, any length */

bloomfilter_t BloomFilter_Process(const char *buffer, int size); /* 0 unless size is 1..512 */
bloomfilter_t BloomFilter_ProcessStr(const char *buffer);        /* NULL gives 0 */
int BloomFilter_Weight(bloomfilter_t value);
qboolean BloomFilter_ContainsString(bloomfilter_t filter, const char *str);

/*
 * The serial sources, in place of the system queries: each token of the
 * file at path (under the source root) that passes ID_VerifyHEX is one
 * serial. ID_ProcessSource ORs their filters into value and gives their
 * count; ID_CheckSource counts those already contained in value.
 */
int ID_ProcessSource(bloomfilter_t *value, const char *path);
int ID_CheckSource(bloomfilter_t value, const char *path);
bloomfilter_t ID_GenerateRawId(void);                            /* disks first, then the machine */
int ID_CheckRawId(bloomfilter_t value);                          /* current serials value contains */
void ID_Check(void);                                             /* keeps or clears the identity by the hardware */
qboolean ID_ProcessFile(bloomfilter_t *value, const char *path); /* at most 255 hexadecimal bytes */

void ID_SetCustomClientID(const char *id); /* at most 255 characters; "" clears */
const char *ID_GetMD5(void);               /* the custom identity when set, else the machine's */
void ID_Init(void);                        /* builds or loads the identity, registers the commands */

/*
 * Where ID_Init reads and writes outside the game directory: the key file
 * (NULL: "$XDG_CONFIG_HOME/orvond/orvo_id", else "$HOME/.config/orvond/orvo_id")
 * and the root the serial sources are read under (NULL: "/"). Tests point
 * both into a scratch directory.
 */
void ID_SetPaths(const char *keyfile, const char *sourceroot);

#ifdef __cplusplus
}
#endif

#endif
