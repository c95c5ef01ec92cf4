/*
 * host.cpp - host start-up, the frame loop and shutdown.
 */
#include "common.h"
