/*
 * crtlib.h - string, number and formatting helpers.
 */
#ifndef CRTLIB_H
#define CRTLIB_H

#include "orvond_types.h"

#endif
