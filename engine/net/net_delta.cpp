/*
 * net_delta.cpp - the eight delta tables: the built-in field descriptions of
 * every networked record, the "delta.lst" parser, the svc_deltatable entry
 * message and the game library's encoders and field switches. A table never
 * holds more entries than its description has fields, and no field twice.
 * The codec that uses the tables is net_encode.cpp.
 */
#include <stddef.h>
#include <string.h>

#include "net_encode.h"
#include "net_delta_local.h"
#include "protocol.h"
#include "system.h"
#include "host_error.h"
#include "com_state.h"
#include "com_parse.h"
#include "crtlib.h"
#include "zone.h"
#include "filesystem.h"

// A macro and not a variable, because the messages below paste it onto their format strings as one
// literal.
#define DELTA_PATH "delta.lst"

/* a description row: name as written, offset and size from the declaration */
#define DF(type, m)                                             \
	{                                                           \
#m, (int)offsetof(type, m), (int)sizeof(((type *)0)->m) \
	}
// The member is turned into text exactly as spelled, subscript included, so CMD(viewangles[0]) is
// named "viewangles[0]". Scripts and lookups must use that same spelling.
#define CMD(m)     DF(usercmd_t, m)
#define PM(m)      DF(movevars_t, m)
#define EV(m)      DF(event_args_t, m)
#define WD(m)      DF(weapon_data_t, m)
#define CD(m)      DF(clientdata_t, m)
#define ES(m)      DF(entity_state_t, m)
// Each component is a row of its own with its own wire index, so a vector can be sent in part.
#define VEC3(X, m) X(m[0]), X(m[1]), X(m[2])

/* the order of every list is the field index on the wire */
static const delta_field_t cmd_fields[] = {
	CMD(lerp_msec), CMD(msec), VEC3(CMD, viewangles), CMD(forwardmove), CMD(sidemove),
	CMD(upmove), CMD(lightlevel), CMD(buttons), CMD(impulse), CMD(weaponselect),
	CMD(impact_index), VEC3(CMD, impact_position),
	{ NULL, 0, 0 }
};

static const delta_field_t pm_fields[] = {
	PM(gravity), PM(stopspeed), PM(maxspeed), PM(spectatormaxspeed), PM(accelerate),
	PM(airaccelerate), PM(wateraccelerate), PM(friction), PM(edgefriction), PM(waterfriction),
	PM(bounce), PM(stepsize), PM(maxvelocity), PM(zmax), PM(waveHeight), PM(footsteps),
	PM(skyName), PM(rollangle), PM(rollspeed), PM(skycolor_r), PM(skycolor_g), PM(skycolor_b),
	PM(skyvec_x), PM(skyvec_y), PM(skyvec_z), PM(fog_settings), PM(wateralpha),
	PM(skydir_x), PM(skydir_y), PM(skydir_z), PM(skyangle),
	{ NULL, 0, 0 }
};

// The position is the index that svc_deltatable carries: velocity[0] is 8 here, after flags,
// entindex, three origin and three angles rows.
static const delta_field_t ev_fields[] = {
	EV(flags), EV(entindex), VEC3(EV, origin), VEC3(EV, angles), VEC3(EV, velocity),
	EV(ducking), EV(fparam1), EV(fparam2), EV(iparam1), EV(iparam2), EV(bparam1), EV(bparam2),
	{ NULL, 0, 0 }
};

static const delta_field_t wd_fields[] = {
	WD(m_iId), WD(m_iClip), WD(m_flNextPrimaryAttack), WD(m_flNextSecondaryAttack),
	WD(m_flTimeWeaponIdle), WD(m_fInReload), WD(m_fInSpecialReload), WD(m_flNextReload),
	WD(m_flPumpTime), WD(m_fReloadTime), WD(m_fAimedDamage), WD(m_fNextAimBonus), WD(m_fInZoom),
	WD(m_iWeaponState), WD(iuser1), WD(iuser2), WD(iuser3), WD(iuser4),
	WD(fuser1), WD(fuser2), WD(fuser3), WD(fuser4),
	{ NULL, 0, 0 }
};

static const delta_field_t cd_fields[] = {
	VEC3(CD, origin), VEC3(CD, velocity), CD(viewmodel), VEC3(CD, punchangle), CD(flags),
	CD(waterlevel), CD(watertype), VEC3(CD, view_ofs), CD(health), CD(bInDuck), CD(weapons),
	CD(flTimeStepSound), CD(flDuckTime), CD(flSwimTime), CD(waterjumptime), CD(maxspeed),
	CD(fov), CD(weaponanim), CD(m_iId), CD(ammo_shells), CD(ammo_nails), CD(ammo_cells),
	CD(ammo_rockets), CD(m_flNextAttack), CD(tfstate), CD(pushmsec), CD(deadflag),
	CD(physinfo), CD(iuser1), CD(iuser2), CD(iuser3), CD(iuser4),
	CD(fuser1), CD(fuser2), CD(fuser3), CD(fuser4),
	VEC3(CD, vuser1), VEC3(CD, vuser2), VEC3(CD, vuser3), VEC3(CD, vuser4),
	{ NULL, 0, 0 }
};

// Three tables share this one description, so a row added here moves the wire indices of all
// three.
static const delta_field_t ent_fields[] = {
	ES(entityType), VEC3(ES, origin), VEC3(ES, angles), ES(modelindex), ES(sequence),
	ES(frame), ES(colormap), ES(skin), ES(solid), ES(effects), ES(scale), ES(eflags),
	ES(rendermode), ES(renderamt), ES(rendercolor.r), ES(rendercolor.g), ES(rendercolor.b),
	ES(renderfx), ES(movetype), ES(animtime), ES(framerate), ES(body),
	ES(controller[0]), ES(controller[1]), ES(controller[2]), ES(controller[3]),
	ES(blending[0]), ES(blending[1]), ES(blending[2]), ES(blending[3]),
	VEC3(ES, velocity), VEC3(ES, mins), VEC3(ES, maxs), ES(aiment), ES(owner),
	ES(friction), ES(gravity), ES(team), ES(playerclass), ES(health), ES(spectator),
	ES(weaponmodel), ES(gaitsequence), VEC3(ES, basevelocity), ES(usehull), ES(oldbuttons),
	ES(onground), ES(iStepLeft), ES(flFallVelocity), ES(fov), ES(weaponanim),
	VEC3(ES, startpos), VEC3(ES, endpos), ES(impacttime), ES(starttime),
	ES(iuser1), ES(iuser2), ES(iuser3), ES(iuser4), ES(fuser1), ES(fuser2), ES(fuser3), ES(fuser4),
	VEC3(ES, vuser1), VEC3(ES, vuser2), VEC3(ES, vuser3), VEC3(ES, vuser4),
	{ NULL, 0, 0 }
};

// The terminating NULL row is not counted: ev_fields has 19 rows and yields 18.
#define NUM_FIELDS(list) ((int)(sizeof(list) / sizeof(list[0])) - 1)
// These counts stop the build when a row is added or lost, since that would shift the indices both
// peers must agree on.
static_assert(NUM_FIELDS(ev_fields) == 18, "event_t field list");
static_assert(NUM_FIELDS(pm_fields) == 31, "movevars_t field list");
static_assert(NUM_FIELDS(cmd_fields) == 16, "usercmd_t field list");
static_assert(NUM_FIELDS(cd_fields) == 56, "clientdata_t field list");
static_assert(NUM_FIELDS(wd_fields) == 22, "weapon_data_t field list");
static_assert(NUM_FIELDS(ent_fields) == 91, "entity_state_t field list");
/* the text fields whose capacity the peers agree on */
static_assert(sizeof(((movevars_t *)0)->skyName) == 32, "skyName");
static_assert(sizeof(((clientdata_t *)0)->physinfo) == 256, "physinfo");

/* the table index is the order here; the last entry ends the list */
#define DT_TABLE(name, list)                                                \
	{                                                                       \
		name, list, NUM_FIELDS(list), 0, NULL, CUSTOM_NONE, "", NULL, false \
	}
// The order must match the TABLE_ enum in net_encode.cpp, which picks tables by number. The
// closing NULL entry lies outside DELTA_NUM_TABLES, so the loops here do not reach it.
static delta_info_t dt_info[DELTA_NUM_TABLES + 1] = {
	DT_TABLE("event_t", ev_fields),
	DT_TABLE("movevars_t", pm_fields),
	DT_TABLE("usercmd_t", cmd_fields),
	DT_TABLE("clientdata_t", cd_fields),
	DT_TABLE("weapon_data_t", wd_fields),
	DT_TABLE("entity_state_t", ent_fields),
	DT_TABLE("entity_state_player_t", ent_fields),
	DT_TABLE("custom_entity_state_t", ent_fields),
	{ NULL, NULL, 0, 0, NULL, CUSTOM_NONE, "", NULL, false },
};

// True once the tables are ready, whether built from the file by Delta_Init or received and closed
// by Delta_InitClient. While it is true, Delta_ParseTableField reads entries but drops them.
qboolean delta_init = false;
// Raised whenever entries are added, rebuilt or freed, so that the codec's cached plans are made
// again. It starts at 1 because a plan with serial 0 counts as never made. Switching a field on or
// off does not raise it: the codec reads bInactive from the entry itself.
int delta_serial = 1;

/* a table some entry of which was switched off since its last reset: entries
   go inactive only through the field services, so only these need one */
qboolean dt_switched_off[DELTA_NUM_TABLES];

/* line numbers of the script being parsed, for the messages that name them;
   positions only move forward, so counting goes on from the last answer */
static const char *script_start;
// Newlines before this position are already in script_line.
static const char *script_counted;
static int script_line;

// Must run before the first Delta_LineAt on a new text, or positions would be compared with a
// pointer into the previous one.
static void Delta_BeginScript(const char *script)
{
	script_start = script_counted = script;
	script_line = 1;
}

// Adds the newlines between the last position and pos, so a whole parse walks the text once. In
// "a\nb\nc", asking at c gives 3, and asking at b afterwards still gives 3.
static int Delta_LineAt(const char *pos)
{
	// With no script, a NULL position at the end of the text or a position already passed, the
	// last known line is the answer.
	if (!script_start || !pos || pos < script_counted)
		return script_line;
	for (; script_counted < pos && *script_counted; script_counted++)
		if (*script_counted == '\n')
			script_line++;
	return script_line;
}

/* --- lookups ----------------------------------------------------------------- */

int Delta_NumTables(void)
{
	return DELTA_NUM_TABLES;
}

// Table names match without regard to case, unlike field names. The result points into the static
// array, so it stays valid across Delta_Shutdown; only its contents change.
delta_info_t *Delta_FindStruct(const char *name)
{
	if (!name || !name[0])
		return NULL;
	for (int i = 0; i < DELTA_NUM_TABLES; i++)
		if (!Q_stricmp(dt_info[i].pName, name))
			return &dt_info[i];
	MsgDev(D_WARN, "Struct %s not found in delta_info\n", name);
	return NULL;
}

delta_info_t *Delta_FindStructByIndex(int index)
{
	// Needed for indices off the wire, where 4 bits can say 8..15, and for the -1 that
	// MSG_WriteDeltaEntity passes for an entity type without a table.
	if (index < 0 || index >= DELTA_NUM_TABLES)
		return NULL;
	return &dt_info[index];
}

delta_info_t *Delta_FindStructByEncoder(const char *encoderName)
{
	// An empty name has to be refused, since a table without a section has an empty funcName and
	// would match it.
	if (!encoderName || !encoderName[0])
		return NULL;
	// The first match wins, so when two sections name the same encoder only the earlier table is
	// found.
	for (int i = 0; i < DELTA_NUM_TABLES; i++)
		if (!Q_stricmp(dt_info[i].funcName, encoderName))
			return &dt_info[i];
	return NULL;
}

// Matches the address of the entry array itself, so a pointer to a later entry, or one taken
// before the array was moved by a reallocation, finds nothing.
delta_info_t *Delta_FindStructByDelta(const delta_t *pFields)
{
	// Tables without entries hold NULL here, so a NULL argument would otherwise match the first of
	// them.
	if (!pFields)
		return NULL;
	for (int i = 0; i < DELTA_NUM_TABLES; i++)
		if (dt_info[i].pFields == pFields)
			return &dt_info[i];
	return NULL;
}

const delta_field_t *Delta_FindFieldInfo(const delta_field_t *pInfo, const char *fieldName)
{
	int i = Delta_IndexForFieldInfo(pInfo, fieldName);
	return i < 0 ? NULL : &pInfo[i];
}

// The result is the wire index of the field, or -1. The walk ends at the NULL name, so every
// description list needs that last row.
int Delta_IndexForFieldInfo(const delta_field_t *pInfo, const char *fieldName)
{
	if (!pInfo || !fieldName || !fieldName[0])
		return -1;
	for (int i = 0; pInfo[i].name; i++)
		if (!Q_strcmp(pInfo[i].name, fieldName))
			return i;
	return -1;
}

// Gives the place in the table, which is not the wire index: with the default movevars, skyName is
// entry 15 and footsteps 16, while the description has them the other way round. With no entries
// the loop never touches the NULL array.
static int Delta_IndexOfEntry(const delta_info_t *dt, const char *name)
{
	for (int i = 0; i < dt->numFields; i++)
		if (!Q_strcmp(dt->pFields[i].name, name))
			return i;
	return -1;
}

/* --- building ---------------------------------------------------------------- */

qboolean Delta_AddField(const char *pStructName, const char *pName, int flags, int bits, float mul, float post_mul)
{
	// Appends at the end, and the place matters, because a message's change bits follow table
	// order. bInitialized is left alone; Delta_Init or Delta_InitClient sets it.
	delta_info_t *dt = Delta_FindStruct(pStructName);
	Assert(dt != NULL);
	if (!dt)
		return false;

	// The entry already there is kept, so a field set by the script wins over a later call. A NULL
	// name passes this test and is refused by the description lookup below.
	if (pName && Delta_IndexOfEntry(dt, pName) >= 0)
	{
		MsgDev(D_NOTE, "Delta_Add: %s->%s already existing\n", pStructName, pName);
		return false;
	}

	const delta_field_t *info = Delta_FindFieldInfo(dt->pInfo, pName);
	if (!info)
	{
		MsgDev(D_ERROR, "Delta_Add: couldn't find description for %s->%s\n", pStructName, pName ? pName : "");
		return false;
	}

	if (dt->numFields >= dt->maxFields)
	{
		MsgDev(D_WARN, "Delta_Add: can't add %s->%s encoder list is full\n", pStructName, pName);
		return false;
	}

	// The array may move, so entry pointers taken earlier must not be used after this call.
	dt->pFields = (delta_t *)Mem_Realloc(com.mempool, dt->pFields, (dt->numFields + 1) * sizeof(delta_t));
	delta_t *e = &dt->pFields[dt->numFields++];
	// The name points at the description's literal and not at the caller's text, so it outlives
	// the script buffer.
	e->name = info->name;
	e->offset = info->offset;
	e->size = info->size;
	e->flags = flags;
	e->bits = bits;
	e->multiplier = mul;
	e->post_multiplier = post_mul;
	e->bInactive = false;
	delta_serial++;
	return true;
}

/* reads the next token; false at the end of the script (token is then "") */
static qboolean Delta_Token(char **script, char *token, int size)
{
	// At the end of the text *script becomes NULL and the token empty. Callers that expect
	// punctuation can therefore ignore the result and just compare the token.
	char *p = COM_ParseFile(*script, token, size);
	*script = p;
	return p != NULL;
}

// Reads "( name , flags , bits , multiplier )", with one more number before the bracket when bPost
// is set. "( gravity , DT_SIGNED | DT_FLOAT , 16 , 8.0 )" gives both flags, 16 bits, multiplier 8
// and post multiplier 1. On false the entry may be half filled and must be dropped, and the script
// stays where reading stopped.
qboolean Delta_ParseField(char **delta_script, const delta_field_t *pInfo, delta_t *pField, qboolean bPost)
{
	char token[MAX_STRING];
	char *peek;

	Delta_Token(delta_script, token, sizeof(token));
	if (Q_strcmp(token, "("))
	{
		MsgDev(D_ERROR, "Delta_ParseField: expected '(', found '%s' instead\n", token);
		return false;
	}

	if (!Delta_Token(delta_script, token, sizeof(token)))
	{
		MsgDev(D_ERROR, "Delta_ParseField: missing field name\n");
		return false;
	}
	const delta_field_t *info = Delta_FindFieldInfo(pInfo, token);
	if (!info)
	{
		MsgDev(D_ERROR, "Delta_ParseField: unable to find field %s\n", token);
		return false;
	}

	Delta_Token(delta_script, token, sizeof(token));
	if (Q_strcmp(token, ","))
	{
		MsgDev(D_ERROR, "Delta_ParseField: expected ',', found '%s' instead\n", token);
		return false;
	}

	// Filled in before the numbers are read, because the messages below print pField->name.
	pField->name = info->name;
	pField->offset = info->offset;
	pField->size = info->size;
	pField->flags = 0;
	pField->bInactive = false;

	// Words are ORed together until a comma, so several types can be set at once; the codec then
	// goes by the first one it tests. Only the end of the script makes this loop fail.
	for (;;)
	{
		if (!Delta_Token(delta_script, token, sizeof(token)))
		{
			MsgDev(D_ERROR, "Delta_ParseField: expected ',', found '%s' instead\n", token);
			return false;
		}
		if (!Q_strcmp(token, ","))
			break;
		if (!Q_strcmp(token, "DT_BYTE"))
			pField->flags |= DT_BYTE;
		else if (!Q_strcmp(token, "DT_SHORT"))
			pField->flags |= DT_SHORT;
		else if (!Q_strcmp(token, "DT_FLOAT"))
			pField->flags |= DT_FLOAT;
		else if (!Q_strcmp(token, "DT_INTEGER"))
			pField->flags |= DT_INTEGER;
		else if (!Q_strcmp(token, "DT_ANGLE"))
			pField->flags |= DT_ANGLE;
		else if (!Q_strcmp(token, "DT_TIMEWINDOW_8"))
			pField->flags |= DT_TIMEWINDOW_8;
		else if (!Q_strcmp(token, "DT_TIMEWINDOW_BIG"))
			pField->flags |= DT_TIMEWINDOW_BIG;
		else if (!Q_strcmp(token, "DT_STRING"))
			pField->flags |= DT_STRING;
		else if (!Q_strcmp(token, "DT_SIGNED"))
			pField->flags |= DT_SIGNED;
		/* "|" and unknown words add nothing */
	}

	if (!Delta_Token(delta_script, token, sizeof(token)))
	{
		MsgDev(D_ERROR, "Delta_ReadField: %s field bits argument is missing\n", pField->name);
		return false;
	}
	// The range is not tested here; Delta_CheckEntry refuses counts outside 1..32 and a zero
	// multiplier.
	pField->bits = Q_atoi(token);

	Delta_Token(delta_script, token, sizeof(token));
	if (Q_strcmp(token, ","))
	{
		MsgDev(D_ERROR, "Delta_ReadField: expected ',', found '%s' instead\n", token);
		return false;
	}

	if (!Delta_Token(delta_script, token, sizeof(token)))
	{
		MsgDev(D_ERROR, "Delta_ReadField: %s missing 'multiplier' argument\n", pField->name);
		return false;
	}
	pField->multiplier = Q_atof(token);

	// The plain form takes 1, which leaves a float as it was read and costs a single 0 bit in
	// Delta_WriteTableField.
	if (bPost)
	{
		Delta_Token(delta_script, token, sizeof(token));
		if (Q_strcmp(token, ","))
		{
			MsgDev(D_ERROR, "Delta_ReadField: expected ',', found '%s' instead\n", token);
			return false;
		}
		if (!Delta_Token(delta_script, token, sizeof(token)))
		{
			MsgDev(D_ERROR, "Delta_ReadField: %s missing 'post_multiply' argument\n", pField->name);
			return false;
		}
		pField->post_multiplier = Q_atof(token);
	}
	else
		pField->post_multiplier = 1.0f;

	Delta_Token(delta_script, token, sizeof(token));
	if (Q_strcmp(token, ")"))
	{
		MsgDev(D_ERROR, "Delta_ParseField: expected ')', found '%s' instead\n", token);
		return false;
	}

	// The comma after an entry is optional. The script moves on only when one is found, so a '}'
	// or the next DEFINE_DELTA is left for Delta_ParseTable.
	peek = COM_ParseFile(*delta_script, token, sizeof(token));
	if (peek && !Q_strcmp(token, ","))
		*delta_script = peek;
	return true;
}

/* bytes that the codec reads and writes for the first type of flags that
   it tests (0 for a text, -1 when no type is set) */
static int Delta_TypeWidth(int flags)
{
	// The order must stay that of the codec: DT_BYTE | DT_FLOAT is coded as one byte, so its width
	// is 1 and not 4.
	if (flags & DT_BYTE)
		return 1;
	if (flags & DT_SHORT)
		return 2;
	if (flags & (DT_INTEGER | DT_FLOAT | DT_ANGLE | DT_TIMEWINDOW_8 | DT_TIMEWINDOW_BIG))
		return 4;
	if (flags & DT_STRING)
		return 0;
	return -1;
}

/* what the file format allows but the codec or the table cannot carry: each
   refused entry is named with its line and left out */
static qboolean Delta_CheckEntry(const delta_info_t *dt, const delta_t *e, int line)
{
	// A width of -1 passes the size test below. Such an entry is kept, but the codec treats it as
	// unchanged and spends one 0 bit on it per message.
	int width = Delta_TypeWidth(e->flags);

	// The bit range is what the 5-bit count of svc_deltatable can carry, and the codec divides by
	// the multiplier. The size test keeps the codec inside the field: DT_FLOAT on a 1-byte member
	// would touch 4 bytes. DT_STRING needs a member of more than 4 bytes, which rules out plain
	// numbers.
	if (dt->numFields >= dt->maxFields)
		MsgDev(D_ERROR, DELTA_PATH ":%i: %s->%s: the table holds only %i fields, entry left out\n", line, dt->pName, e->name, dt->maxFields);
	else if (Delta_IndexOfEntry(dt, e->name) >= 0)
		MsgDev(D_ERROR, DELTA_PATH ":%i: %s->%s is listed twice, entry left out\n", line, dt->pName, e->name);
	else if (e->bits < 1 || e->bits > 32)
		MsgDev(D_ERROR, DELTA_PATH ":%i: %s->%s: bit count %i outside 1..32, entry left out\n", line, dt->pName, e->name, e->bits);
	else if (e->multiplier == 0.0f)
		MsgDev(D_ERROR, DELTA_PATH ":%i: %s->%s: multiplier 0, entry left out\n", line, dt->pName, e->name);
	else if (width > e->size || (width == 0 && e->size <= 4))
		MsgDev(D_ERROR, DELTA_PATH ":%i: %s->%s: type wider than the %i-byte field, entry left out\n", line, dt->pName, e->name, e->size);
	else
		return true;
	return false;
}

// Starts just after the '{' of a section and consumes its '}'. A refused entry costs only itself,
// since words that are neither a DEFINE nor a '}' are skipped until the next one.
void Delta_ParseTable(char **delta_script, delta_info_t *dt, const char *encodeDll, const char *encodeFunc)
{
	char token[MAX_STRING];

	// Room for the full description is taken at once, so entries are added without moving the
	// array; the surplus is given back at the end.
	if (!dt->pFields)
		dt->pFields = (delta_t *)Mem_Alloc(com.mempool, dt->maxFields * sizeof(delta_t));
	dt->numFields = 0;

	while (Delta_Token(delta_script, token, sizeof(token)))
	{
		qboolean post = !Q_strcmp(token, "DEFINE_DELTA_POST");
		if (post || !Q_strcmp(token, "DEFINE_DELTA"))
		{
			// Taken before Delta_ParseField moves the script, so an entry spread over several
			// lines is reported where it starts.
			int line = Delta_LineAt(*delta_script);
			delta_t entry;
			memset(&entry, 0, sizeof(entry));
			if (Delta_ParseField(delta_script, dt->pInfo, &entry, post) && Delta_CheckEntry(dt, &entry, line))
				dt->pFields[dt->numFields++] = entry;
		}
		else if (token[0] == '}')
			break;
	}

	// This is the name Delta_AddEncoder searches for when the game library registers its function.
	Q_strncpy(dt->funcName, encodeFunc, sizeof(dt->funcName));
	// Any other word leaves customEncode as it was, which after a reset is CUSTOM_NONE, and
	// Delta_AddEncoder then refuses the table.
	if (!Q_stricmp(encodeDll, "none"))
		dt->customEncode = CUSTOM_NONE;
	else if (!Q_stricmp(encodeDll, "gamedll"))
		dt->customEncode = CUSTOM_SERVER_ENCODE;
	else if (!Q_stricmp(encodeDll, "clientdll"))
		dt->customEncode = CUSTOM_CLIENT_ENCODE;

	// An empty section still counts as initialized: the table has no array, and its messages carry
	// no change bits.
	if (dt->numFields == 0)
	{
		Mem_Free(dt->pFields);
		dt->pFields = NULL;
	}
	else if (dt->numFields < dt->maxFields)
		dt->pFields = (delta_t *)Mem_Realloc(com.mempool, dt->pFields, dt->numFields * sizeof(delta_t));
	dt->bInitialized = true;
	delta_serial++;
}

/* a repeated section is left out whole: its body is read up to its '}' */
static void Delta_SkipSection(char **script)
{
	char token[MAX_STRING];
	while (Delta_Token(script, token, sizeof(token)))
		if (token[0] == '}')
			break;
}

// A section is "struct dll func { entries }", or "struct none { entries }" with no function name.
// An unknown struct or a missing '{' ends the parse with the text in fatal, while a bad entry or a
// repeated section is only logged. Tables must have been reset, or their sections count as
// repeated.
qboolean Delta_ParseScript(char *script, char *fatal, size_t fatalsize)
{
	char name[MAX_STRING], dll[MAX_STRING], func[MAX_STRING], token[MAX_STRING];
	char *p = script;

	Delta_BeginScript(script);
	while (Delta_Token(&p, name, sizeof(name)))
	{
		delta_info_t *dt = name[0] ? Delta_FindStruct(name) : NULL;
		if (!dt)
		{
			Q_snprintf(fatal, fatalsize, DELTA_PATH ": unknown struct %s\n", name);
			return false;
		}
		// Kept from the heading, because the message about a repeated section comes after more
		// tokens were read.
		int line = Delta_LineAt(p);

		Delta_Token(&p, dll, sizeof(dll));
		if (Q_stricmp(dll, "none"))
			Delta_Token(&p, func, sizeof(func));
		else
			Q_strncpy(func, "null", sizeof(func));

		Delta_Token(&p, token, sizeof(token));
		if (token[0] != '{')
		{
			Q_snprintf(fatal, fatalsize, DELTA_PATH ": missing '{' in section %s\n", dt->pName);
			return false;
		}

		// Parsing it would restart the table at zero entries and overwrite those of the first
		// section.
		if (dt->bInitialized)
		{
			MsgDev(D_ERROR, DELTA_PATH ":%i: a second section for %s, left out\n", line, dt->pName);
			Delta_SkipSection(&p);
			continue;
		}
		Delta_ParseTable(&p, dt, dll, func);
	}
	// The caller frees the text after this, so the line counter must let go of it.
	script_start = NULL;
	return true;
}

void Delta_InitFields(void)
{
	char fatal[MAX_STRING];
	byte *text = FS_LoadFileTrusted(DELTA_PATH, NULL, false);

	if (!text)
	{
		Sys_Error("DELTA_Load: couldn't load file %s\n", DELTA_PATH);
		return;
	}
	qboolean ok = Delta_ParseScript((char *)text, fatal, sizeof(fatal));
	// Freed before the error is raised, as Sys_Error may not come back. The message was formatted
	// into the local buffer, so it does not depend on the text.
	Mem_Free(text);
	if (!ok)
	{
		Sys_Error("%s", fatal);
		return;
	}

	// Added after the parse, so a script that lists these fields keeps its own settings and
	// otherwise they come last in the table. With 16 signed bits and multiplier 8 the range is
	// -4096 to 4095.875 in steps of 1/8.
	Delta_AddField("event_t", "velocity[0]", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f);
	Delta_AddField("event_t", "velocity[1]", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f);
	Delta_AddField("event_t", "velocity[2]", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f);
}

/* the movement variables every client gets when the file has no section */
static void Delta_AddMovevarsDefaults(void)
{
	// The row order becomes the entry order, and with it the order of the change bits in every
	// movevars message.
	static const struct
	{
		const char *name;
		int flags, bits;
		float mul, post;
	} rows[] = {
		{ "gravity", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "stopspeed", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "maxspeed", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "spectatormaxspeed", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "accelerate", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "airaccelerate", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "wateraccelerate", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "friction", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "edgefriction", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "waterfriction", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "bounce", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "stepsize", DT_SIGNED | DT_FLOAT, 16, 16.0f, 1.0f },
		{ "maxvelocity", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "zmax", DT_SIGNED | DT_FLOAT, 16, 1.0f, 1.0f }, /* 18 bits in a big world */
		{ "waveHeight", DT_SIGNED | DT_FLOAT, 16, 16.0f, 8.0f },
		{ "skyName", DT_STRING, 1, 1.0f, 1.0f },
		{ "footsteps", DT_INTEGER, 1, 1.0f, 1.0f },
		{ "rollangle", DT_SIGNED | DT_FLOAT, 16, 32.0f, 1.0f },
		{ "rollspeed", DT_SIGNED | DT_FLOAT, 16, 8.0f, 1.0f },
		{ "skycolor_r", DT_SIGNED | DT_FLOAT, 12, 1.0f, 1.0f },
		{ "skycolor_g", DT_SIGNED | DT_FLOAT, 12, 1.0f, 1.0f },
		{ "skycolor_b", DT_SIGNED | DT_FLOAT, 12, 1.0f, 1.0f },
		{ "skyvec_x", DT_SIGNED | DT_FLOAT, 16, 32.0f, 1.0f },
		{ "skyvec_y", DT_SIGNED | DT_FLOAT, 16, 32.0f, 1.0f },
		{ "skyvec_z", DT_SIGNED | DT_FLOAT, 16, 32.0f, 1.0f },
		{ "skydir_x", DT_SIGNED | DT_FLOAT, 16, 32.0f, 1.0f },
		{ "skydir_y", DT_SIGNED | DT_FLOAT, 16, 32.0f, 1.0f },
		{ "skydir_z", DT_SIGNED | DT_FLOAT, 16, 32.0f, 1.0f },
		{ "skyangle", DT_ANGLE, 16, 1.0f, 1.0f },
		{ "wateralpha", DT_SIGNED | DT_FLOAT, 16, 32.0f, 1.0f },
		{ "fog_settings", DT_INTEGER, 32, 1.0f, 1.0f },
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
	{
		int bits = rows[i].bits;
		// At multiplier 1, 16 signed bits end at 32767, while 18 bits reach 131071.
		if (!Q_strcmp(rows[i].name, "zmax") && (com.features & FEATURE_BIG_WORLD))
			bits = 18;
		Delta_AddField("movevars_t", rows[i].name, rows[i].flags, bits, rows[i].mul, rows[i].post);
	}
}

void Delta_Init(void)
{
	// Old tables must go first, or each section of the file would be taken for a repeated one.
	if (delta_init)
		Delta_Shutdown();

	Delta_InitFields();
	delta_init = true;

	delta_info_t *dt = Delta_FindStruct("movevars_t");
	// An empty movevars_t section in the file also counts as present and keeps the defaults out.
	if (!dt->bInitialized)
	{
		Delta_AddMovevarsDefaults();
		// Delta_AddField does not set this, and without it the codec raises a Host_Error on the
		// first movevars message.
		dt->bInitialized = true;
	}
}

// Frees the entry arrays and forgets the encoders, so the game library has to register them again
// after the next Delta_Init and must not keep old entry pointers.
void Delta_Shutdown(void)
{
	if (!delta_init)
		return;
	for (int i = 0; i < DELTA_NUM_TABLES; i++)
	{
		delta_info_t *dt = &dt_info[i];
		dt->numFields = 0;
		dt->customEncode = CUSTOM_NONE;
		dt->userCallback = NULL;
		dt->bInitialized = false;
		dt->funcName[0] = '\0';
		if (dt->pFields)
			Mem_Free(dt->pFields);
		dt->pFields = NULL;
	}
	delta_init = false;
	delta_serial++;
}

// Closes the receiving of tables and so belongs after the last svc_deltatable entry, since later
// ones are dropped. Tables built by Delta_Init are left as they are, and if no entry has arrived
// delta_init stays false and the call can be repeated.
void Delta_InitClient(void)
{
	if (delta_init)
		return;
	for (int i = 0; i < DELTA_NUM_TABLES; i++)
	{
		// A table that received nothing stays uninitialized, and the codec raises a Host_Error
		// when a message needs it.
		if (dt_info[i].numFields > 0)
		{
			dt_info[i].bInitialized = true;
			delta_init = true;
		}
	}
}

/* --- svc_deltatable ------------------------------------------------------------ */

void Delta_WriteTableField(sizebuf_t *msg, int tableIndex, const delta_t *pField)
{
	delta_info_t *dt = Delta_FindStructByIndex(tableIndex);

	if (!pField || !pField->name)
		return;
	// Looked up before the first write, so a field that cannot be sent leaves the message
	// untouched.
	int nameIndex = dt ? Delta_IndexForFieldInfo(dt->pInfo, pField->name) : -1;
	if (!dt || !dt->bInitialized || nameIndex < 0)
	{
		MsgDev(D_ERROR, "Delta_WriteTableField: no field %s in table %i\n", pField->name, tableIndex);
		return;
	}

	// The widths and their order must match Delta_ParseTableField. With both multipliers 1 the
	// entry takes 37 bits: 8 + 4 + 8 + 10 + 5 and two 0 bits.
	MSG_WriteUBitLong(msg, svc_deltatable, 8);
	MSG_WriteUBitLong(msg, (uint32_t)tableIndex, 4);
	MSG_WriteUBitLong(msg, (uint32_t)nameIndex, 8);
	MSG_WriteUBitLong(msg, (uint32_t)pField->flags, 10);
	// Sent less one, so that 1..32 fits 5 bits as 0..31; the reader adds it back.
	MSG_WriteUBitLong(msg, (uint32_t)(pField->bits - 1), 5);

	if (pField->multiplier != 1.0f)
	{
		MSG_WriteOneBit(msg, 1);
		MSG_WriteFloat(msg, pField->multiplier);
	}
	else
		MSG_WriteOneBit(msg, 0);

	if (pField->post_multiplier != 1.0f)
	{
		MSG_WriteOneBit(msg, 1);
		MSG_WriteFloat(msg, pField->post_multiplier);
	}
	else
		MSG_WriteOneBit(msg, 0);
}

// Starts at the table index, so the caller has already read the svc_deltatable byte.
void Delta_ParseTableField(sizebuf_t *msg)
{
	int tableIndex = (int)MSG_ReadUBitLong(msg, 4);
	delta_info_t *dt = Delta_FindStructByIndex(tableIndex);
	if (!dt)
	{
		Host_Error("Delta_ParseTableField: not initialized");
		return;
	}

	int nameIndex = (int)MSG_ReadUBitLong(msg, 8);
	// The limit is the table's own description: index 20 is a movevars field but past the 18
	// fields of event_t.
	if (nameIndex < 0 || nameIndex >= dt->maxFields)
	{
		Host_Error("Delta_ParseTableField: wrong nameIndex");
		return;
	}

	int flags = (int)MSG_ReadUBitLong(msg, 10);
	int bits = (int)MSG_ReadUBitLong(msg, 5) + 1;
	float mul = 1.0f, post_mul = 1.0f;
	if (MSG_ReadOneBit(msg))
		mul = MSG_ReadFloat(msg);
	if (MSG_ReadOneBit(msg))
		post_mul = MSG_ReadFloat(msg);

	// Tested only after the whole entry is read, so the message stands at the next command even
	// when the entry is dropped.
	if (delta_init)
		return; /* built here from the file: the local entries stand */

	/* the codec divides by the multiplier and reaches the field by its type's width */
	const delta_field_t *info = &dt->pInfo[nameIndex];
	int width = Delta_TypeWidth(flags);
	// mul == mul is false only for NaN. The bit count needs no test, as 5 bits plus one always
	// gives 1..32.
	if (!(mul == mul) || mul == 0.0f || width > info->size || (width == 0 && info->size <= 4))
	{
		MsgDev(D_ERROR, "Delta_ParseTableField: %s->%s cannot be coded as sent, left out\n", dt->pName, info->name);
		return;
	}
	Delta_AddField(dt->pName, info->name, flags, bits, mul, post_mul);
}

/* --- the game library's encoders ------------------------------------------------ */

void Delta_CustomEncode(delta_info_t *dt, const void *from, const void *to)
{
	Assert(dt != NULL);
	// The pointer's distance from dt_info is the table number, so dt is expected to be an element
	// of that array.
	int index = (int)(dt - dt_info);
	if (index < 0 || index >= DELTA_NUM_TABLES || dt_switched_off[index])
	{
		// Every field is switched back on before the encoder runs, so what it turned off for one
		// message does not carry over to the next.
		for (int i = 0; i < dt->numFields; i++)
			dt->pFields[i].bInactive = false;
		if (index >= 0 && index < DELTA_NUM_TABLES)
			dt_switched_off[index] = false;
	}
	if (dt->userCallback)
		dt->userCallback(dt->pFields, (const byte *)from, (const byte *)to);
}

// Finds the table by the function name in its section, so it works only after the tables are
// built. The encoder stays until Delta_Shutdown.
void Delta_AddEncoder(const char *name, pfnDeltaEncode encodeFunc)
{
	delta_info_t *dt = Delta_FindStructByEncoder(name);

	if (!dt || !dt->bInitialized)
	{
		MsgDev(D_ERROR, "Delta_AddEncoder: couldn't find delta with specified custom encode %s\n", name ? name : "");
		return;
	}
	// Sections marked "none" carry the function name "null", so registering under that name can
	// find a table, but this test turns it away.
	if (dt->customEncode == CUSTOM_NONE)
	{
		MsgDev(D_ERROR, "Delta_AddEncoder: %s not supposed for custom encoding\n", dt->pName);
		return;
	}
	dt->userCallback = encodeFunc;
}

// Returns the entry's place in the table, as the ByIndex calls take it, and not the wire index. It
// holds only until the table is rebuilt.
int Delta_FindField(delta_t *pFields, const char *fieldname)
{
	delta_info_t *dt = Delta_FindStructByDelta(pFields);
	if (!dt || !fieldname || !fieldname[0])
		return -1;
	return Delta_IndexOfEntry(dt, fieldname);
}

// The last argument is the inactive state, so true switches the field off. A field that is off is
// written as unchanged, with a single 0 bit.
static void Delta_SetActiveByIndex(delta_t *pFields, int fieldNumber, qboolean inactive)
{
	delta_info_t *dt = Delta_FindStructByDelta(pFields);
	// A name that was not found arrives here as -1 and is ignored.
	if (dt && fieldNumber >= 0 && fieldNumber < dt->numFields)
	{
		dt->pFields[fieldNumber].bInactive = inactive;
		// Only switching off sets the mark; without it the message writers would skip the reset
		// and the field would stay off.
		if (inactive)
			dt_switched_off[dt - dt_info] = true;
	}
}

void Delta_SetField(delta_t *pFields, const char *fieldname)
{
	Delta_SetActiveByIndex(pFields, Delta_FindField(pFields, fieldname), false);
}

void Delta_UnsetField(delta_t *pFields, const char *fieldname)
{
	Delta_SetActiveByIndex(pFields, Delta_FindField(pFields, fieldname), true);
}

void Delta_SetFieldByIndex(delta_t *pFields, int fieldNumber)
{
	Delta_SetActiveByIndex(pFields, fieldNumber, false);
}

void Delta_UnsetFieldByIndex(delta_t *pFields, int fieldNumber)
{
	Delta_SetActiveByIndex(pFields, fieldNumber, true);
}
