/*
 * net_encode.h - the delta tables and the delta codec. Eight tables, one per
 * networked record, are built from "delta.lst" by Delta_Init at each game start
 * and freed by Delta_Shutdown when the game library goes; a delta message then
 * carries one change bit per table entry, each changed field in the encoding
 * its entry selects. Both sides must hold the same entries in the same order.
 */
#ifndef NET_ENCODE_H
#define NET_ENCODE_H

#include "orvond_types.h"
#include "net_buffer.h"
#include "entity_state.h"
#include "event_args.h"
#include "usercmd.h"
#include "weaponinfo.h"
#include "pm_movevars.h"

/* entry types; the names are also the words of "delta.lst" */
#define DT_BYTE           0x001
#define DT_SHORT          0x002
#define DT_FLOAT          0x004
#define DT_INTEGER        0x008
#define DT_ANGLE          0x010
#define DT_TIMEWINDOW_8   0x020
#define DT_TIMEWINDOW_BIG 0x040
#define DT_STRING         0x080
#define DT_SIGNED         0x100

/* delta_info_t.customEncode */
#define CUSTOM_NONE          0
#define CUSTOM_SERVER_ENCODE 1 /* "gamedll" */
#define CUSTOM_CLIENT_ENCODE 2 /* "clientdll" */

#define DELTA_NUM_TABLES 8

/* the built-in description of one record field; a list ends with a null name,
   and the position in its list is the field index on the wire */
typedef struct delta_field_s
{
	const char *name;
	int offset;
	int size; /* bytes; the capacity of a text field */
} delta_field_t;

/* one table entry; name points into the description list */
typedef struct delta_s
{
	const char *name;
	int offset;
	int size;
	int flags;             /* DT_* */
	float multiplier;      /* never 0 */
	float post_multiplier; /* the receiver's extra scale of DT_FLOAT */
	int bits;              /* 1..32 */
	qboolean bInactive;    /* unchanged for the message being written */
} delta_t;

typedef void (*pfnDeltaEncode)(delta_t *pFields, const byte *from, const byte *to);

/*
 * One table, in dt_info for the whole process. pFields is a host-pool block of
 * at most maxFields entries (numFields in use), made by the parser or
 * Delta_AddField and freed by Delta_Shutdown, which also drops userCallback:
 * the game library installs its encoders again after each Delta_Init.
 */
typedef struct delta_info_s
{
	const char *pName;
	const delta_field_t *pInfo;
	int maxFields;
	int numFields;
	delta_t *pFields;
	int customEncode; /* CUSTOM_* */
	char funcName[32];
	pfnDeltaEncode userCallback;
	qboolean bInitialized;
} delta_info_t;

extern qboolean delta_init; /* the tables were built */
extern int delta_serial;    /* raised by every change of a table's entries; the codec's plans follow it */

/* --- tables (net_delta.cpp) ------------------------------------------------ */
void Delta_Init(void);
void Delta_InitFields(void);
void Delta_Shutdown(void);
void Delta_InitClient(void);

/*
 * Reads the sections of a "delta.lst" text into the tables. A malformed entry
 * is reported and left out; false, with the fatal text in fatal, for an
 * unknown structure or a missing '{' (Delta_InitFields stops the program
 * with it).
 */
qboolean Delta_ParseScript(char *script, char *fatal, size_t fatalsize);
void Delta_ParseTable(char **delta_script, delta_info_t *dt, const char *encodeDll, const char *encodeFunc);
qboolean Delta_ParseField(char **delta_script, const delta_field_t *pInfo, delta_t *pField, qboolean bPost);
qboolean Delta_AddField(const char *pStructName, const char *pName, int flags, int bits, float mul, float post_mul);

int Delta_NumTables(void);
delta_info_t *Delta_FindStruct(const char *name);
delta_info_t *Delta_FindStructByIndex(int index);
delta_info_t *Delta_FindStructByEncoder(const char *encoderName);
delta_info_t *Delta_FindStructByDelta(const delta_t *pFields);
const delta_field_t *Delta_FindFieldInfo(const delta_field_t *pInfo, const char *fieldName);
int Delta_IndexForFieldInfo(const delta_field_t *pInfo, const char *fieldName);

/* svc_deltatable: one message per entry */
void Delta_WriteTableField(sizebuf_t *msg, int tableIndex, const delta_t *pField);
void Delta_ParseTableField(sizebuf_t *msg);

/* the game library's encoders and its per-message switches */
void Delta_CustomEncode(delta_info_t *dt, const void *from, const void *to);
void Delta_AddEncoder(const char *name, pfnDeltaEncode encodeFunc);
int Delta_FindField(delta_t *pFields, const char *fieldname);
void Delta_SetField(delta_t *pFields, const char *fieldname);
void Delta_UnsetField(delta_t *pFields, const char *fieldname);
void Delta_SetFieldByIndex(delta_t *pFields, int fieldNumber);
void Delta_UnsetFieldByIndex(delta_t *pFields, int fieldNumber);

/* --- field codec and message encoders (net_encode.cpp) -------------------- */

/* the conversions of numbers to the integers on the wire, one per rule */
typedef enum
{
	DELTA_CONV_FLOAT,      /* truncated toward zero to int32; NaN and out of range give INT_MIN */
	DELTA_CONV_SCALED_INT, /* truncated toward zero, its low 32 bits; NaN and infinities give 0 */
} delta_conv_t;
int32_t Delta_ConvertValue(delta_conv_t rule, double value);

int Delta_ClampIntegerField(int iValue, qboolean bSigned, int bits);
qboolean Delta_CompareField(delta_t *pField, void *from, void *to, float timebase);
qboolean Delta_WriteField(sizebuf_t *msg, delta_t *pField, void *from, void *to, float timebase);
qboolean Delta_ReadField(sizebuf_t *msg, delta_t *pField, void *from, void *to, float timebase);

/* the message writers compare records 32 bytes at a time where the processor
   can (the default), else 16; the bits written are the same either way, and
   tests run both */
void Delta_SetWideCompare(qboolean on);

void MSG_WriteDeltaUsercmd(sizebuf_t *msg, usercmd_t *from, usercmd_t *to);
void MSG_ReadDeltaUsercmd(sizebuf_t *msg, usercmd_t *from, usercmd_t *to);
void MSG_WriteDeltaEvent(sizebuf_t *msg, event_args_t *from, event_args_t *to);
void MSG_ReadDeltaEvent(sizebuf_t *msg, event_args_t *from, event_args_t *to);
qboolean MSG_WriteDeltaMovevars(sizebuf_t *msg, movevars_t *from, movevars_t *to);
void MSG_ReadDeltaMovevars(sizebuf_t *msg, movevars_t *from, movevars_t *to);
void MSG_WriteClientData(sizebuf_t *msg, clientdata_t *from, clientdata_t *to, float timebase);
void MSG_ReadClientData(sizebuf_t *msg, clientdata_t *from, clientdata_t *to, float timebase);
void MSG_WriteWeaponData(sizebuf_t *msg, weapon_data_t *from, weapon_data_t *to, float timebase, int index);
void MSG_ReadWeaponData(sizebuf_t *msg, weapon_data_t *from, weapon_data_t *to, float timebase);
void MSG_WriteDeltaEntity(entity_state_t *from, entity_state_t *to, sizebuf_t *msg, qboolean force, qboolean player, float timebase);
qboolean MSG_ReadDeltaEntity(sizebuf_t *msg, entity_state_t *from, entity_state_t *to, int number, qboolean player, float timebase);

#endif
