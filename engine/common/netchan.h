/*
 * netchan.h - the net channel, fragments and file transfer.
 */
#ifndef NETCHAN_H
#define NETCHAN_H

#include "orvond_types.h"

#endif
