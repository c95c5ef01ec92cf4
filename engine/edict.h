/*
 * edict.h - the engine's entity record as the game library sees it. The
 * edicts are one array that lives from loading to unloading the library;
 * pvPrivateData is the library's object for the entity (NULL when none).
 * Compiles as C.
 */
#ifndef EDICT_H
#define EDICT_H

#include "orvond_types.h"
#include "progdefs.h"

#define MAX_ENT_LEAFS 48 /* BSP leaves one edict remembers */

/* the node of a circular doubly linked list */
typedef struct link_s
{
	struct link_s *prev;
	struct link_s *next;
} link_t;

typedef struct edict_s
{
	qboolean free;    /* true while the edict is not in use */
	int serialnumber; /* advances at every free, so a stored index and serial go stale */
	link_t area;      /* the area-tree list the edict is linked in */
	int headnode;
	int num_leafs;
	short leafnums[MAX_ENT_LEAFS];
	float freetime; /* level time of the last free */
	void *pvPrivateData;
	entvars_t v;
} edict_t;

#endif
