/*
 * sv_forward.cpp - what the level start and the frame call of modules that
 * later work builds, in their least harmless form, grouped by that work.
 * Each group leaves this file when its module is built; none is left.
 */
