/*
 * infostring.h - info strings.
 */
#ifndef INFOSTRING_H
#define INFOSTRING_H

#include "orvond_types.h"

#endif
