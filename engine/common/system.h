/*
 * system.h - messages, fatal errors, the command-line store and the engine log.
 */
#ifndef SYSTEM_H
#define SYSTEM_H

#include "orvond_types.h"

#endif
