/*
 * base_cmd.h - the one name table of commands, aliases and variables.
 *
 * 256 buckets chosen by the case-folding name hash; each bucket is a chain
 * with the newest node first. A node does not copy its name: it points at
 * the record's own name, so callers remove the node before they free the
 * record. Nodes come from the host pool.
 */
#ifndef BASE_CMD_H
#define BASE_CMD_H

#include "orvond_types.h"

#define HASH_SIZE 256

typedef enum base_command_type
{
	HM_DONTCARE = 0,
	HM_CVAR,    /* convar_t, or a game library's cvar_t */
	HM_CMD,     /* cmd_t */
	HM_CMDALIAS /* cmdalias_t */
} base_command_type_e;

typedef void base_command_t;

typedef struct base_command_hashmap_s
{
	base_command_t *basecmd;
	const char *name; /* the record's own name text */
	base_command_type_e type;
	struct base_command_hashmap_s *next;
} base_command_hashmap_t;

void BaseCmd_Init(void);
void BaseCmd_Insert(base_command_type_e type, base_command_t *basecmd, const char *name);
base_command_t *BaseCmd_Find(base_command_type_e type, const char *name);
void BaseCmd_FindAll(const char *name, base_command_t **cmd, base_command_t **alias, base_command_t **cvar);
qboolean BaseCmd_Replace(base_command_type_e type, base_command_t *basecmd, const char *name);
void BaseCmd_Remove(base_command_type_e type, const char *name);
base_command_hashmap_t *BaseCmd_GetBucket(const char *name);

#endif
