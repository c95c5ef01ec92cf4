/*
 * base_cmd.cpp - the shared name table of commands, aliases and variables.
 * Lookups fold ASCII case; removal matches the exact stored text. The table
 * only refers to records: whoever frees a record removes its node first.
 */
#include <math.h>
#include <string.h>

#include "base_cmd.h"
#include "com_state.h"
#include "crclib.h"
#include "crtlib.h"
#include "system.h"
#include "zone.h"

static base_command_hashmap_t *hashed_cmds[HASH_SIZE];

void BaseCmd_Init(void)
{
	memset(hashed_cmds, 0, sizeof(hashed_cmds));
}

base_command_hashmap_t *BaseCmd_GetBucket(const char *name)
{
	return hashed_cmds[Com_HashKey(name, HASH_SIZE)];
}

void BaseCmd_Insert(base_command_type_e type, base_command_t *basecmd, const char *name)
{
	dword hash = Com_HashKey(name, HASH_SIZE);
	base_command_hashmap_t *node = (base_command_hashmap_t *)Mem_Alloc(com.mempool, sizeof(*node));

	node->basecmd = basecmd;
	node->name = name;
	node->type = type;
	node->next = hashed_cmds[hash];
	hashed_cmds[hash] = node;
}

static base_command_hashmap_t *BaseCmd_FindNode(base_command_type_e type, const char *name)
{
	base_command_hashmap_t *node;

	for (node = BaseCmd_GetBucket(name); node; node = node->next)
	{
		if (node->type == type && !Q_stricmp(node->name, name))
			return node;
	}
	return NULL;
}

base_command_t *BaseCmd_Find(base_command_type_e type, const char *name)
{
	base_command_hashmap_t *node = BaseCmd_FindNode(type, name);

	return node ? node->basecmd : NULL;
}

/* the walk does not stop at a match, so of several nodes of one kind the oldest wins */
void BaseCmd_FindAll(const char *name, base_command_t **cmd, base_command_t **alias, base_command_t **cvar)
{
	base_command_hashmap_t *node;

	if (!cmd || !alias || !cvar)
	{
		Sys_Break("BaseCmd_FindAll: missing out-pointer\n");
		return;
	}

	*cmd = *alias = *cvar = NULL;

	for (node = BaseCmd_GetBucket(name); node; node = node->next)
	{
		if (Q_stricmp(node->name, name))
			continue;

		switch (node->type)
		{
		case HM_CMD: *cmd = node->basecmd; break;
		case HM_CMDALIAS: *alias = node->basecmd; break;
		case HM_CVAR: *cvar = node->basecmd; break;
		default: break;
		}
	}
}

qboolean BaseCmd_Replace(base_command_type_e type, base_command_t *basecmd, const char *name)
{
	base_command_hashmap_t *node = BaseCmd_FindNode(type, name);

	if (!node)
	{
		MsgDev(D_ERROR, "BaseCmd_Replace: couldn't find %s\n", name);
		return false;
	}

	node->basecmd = basecmd;
	node->name = name;
	return true;
}

void BaseCmd_Remove(base_command_type_e type, const char *name)
{
	dword hash = Com_HashKey(name, HASH_SIZE);
	base_command_hashmap_t *node, *prev = NULL;

	for (node = hashed_cmds[hash]; node; prev = node, node = node->next)
	{
		if (node->type != type || Q_strcmp(node->name, name))
			continue;

		if (prev)
			prev->next = node->next;
		else
			hashed_cmds[hash] = node->next;

		Mem_Free(node);
		return;
	}

	MsgDev(D_ERROR, "Couldn't find %s in buckets\n", name);
}
