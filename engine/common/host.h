/*
 * host.h - the host state record and the frame loop.
 */
#ifndef HOST_H
#define HOST_H

#include "orvond_types.h"

#endif
