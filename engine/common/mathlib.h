/*
 * mathlib.h - vector and matrix math.
 */
#ifndef MATHLIB_H
#define MATHLIB_H

#include "orvond_types.h"

#endif
