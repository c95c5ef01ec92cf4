/*
 * crclib.h - CRC-32, MD5, name hashing and the shared random generator.
 */
#ifndef CRCLIB_H
#define CRCLIB_H

#include "orvond_types.h"

#endif
