/*
 * cvar.cpp - console variables: the sorted list, the protection rules of
 * the setters, latching, the info markers, the game library's records and
 * the variable commands. Engine records and all texts live in the host
 * pool; a held record (handed out by Cvar_Get or Cvar_FindVar) is never
 * freed, and while a library record owns its name it waits, mirrored, on
 * cvar_shadows.
 */
#include <math.h>
#include <string.h>

#include "cvar.h"
#include "com_parse.h"
#include "com_state.h"
#include "crtlib.h"
#include "orvo_limits.h"
#include "system.h"
#include "zone.h"
#include "base_cmd.h"
#include "cmd.h"

// Keeps the console variables in one name-sorted list and in the shared name table, which serves
// lookups by name. An ordinary change enters at Cvar_Set2, passes the protection rules there and
// goes through Cvar_ChangeValue, which cleans the text and raises the info markers, to
// Cvar_StoreString, which replaces the text and its numeric readings. A latched change stops
// earlier: its text waits in latched_string until a latch command applies it through Cvar_FullSet.
// Library records share the list, but the code uses only their name, string, value, flags and
// next; the remaining fields exist on engine records. Cvar_Init empties both lists, so it must run
// before anything is registered.
static convar_t *cvar_vars;    /* every variable, sorted by name (byte order) */
// Linked through the same next field as cvar_vars, so a record can be on just one of the two lists
// at a time.
static convar_t *cvar_shadows; /* held engine records displaced by a library record */

// Marker records: their modified field tells that some variable of that info group changed.
// Cvar_Init clears and creates them, and Cvar_RaiseInfoMarkers tolerates NULL until then.
convar_t *userinfo, *physinfo, *serverinfo, *renderinfo;

// Cvar_CensorCommand appends a space and this text with a fixed length of 4 (1 + 3), so a mask of
// another length needs that number changed too.
#define CVAR_MASK_TEXT "***"

static qboolean Cvar_IsExt(const convar_t *var)
{
	return (var->flags & CVAR_EXTDLL) ? true : false;
}

static convar_t *Cvar_Lookup(const char *name)
{
	return name ? (convar_t *)BaseCmd_Find(HM_CVAR, name) : NULL;
}

static qboolean Cvar_CheatsAllowed(void)
{
	convar_t *cheats = Cvar_Lookup("sv_cheats");
	return (cheats && Cvar_VariableInteger(cheats->name)) ? true : false;
}

/* a number read from a float, kept in range so a huge value cannot overflow */
static int Cvar_FloatToInt(float f)
{
	// Written as a negated comparison so that NaN, for which every ordering test is false, lands
	// here and becomes 0. Exactly -2147483648 also lands here and gives INT32_MIN, which is the
	// same number.
	if (!(f > -2147483648.0f))
		return f != f ? 0 : INT32_MIN;
	// 2147483648.0f is the first float above the int range; casting it or anything larger would be
	// undefined, so such values become INT32_MAX.
	if (!(f < 2147483648.0f))
		return INT32_MAX;
	return (int)f;
}

// A double quote is refused in names and values alike because it would end a quoted argument.
// Names also may not hold a backslash or ';', while a value may: "a;b" passes as a value and fails
// as a name. NULL fails in both cases.
qboolean Cvar_ValidateString(const char *s, qboolean isvalue)
{
	if (!s)
		return false;
	if (strchr(s, '"'))
		return false;
	if (!isvalue && (strchr(s, '\\') || strchr(s, ';')))
		return false;
	return true;
}

const char *Cvar_DisplayValue(const convar_t *var)
{
	if (!var || !var->string)
		return "";
	// An empty protected value is shown as empty, so a reader can tell that nothing is set without
	// seeing a value that is.
	if ((var->flags & CVAR_PROTECTED) && var->string[0])
		return CVAR_MASK_TEXT;
	return var->string;
}

const char *Cvar_DisplayDefault(const convar_t *var)
{
	// Library records have no reset_string, so they must be turned away before that field is read.
	if (!var || Cvar_IsExt(var) || !var->reset_string)
		return "";
	if ((var->flags & CVAR_PROTECTED) && var->reset_string[0])
		return CVAR_MASK_TEXT;
	return var->reset_string;
}

static void Cvar_RaiseInfoMarkers(int flags)
{
	if ((flags & CVAR_USERINFO) && userinfo)
		userinfo->modified = true;
	if ((flags & CVAR_PHYSICINFO) && physinfo)
		physinfo->modified = true;
	if ((flags & CVAR_SERVERINFO) && serverinfo)
		serverinfo->modified = true;
	if ((flags & CVAR_RENDERINFO) && renderinfo)
		renderinfo->modified = true;
}

static void Cvar_FreeText(char **text)
{
	if (*text)
		Mem_Free(*text);
	*text = NULL;
}

// Returns the address of the pointer that leads to var, either the head or the previous record's
// next, so a caller can unlink or replace the record without a special case for the head. NULL
// means it is not on that list.
static convar_t **Cvar_FindLink(convar_t **head, const convar_t *var)
{
	convar_t **link;

	for (link = head; *link; link = &(*link)->next)
	{
		if (*link == var)
			return link;
	}
	return NULL;
}

static convar_t *Cvar_FindShadow(const char *name)
{
	convar_t *s;

	for (s = cvar_shadows; s; s = s->next)
	{
		if (!Q_stricmp(s->name, name))
			return s;
	}
	return NULL;
}

/* a held engine record follows the library record that owns its name */
static void Cvar_SyncShadow(const convar_t *ext)
{
	convar_t *s = Cvar_FindShadow(ext->name);

	// Equal text returns early, so the shadow's modified mark is raised only by a real change of
	// value.
	if (!s || !ext->string || (s->string && !strcmp(s->string, ext->string)))
		return;

	Cvar_FreeText(&s->string);
	s->string = copystring(ext->string);
	s->value = Q_atof(s->string);
	s->integer = Q_atoi(s->string);
	s->modified = true;
}

/* replaces the value text and its readings; info markers are the caller's */
static void Cvar_StoreString(convar_t *var, const char *value)
{
	// The new copy is made before the old text is freed, so value may point into the variable's
	// own current string.
	char *old = var->string;

	var->string = copystring(value);
	if (old)
		Mem_Free(old);
	var->value = Q_atof(var->string);

	// integer and modified are not touched on a library record; its shadow, if there is one,
	// receives the new text, both readings and the modified mark instead.
	if (Cvar_IsExt(var))
	{
		Cvar_SyncShadow(var);
		return;
	}
	var->integer = Q_atoi(var->string);
	var->modified = true;
}

// Stops at the first name that is not smaller and links the record in front of it, then enters it
// in the name table. List and table must change together, because lookups use the table while
// listings and resets walk the list.
static void Cvar_InsertSorted(convar_t *var)
{
	convar_t **link;

	for (link = &cvar_vars; *link && strcmp((*link)->name, var->name) < 0; link = &(*link)->next)
		;
	var->next = *link;
	*link = var;
	BaseCmd_Insert(HM_CVAR, var, var->name);
}

// Frees each text separately, so no two fields of a record may share one allocation. The record
// must already be off its list and out of the name table.
static void Cvar_FreeRecord(convar_t *var)
{
	Cvar_FreeText(&var->name);
	Cvar_FreeText(&var->string);
	Cvar_FreeText(&var->reset_string);
	Cvar_FreeText(&var->latched_string);
	Cvar_FreeText(&var->description);
	Mem_Free(var);
}

/* takes an engine record out of the list and the name table; frees it unless held */
static void Cvar_Delete(convar_t **link)
{
	convar_t *var = *link;

	// The table entry goes while the name text still exists, since the record and its name may be
	// freed a few lines below.
	BaseCmd_Remove(HM_CVAR, var->name);
	*link = var->next;
	var->next = NULL;
	// A held record is only unlinked: pointers kept by modules stay readable, but a lookup of the
	// name no longer finds it.
	if (!var->held)
		Cvar_FreeRecord(var);
}

static convar_t *Cvar_NewRecord(const char *name, const char *value, int flags, const char *description)
{
	convar_t *var = (convar_t *)Mem_Alloc(com.mempool, sizeof(*var));

	var->name = copystring(name);
	var->string = copystring(value);
	// A second copy, not a shared pointer, because string and reset_string are replaced and freed
	// independently.
	var->reset_string = copystring(value);
	var->description = description ? copystring(description) : NULL;
	var->value = Q_atof(var->string);
	var->integer = Q_atoi(var->string);
	var->modified = true;
	var->flags = flags;
	return var;
}

/*
 * The engine's view of a name that a library record owns: a shadow record
 * that mirrors the library's value, so the caller may read every field.
 */
static convar_t *Cvar_ShadowFor(convar_t *ext, const char *value, int flags, const char *description)
{
	convar_t *s = Cvar_FindShadow(ext->name);

	if (!s)
	{
		// The shadow starts with the library's present value but takes the caller's default as its
		// reset text. If the library holds "800" and the engine asks with default "600", string is
		// "800" and reset_string is "600".
		s = Cvar_NewRecord(ext->name, ext->string ? ext->string : value, flags, description);
		Cvar_FreeText(&s->reset_string);
		s->reset_string = copystring(value);
		s->held = true;
		s->next = cvar_shadows;
		cvar_shadows = s;
	}
	return s;
}

// Finds or creates a variable. With hold the caller may keep the pointer, so the record is marked
// as not to be freed, and a name owned by a library yields its shadow. Without hold nothing is
// promised beyond the call. It returns NULL for a missing name, a bad info name or a name that
// belongs to a command.
static convar_t *Cvar_GetEx(const char *name, const char *value, int flags, const char *description, qboolean hold)
{
	convar_t *var;

	if (!name)
	{
		Sys_Break("Cvar_Get: passed NULL name\n");
		return NULL;
	}

	if (!value)
		value = "0";

	// Info variables get stricter checks. A bad name is refused outright, but a bad value merely
	// falls back to "0", so the variable still exists for the caller.
	if (flags & (CVAR_USERINFO | CVAR_SERVERINFO | CVAR_PHYSICINFO))
	{
		if (!Cvar_ValidateString(name, false))
		{
			MsgDev(D_ERROR, "invalid info cvar name string %s\n", name);
			return NULL;
		}
		if (!Cvar_ValidateString(value, true))
		{
			MsgDev(D_WARN, "invalid cvar value string: %s\n", value);
			value = "0";
		}
	}

	// Commands are dispatched before variables, so a variable with a command's name could not be
	// reached from the console.
	if (BaseCmd_Find(HM_CMD, name))
	{
		MsgDev(D_ERROR, "Cvar_Get: %s is a command\n", name);
		return NULL;
	}

	var = Cvar_Lookup(name);
	if (var && Cvar_IsExt(var))
	{
		var->flags |= flags;
		return hold ? Cvar_ShadowFor(var, value, flags, description) : var;
	}

	if (var)
	{
		// A variable first made from the console now gets a real owner. Its current value survives
		// and its default changes: after "set foo 5", a Cvar_Get of foo with default "1" leaves
		// string "5" and reset_string "1". An empty default does not claim the variable.
		if ((var->flags & CVAR_USER_CREATED) && !(flags & CVAR_USER_CREATED) && value[0])
		{
			var->flags &= ~CVAR_USER_CREATED;
			Cvar_FreeText(&var->reset_string);
			var->reset_string = copystring(value);
		}

		var->flags |= flags;

		if (!var->reset_string || !var->reset_string[0])
		{
			Cvar_FreeText(&var->reset_string);
			var->reset_string = copystring(value);
		}

		if (var->latched_string)
		{
			// The pending text is detached first because the forced Cvar_Set2 frees
			// latched_string; left in place, the text would be freed while still being read as the
			// new value. The local pointer is then freed here.
			char *latched = var->latched_string;

			var->latched_string = NULL;
			Cvar_Set2(var->name, latched, true);
			Mem_Free(latched);
		}

		if (description)
		{
			Cvar_FreeText(&var->description);
			var->description = copystring(description);
		}

		if (hold)
			var->held = true;
		return var;
	}

	var = Cvar_NewRecord(name, value, flags, description);
	var->held = hold;
	Cvar_InsertSorted(var);
	return var;
}

convar_t *Cvar_Get(const char *name, const char *value, int flags, const char *description)
{
	return Cvar_GetEx(name, value, flags, description, true);
}

// Links the library's own structure into the list instead of copying it, so that memory must stay
// valid until the record is unlinked. A second library record of the same name is refused, and so
// is a name that is already a command.
void Cvar_RegisterVariable(cvar_t *libvar)
{
	convar_t *var = (convar_t *)libvar, *old, **link;

	if (!libvar || !libvar->name)
	{
		Sys_Break("Cvar_RegisterVariable: NULL variable\n");
		return;
	}

	old = Cvar_Lookup(var->name);
	if (old && Cvar_IsExt(old))
	{
		MsgDev(D_ERROR, "Can't register variable %s, already defined\n", var->name);
		return;
	}

	if (old)
	{
		/* the library record takes the engine record's place and its value */
		link = Cvar_FindLink(&cvar_vars, old);
		// Ownership of the text moves to the library record, and the old pointer is cleared so
		// that freeing the old record cannot release it. The value already in effect wins: if the
		// library declares "800" and the engine record holds "600", the variable stays "600".
		var->string = old->string;
		old->string = NULL;
		var->value = Q_atof(var->string);
		var->flags |= CVAR_EXTDLL;
		var->next = old->next;
		if (link)
			*link = var;
		// The table must point at the new record before the old one may be freed below.
		BaseCmd_Replace(HM_CVAR, var, var->name);

		if (old->held)
		{
			// The text was moved away above, so the shadow needs its own copy to stay readable for
			// whoever holds it.
			old->string = copystring(var->string);
			old->next = cvar_shadows;
			cvar_shadows = old;
		}
		else
		{
			Cvar_FreeRecord(old);
		}
		return;
	}

	if (BaseCmd_Find(HM_CMD, var->name))
	{
		MsgDev(D_ERROR, "Cvar_Register: %s is a command\n", var->name);
		return;
	}

	// The library's initial text is not from the host pool. Copying it first lets Cvar_StoreString
	// free the string later like any other.
	var->string = copystring(var->string ? var->string : "");
	var->flags |= CVAR_EXTDLL;
	var->value = Q_atof(var->string);
	Cvar_InsertSorted(var);
}

// Callers may keep the result, so an engine record becomes held from here on. A library record is
// returned as it is, since its memory belongs to the library.
convar_t *Cvar_FindVar(const char *name)
{
	convar_t *var = Cvar_Lookup(name);

	if (var && !Cvar_IsExt(var))
		var->held = true;
	return var;
}

float Cvar_VariableValue(const char *name)
{
	convar_t *var = Cvar_Lookup(name);
	return var ? var->value : 0.0f;
}

int Cvar_VariableInteger(const char *name)
{
	convar_t *var = Cvar_Lookup(name);

	if (!var)
		return 0;
	// A library record has no integer reading to use, so it is derived from the float with range
	// limits.
	if (Cvar_IsExt(var))
		return Cvar_FloatToInt(var->value);
	return var->integer;
}

const char *Cvar_VariableString(const char *name)
{
	convar_t *var = Cvar_Lookup(name);
	return (var && var->string) ? var->string : "";
}

/* drops bytes 1 to 31 (and with high, 128 and above); an empty result is "default" */
static const char *Cvar_CleanValue(const char *value, char *out, size_t size, qboolean high)
{
	size_t o = 0;

	// Stops one byte short of size to leave room for the terminator. For example, "a", a tab and
	// "b" come out as "ab".
	for (; *value && o < size - 1; value++)
	{
		byte c = (byte)*value;

		if (c < 32 || (high && c >= 128))
			continue;
		out[o++] = (char)c;
	}
	out[o] = '\0';
	// The result is either the caller's buffer or a constant string, so it must be used or copied
	// before that buffer goes out of scope.
	return o ? out : "default";
}

/* the change itself, once the rules allowed it: clean, mark the info, store */
static convar_t *Cvar_ChangeValue(convar_t *var, const char *value)
{
	char clean[MAX_CLEAN_VALUE];

	if (var->flags & CVAR_PRINTABLEONLY)
	{
		value = Cvar_CleanValue(value, clean, sizeof(clean), false);
		// The callers compared the raw text; cleaning can make it equal to the stored value after
		// all. With "ab" stored, "a", a tab and "b" changes nothing and raises no marker.
		if (var->string && !strcmp(var->string, value))
			return var;
	}

	Cvar_RaiseInfoMarkers(var->flags);
	Cvar_StoreString(var, value);
	return var;
}

/* a game library's variable: no protection applies */
static convar_t *Cvar_SetExt(convar_t *var, const char *value)
{
	if (!value)
		value = "0";
	if (var->string && !strcmp(var->string, value))
		return var;
	return Cvar_ChangeValue(var, value);
}

/* a latched variable keeps the new value aside while the server or video runs */
static convar_t *Cvar_SetLatchedValue(convar_t *var, const char *value)
{
	// Asking again for the value that is already pending repeats neither the message nor the
	// allocation.
	if (var->latched_string && !strcmp(var->latched_string, value))
		return var;

	Cvar_FreeText(&var->latched_string);

	// CVAR_LATCH waits only while host_serverstate is nonzero, whereas CVAR_LATCH_VIDEO waits
	// regardless of the server. With neither condition met, the value is stored at once.
	if ((var->flags & CVAR_LATCH) && Cvar_VariableInteger("host_serverstate"))
	{
		MsgDev(D_INFO, "%s will be changed upon restarting.\n", var->name);
		var->latched_string = copystring(value);
	}
	else if (var->flags & CVAR_LATCH_VIDEO)
	{
		MsgDev(D_INFO, "%s will be changed upon restarting video.\n", var->name);
		var->latched_string = copystring(value);
	}
	else
	{
		Cvar_StoreString(var, value);
		return var;
	}

	// modified is raised although string still holds the old value, so code that reacts to it must
	// not take it as proof that string changed.
	var->modified = true;
	return var;
}

// The common setter. force skips the read-only, init, latch and cheat rules; a NULL value means
// the default for an engine record and "0" for a library record. A refused change still returns
// the unchanged record, so a non-NULL result does not mean the value was set.
convar_t *Cvar_Set2(const char *name, const char *value, qboolean force)
{
	convar_t *var;

	if (!Cvar_ValidateString(name, false))
	{
		MsgDev(D_ERROR, "Invalid cvar name string: %s\n", name ? name : "");
		return NULL;
	}

	var = Cvar_Lookup(name);
	// An unknown name is created. Without force it is marked as user created and is not held, so
	// "unsetall" can delete it again.
	if (!var)
		return Cvar_GetEx(name, value, force ? 0 : CVAR_USER_CREATED, NULL, false);

	if (Cvar_IsExt(var))
		return Cvar_SetExt(var, value);

	if (!value)
		value = var->reset_string ? var->reset_string : "";
	// Tested before the protection rules, so setting even a read-only variable to its present
	// value is silently accepted.
	if (var->string && !strcmp(var->string, value))
		return var;

	if (force)
	{
		Cvar_FreeText(&var->latched_string);
	}
	else
	{
		if (var->flags & (CVAR_READ_ONLY | CVAR_GLCONFIG))
		{
			MsgDev(D_INFO, "%s is read only.\n", name);
			return var;
		}

		if (var->flags & CVAR_INIT)
		{
			MsgDev(D_INFO, "%s is write protected.\n", name);
			return var;
		}

		if (var->flags & (CVAR_LATCH | CVAR_LATCH_VIDEO))
			return Cvar_SetLatchedValue(var, value);

		if ((var->flags & CVAR_CHEAT) && !Cvar_CheatsAllowed())
		{
			MsgDev(D_INFO, "%s is cheat protected.\n", name);
			return var;
		}
	}

	return Cvar_ChangeValue(var, value);
}

void Cvar_Set(const char *name, const char *value)
{
	Cvar_Set2(name, value, true);
}

void Cvar_SetLatched(const char *name, const char *value)
{
	Cvar_Set2(name, value, false);
}

void Cvar_SetFloat(const char *name, float value)
{
	char text[64]; /* "%f" of the largest negative float needs 47 */

	// The range test comes first because casting a larger float to int is undefined. Whole numbers
	// are written without decimals: 3.0 gives "3", while 0.5 gives "0.500000".
	if (fabsf(value) < 2147483648.0f && value == (float)(int)value)
		Q_snprintf(text, sizeof(text), "%i", (int)value);
	else
		Q_snprintf(text, sizeof(text), "%f", value);
	Cvar_Set2(name, text, true);
}

void Cvar_Reset(const char *name)
{
	Cvar_Set2(name, NULL, false);
}

// Sets value and flags with no protection check. For an existing record the given flags replace
// the old ones instead of being added, so a caller that wants to keep them must pass them back;
// only CVAR_EXTDLL is preserved. A pending latched_string is left alone.
void Cvar_FullSet(const char *name, const char *value, int flags)
{
	convar_t *var = Cvar_Lookup(name);

	if (!var)
	{
		Cvar_GetEx(name, value, flags, "", false);
		return;
	}

	if (!value)
		value = "";
	Cvar_RaiseInfoMarkers(var->flags);
	Cvar_StoreString(var, value);
	var->flags = Cvar_IsExt(var) ? (flags | CVAR_EXTDLL) : flags;
}

void Cvar_DirectSet(cvar_t *libvar, const char *value)
{
	char clean[MAX_CLEAN_VALUE];
	convar_t *var = (convar_t *)libvar;

	if (!libvar)
		return;

	// Compares the record itself and not just the name: a different structure with the same name,
	// or one already unlinked, must not have its string pointer freed here.
	if (!libvar->name || Cvar_Lookup(libvar->name) != var)
	{
		Sys_Break("Cvar_DirectSet: variable %s is not registered\n", libvar->name ? libvar->name : "");
		return;
	}

	if (!value)
		value = "0";
	if (strchr(value, '"'))
	{
		MsgDev(D_WARN, "Invalid cvar value string: %s\n", value);
		value = "0";
	}

	// These refusals are silent, and CVAR_RENDERINFO is among them although Cvar_Set2 does not
	// refuse it.
	if (var->flags & (CVAR_GLCONFIG | CVAR_LATCH_VIDEO | CVAR_READ_ONLY | CVAR_LATCH | CVAR_INIT | CVAR_RENDERINFO))
		return;
	if ((var->flags & CVAR_CHEAT) && !Cvar_CheatsAllowed())
		return;

	if (var->flags & CVAR_PRINTABLEONLY)
		value = Cvar_CleanValue(value, clean, sizeof(clean), true);

	// Compared after cleaning, so text that cleans down to the current value leaves the info
	// markers untouched.
	if (var->string && !strcmp(var->string, value))
		return;

	Cvar_RaiseInfoMarkers(var->flags);
	Cvar_StoreString(var, value);
}

// Handles a console line whose first word is the variable's name. The name alone prints the value,
// and a further argument sets it under the usual protection. True means the line was consumed,
// even when the change was refused.
qboolean Cvar_Command(convar_t *var)
{
	if (!var)
		return false;

	if (Cmd_Argc() == 1)
	{
		// Library records have no default to show, and for CVAR_INIT variables it is left out.
		if (var->flags & (CVAR_INIT | CVAR_EXTDLL))
			Msg("%s: %s\n", var->name, Cvar_DisplayValue(var));
		else
			Msg("%s: %s ( ^3%s^7 )\n", var->name, Cvar_DisplayValue(var), Cvar_DisplayDefault(var));
		return true;
	}

	Cvar_Set2(Cmd_Argv(0), Cmd_Argv(1), false);
	return true;
}

static const char *Cvar_DescriptionOf(const convar_t *var)
{
	if (Cvar_IsExt(var))
		return "game cvar";
	return var->description ? var->description : "user cvar";
}

void Cvar_LookupVars(int checkbit, void *buffer, void *ptr, setpair_t callback)
{
	convar_t *var;

	if (!callback)
		return;

	for (var = cvar_vars; var; var = var->next)
	{
		// A checkbit of 0 selects every variable.
		if (checkbit && !(var->flags & checkbit))
			continue;
		// A non-NULL buffer is passed through as the third argument; otherwise the callback gets
		// the description. The callback must not remove the current variable, because its next
		// pointer is read afterwards.
		callback(var->name, var->string, buffer ? buffer : (const void *)Cvar_DescriptionOf(var), ptr);
	}
}

convar_t *Cvar_GetList(void)
{
	return cvar_vars;
}

const char *Cvar_GetName(cvar_t *var)
{
	return var ? var->name : NULL;
}

/*
=============================================================================
censoring of echoed lines
=============================================================================
*/
static qboolean Cvar_IsSetCommand(const char *word)
{
	static const char *const sets[] = { "set", "seta", "sets", "setu", "setinfo", "setp", "setr", "setgl" };
	size_t i;

	for (i = 0; i < sizeof(sets) / sizeof(sets[0]); i++)
	{
		if (!Q_stricmp(word, sets[i]))
			return true;
	}
	return false;
}

static qboolean Cvar_IsProtectedName(const char *name)
{
	convar_t *var = Cvar_Lookup(name);
	return (var && (var->flags & CVAR_PROTECTED)) ? true : false;
}

static void Cvar_AppendSpan(char *out, size_t size, size_t *o, const char *from, size_t len)
{
	// Once the buffer is full, nothing more is added. This also keeps the unsigned subtraction
	// below from wrapping.
	if (*o + 1 >= size)
		return;
	if (len > size - 1 - *o)
		len = size - 1 - *o;
	memcpy(out + *o, from, len);
	*o += len;
	out[*o] = '\0';
}

static void Cvar_CensorText(const char *text, char *out, size_t size, int depth);

/* whether an alias text, as "alias" will store it (arguments joined by spaces), hides a secret */
static qboolean Cvar_AliasHidesSecret(const char *args, int depth)
{
	char joined[MAX_CMD_LINE], word[MAX_CMD_LINE], shown[MAX_CMD_LINE];
	char *p = (char *)args;

	// Aliases can define aliases, so the nesting depth is bounded. Past the limit the text is
	// treated as hiding something and gets masked.
	if (depth >= MAX_CENSOR_DEPTH)
		return true;

	joined[0] = '\0';
	while ((p = COM_ParseFile(p, word, sizeof(word))) != NULL)
	{
		if (joined[0])
			Q_strncat(joined, " ", sizeof(joined));
		Q_strncat(joined, word, sizeof(joined));
	}
	// Runs the joined text through the same censor; any difference means that something was
	// masked. If "secret" is protected, set secret 1 comes back as set secret ***, so the alias
	// line itself must be masked.
	Cvar_CensorText(joined, shown, sizeof(shown), depth + 1);
	return strcmp(joined, shown) ? true : false;
}

/*
 * One command as the executor will read it (after "$" and ':' while
 * scripting is on, with the same tokenizer). When it sets a protected
 * variable, by name, through the set family or inside an alias text, its
 * shown form (the words before the value, then a mask) goes to out.
 */
static qboolean Cvar_CensorCommand(const char *line, char *out, size_t size, int depth)
{
	char expanded[MAX_CMD_LINE], word[MAX_CMD_LINE];
	// The expanded text is what gets examined, so a name produced by "$" expansion is recognised
	// as well. p and the copied span refer to this text, not to line.
	const char *text = Cmd_PrepareLine(line, expanded, sizeof(expanded));
	char *p = COM_ParseFile((char *)text, word, sizeof(word));
	size_t o = 0;

	if (!p)
		return false;

	if (!Q_stricmp(word, "alias"))
	{
		p = COM_ParseFile(p, word, sizeof(word));
		if (!p || !Cvar_AliasHidesSecret(p, depth))
			return false;
	}
	else
	{
		// For the set family the variable is the second word; otherwise the first word is taken as
		// the variable's name.
		if (Cvar_IsSetCommand(word))
			p = COM_ParseFile(p, word, sizeof(word));
		if (!p || !Cvar_IsProtectedName(word))
			return false;
	}

	out[0] = '\0';
	// Copies everything up to the end of the last word read. With "secret" protected, alias a "set
	// secret 1" becomes alias a ***.
	Cvar_AppendSpan(out, size, &o, text, p - text);
	while (*p && (byte)*p <= ' ')
		p++;
	// With no value after the name there is nothing to hide, so a plain query is shown without a
	// mask.
	if (*p)
		Cvar_AppendSpan(out, size, &o, " " CVAR_MASK_TEXT, 4);
	return true;
}

/* splits text into commands exactly where the executor does */
static void Cvar_CensorText(const char *text, char *out, size_t size, int depth)
{
	size_t o = 0, left = strlen(text);

	out[0] = '\0';
	while (left)
	{
		// shown is larger than a line so that the mask still fits behind a full one.
		char line[MAX_CMD_LINE], shown[MAX_CMD_LINE + 8];
		int comment, len = Cbuf_ScanLine((const byte *)text, left > INT32_MAX ? INT32_MAX : (int)left, &comment);
		// A trailing comment is left out of the examined part. It still appears when the line is
		// copied unchanged, but not when the masked form replaces it.
		size_t keep = comment >= 0 ? (size_t)comment : (size_t)len;

		if (keep > sizeof(line) - 1)
			keep = sizeof(line) - 1;
		memcpy(line, text, keep);
		line[keep] = '\0';

		if (Cvar_CensorCommand(line, shown, sizeof(shown), depth))
			Cvar_AppendSpan(out, size, &o, shown, strlen(shown));
		else
			Cvar_AppendSpan(out, size, &o, text, len);

		if ((size_t)len >= left)
			break;
		// The separator is copied as it was. With "secret" protected, a;secret 1;b is handled as
		// pieces of 1, 8 and 1 characters and becomes a;secret ***;b.
		Cvar_AppendSpan(out, size, &o, text + len, 1);
		text += len + 1;
		left -= len + 1;
	}
}

void Cvar_CensorLine(const char *line, char *out, size_t size)
{
	if (!out || !size)
		return;
	out[0] = '\0';
	if (line)
		Cvar_CensorText(line, out, size, 0);
}

/*
=============================================================================
variable commands
=============================================================================
*/
void Cvar_Toggle_f(void)
{
	convar_t *var;
	int v;

	if (Cmd_Argc() != 2)
	{
		Msg("Usage: toggle <variable>\n");
		return;
	}

	var = Cvar_Lookup(Cmd_Argv(1));
	// Works on the whole-number part: 0.5 counts as 0 and becomes 1, while 2 becomes 0. An unknown
	// name is created with the value 1.
	v = (!var || Cvar_FloatToInt(var->value) == 0) ? 1 : 0;
	Cvar_Set2(Cmd_Argv(1), va("%i", v), false);
}

/*
 * Joins arguments first .. argc-1 with single spaces. A value that would
 * not fit is refused instead of being stored cut or empty.
 */
static qboolean Cvar_JoinValue(int first, char *out, size_t size)
{
	size_t total = 0;
	int i;

	out[0] = '\0';
	for (i = first; i < Cmd_Argc(); i++)
		total += strlen(Cmd_Argv(i)) + 1;

	// At least one argument must be present from first on: total is unsigned, and 0 - 1 would wrap
	// to a huge length. The 1 taken off is the space counted after the last argument.
	if (total - 1 > MAX_SET_VALUE)
	{
		Msg("%s: the value of %s is longer than %i characters, not set\n", Cmd_Argv(0), Cmd_Argv(1), MAX_SET_VALUE);
		return false;
	}

	for (i = first; i < Cmd_Argc(); i++)
	{
		Q_strncat(out, Cmd_Argv(i), size);
		if (i != Cmd_Argc() - 1)
			Q_strncat(out, " ", size);
	}
	return true;
}

/* the "set" family: set, then add a flag; a protection refusal still adds it */
static convar_t *Cvar_SetCommand(int mincount, int maxcount, const char *usage)
{
	char value[MAX_SET_VALUE + 4];
	int c = Cmd_Argc();

	// A maxcount of 0 means no upper limit.
	if (c < mincount || (maxcount && c > maxcount))
	{
		Msg("%s", usage);
		return NULL;
	}

	if (!Cvar_JoinValue(2, value, sizeof(value)))
		return NULL;

	Cvar_Set2(Cmd_Argv(1), value, false);
	// Looked up again by name, so the callers also get the record when the change itself was
	// refused, and NULL when no such variable exists.
	return Cvar_Lookup(Cmd_Argv(1));
}

static void Cvar_SetInfoCommand(const char *usage, int flag)
{
	convar_t *var = Cvar_SetCommand(3, 3, usage);

	if (!var)
		return;
	var->flags |= flag;
	// The set above raised markers according to the flags the variable had before. The flag just
	// added needs its own mark, or that info group would miss a newly joined variable.
	Cvar_RaiseInfoMarkers(flag);
}

void Cvar_Set_f(void)
{
	Cvar_SetCommand(3, 0, "Usage: set <variable> <value>\n");
}

void Cvar_SetS_f(void)
{
	Cvar_SetInfoCommand("Usage: sets <variable> <value>\n", CVAR_SERVERINFO);
}

void Cvar_SetU_f(void)
{
	Cvar_SetInfoCommand("Usage: setu <variable> <value>\n", CVAR_USERINFO);
}

void Cvar_SetP_f(void)
{
	Cvar_SetInfoCommand("Usage: setp <variable> <value>\n", CVAR_PHYSICINFO);
}

void Cvar_SetA_f(void)
{
	convar_t *var = Cvar_SetCommand(3, 0, "Usage: seta <variable> <value> [<description>]\n");

	if (!var)
		return;
	var->flags |= CVAR_ARCHIVE;
	// Library records have no description field to replace.
	if (!Cvar_IsExt(var))
	{
		Cvar_FreeText(&var->description);
		var->description = copystring("user archive cvar");
	}
}

// Unlike the rest of the set family this goes through Cvar_FullSet: no protection applies, and an
// existing variable loses its other flags, CVAR_ARCHIVE for example.
static void Cvar_FullSetCommand(const char *usage, int flags)
{
	if (Cmd_Argc() != 3)
	{
		Msg("%s", usage);
		return;
	}
	Cvar_FullSet(Cmd_Argv(1), Cmd_Argv(2), flags);
}

void Cvar_SetR_f(void)
{
	Cvar_FullSetCommand("Usage: setr <variable> <value>\n", CVAR_RENDERINFO);
}

void Cvar_SetGL_f(void)
{
	Cvar_FullSetCommand("Usage: setgl <variable> <value>\n", CVAR_GLCONFIG);
}

void Cvar_Reset_f(void)
{
	if (Cmd_Argc() != 2)
	{
		Msg("Usage: reset <variable>\n");
		return;
	}
	// The existence test matters because Cvar_Set2 creates unknown names, so a mistyped reset
	// would otherwise add a variable.
	if (Cvar_Lookup(Cmd_Argv(1)))
		Cvar_Set2(Cmd_Argv(1), NULL, false);
}

/* applies a kept value with Cvar_FullSet and drops it */
static void Cvar_ApplyLatched(convar_t *var)
{
	char *latched = var->latched_string;

	// Cleared before the text is freed so that the record never points at released memory. Passing
	// the variable's own flags keeps them unchanged.
	var->latched_string = NULL;
	Cvar_FullSet(var->name, latched, var->flags);
	Mem_Free(latched);
}

/* cheats off: back to the default, the current value kept aside; on: the kept value returns */
static void Cvar_ApplyCheatRule(convar_t *var, qboolean cheats)
{
	if (!(var->flags & CVAR_CHEAT) || !var->reset_string)
		return;

	if (!cheats)
	{
		// Copied first, because Cvar_FullSet frees the current text.
		char *current = copystring(var->string ? var->string : "");

		Cvar_FullSet(var->name, var->reset_string, var->flags);
		// A value kept earlier wins. With value "5" and default "1", the first pass leaves string
		// "1" and keeps "5"; a second pass with cheats still off finds "1", drops that copy and
		// keeps "5", so turning cheats on restores "5".
		if (!var->latched_string)
			var->latched_string = current;
		else
			Mem_Free(current);
	}
	else if (var->latched_string)
	{
		Cvar_ApplyLatched(var);
	}
}

static qboolean Cvar_CheatsComingOn(void)
{
	convar_t *cheats = Cvar_Lookup("sv_cheats");

	if (!cheats)
		return false;
	// A pending value of sv_cheats counts already. The walk in Cvar_Latched_f goes by name, so
	// variables sorted before sv_cheats are handled before its own latched value is applied.
	if (!Cvar_IsExt(cheats) && cheats->latched_string)
		return Q_atoi(cheats->latched_string) != 0;
	return Cvar_VariableInteger(cheats->name) != 0;
}

void Cvar_Latched_f(void)
{
	qboolean cheats;
	convar_t *var;

	if (!Cvar_Lookup("sv_cheats"))
	{
		Sys_Break("Cvar_Latched_f: sv_cheats is not registered\n");
		return;
	}
	cheats = Cvar_CheatsComingOn();

	for (var = cvar_vars; var; var = var->next)
	{
		if (Cvar_IsExt(var))
			continue;

		// The latched value is applied before the cheat rule, so a value that was waiting here
		// also comes under that rule in the same pass.
		if ((var->flags & CVAR_LATCH) && var->latched_string)
			Cvar_ApplyLatched(var);

		Cvar_ApplyCheatRule(var, cheats);
	}
}

// force handles the variables as if cheats were on, whatever sv_cheats says. Otherwise its current
// value decides; a pending one is not considered here.
void Cvar_SetCheatState(qboolean force)
{
	qboolean cheats = force || Cvar_CheatsAllowed();
	convar_t *var;

	for (var = cvar_vars; var; var = var->next)
	{
		if (!Cvar_IsExt(var))
			Cvar_ApplyCheatRule(var, cheats);
	}
}

void Cvar_LatchedVideo_f(void)
{
	convar_t *var;

	for (var = cvar_vars; var; var = var->next)
	{
		if (!Cvar_IsExt(var) && (var->flags & CVAR_LATCH_VIDEO) && var->latched_string)
			Cvar_ApplyLatched(var);
	}
}

static void Cvar_PrintListLine(const convar_t *var)
{
	static const struct
	{
		int flag;
		const char *tag;
	} tags[] = {
		{ CVAR_SERVERINFO, "SV    " },
		{ CVAR_USERINFO, "USER  " },
		{ CVAR_PHYSICINFO, "PHYS  " },
		{ CVAR_READ_ONLY, "READ  " },
		{ CVAR_INIT, "INIT  " },
		{ CVAR_ARCHIVE, "ARCH  " },
		{ CVAR_LATCH, "LATCH " },
		{ CVAR_LATCH_VIDEO, "VIDEO " },
		{ CVAR_GLCONFIG, "OPENGL" },
		{ CVAR_CHEAT, "CHEAT " },
	};
	char line[MAX_CMD_LINE];
	size_t i;

	line[0] = '\0';
	for (i = 0; i < sizeof(tags) / sizeof(tags[0]); i++)
		Q_strncat(line, (var->flags & tags[i].flag) ? tags[i].tag : " ", sizeof(line));

	Msg("%s %s \"%s\" %s\n", line, var->name, Cvar_DisplayValue(var), Cvar_DescriptionOf(var));
}

void Cvar_List_f(void)
{
	const char *filter = Cmd_Argc() > 1 ? Cmd_Argv(1) : NULL;
	int listed = 0, total = 0;
	convar_t *var;

	for (var = cvar_vars; var; var = var->next)
	{
		total++;
		// Names starting with '@' are internal and are not listed, but they still count in the
		// total.
		if (var->name[0] == '@' || !Cmd_ListFilterMatches(var->name, filter))
			continue;
		Cvar_PrintListLine(var);
		listed++;
	}

	Cmd_ListFooter("cvar", listed, total, filter, true);
}

void Cvar_Restart_f(void)
{
	convar_t **link;

	for (link = &cvar_vars; *link;)
	{
		convar_t *var = *link;

		// These are left exactly as they are; skipping the read-only ones also spares the info
		// markers created in Cvar_Init.
		if (var->flags & (CVAR_GLCONFIG | CVAR_READ_ONLY | CVAR_INIT | CVAR_RENDERINFO | CVAR_EXTDLL))
		{
			link = &var->next;
			continue;
		}

		/* a record a module holds is reset, never deleted */
		if ((var->flags & CVAR_USER_CREATED) && !var->held)
		{
			// link is not advanced, because after the deletion *link already points at the next
			// record.
			Cvar_Delete(link);
			continue;
		}

		Cvar_Set2(var->name, var->reset_string, true);
		link = &var->next;
	}
}

/* takes a library record out; a held engine record of that name returns to its place */
static void Cvar_UnlinkExt(convar_t **link)
{
	convar_t *var = *link, *shadow;

	// The library's entry must leave the table before the shadow is inserted under the same name
	// below.
	BaseCmd_Remove(HM_CVAR, var->name);
	*link = var->next;
	var->next = NULL;

	shadow = Cvar_FindShadow(var->name);
	if (shadow)
	{
		convar_t **slink = Cvar_FindLink(&cvar_shadows, shadow);

		if (slink)
			*slink = shadow->next;
		// The shadow was kept in step with the library's value, so the engine goes on with the
		// last value set. It is back in the sorted list, and the walk in Cvar_UnlinkLibrary may
		// meet it next as an ordinary engine record.
		Cvar_InsertSorted(shadow);
	}

	// Only the string came from the host pool; the record and its name belong to the library and
	// are not freed.
	Cvar_FreeText(&var->string);
	var->string = (char *)""; /* the library may still read it while it unloads */
}

/*
 * Takes a library's variables out while that library is not loaded: the
 * game library's records, or with clientdll everything marked
 * CVAR_CLIENTDLL (engine records of it are deleted unless held).
 */
static void Cvar_UnlinkLibrary(const char *loaded, const char *refusal, qboolean clientdll)
{
	convar_t **link;

	// Refused while the library is loaded, since it may still use its records.
	if (Cvar_VariableInteger(loaded))
	{
		MsgDev(D_NOTE, "%s", refusal);
		return;
	}

	for (link = &cvar_vars; *link;)
	{
		convar_t *var = *link;

		// Skips records of the other side: the game pass ignores what is marked CVAR_CLIENTDLL,
		// and the client pass ignores everything else. Both removal calls change *link, so link
		// moves on only when a record stays.
		if (clientdll != ((var->flags & CVAR_CLIENTDLL) != 0))
			link = &var->next;
		else if (Cvar_IsExt(var))
			Cvar_UnlinkExt(link);
		else if (clientdll)
			Cvar_Delete(link);
		else
			link = &var->next;
	}
}

void Cvar_Unlink_f(void)
{
	Cvar_UnlinkLibrary("host_gameloaded", "Can't unlink cvars while game is loaded.\n", false);
}

void Cvar_Unlink(void)
{
	Cvar_UnlinkLibrary("host_clientloaded", "Can't unlink cvars while client is loaded.\n", true);
}

void Cvar_Init(void)
{
	cvar_vars = NULL;
	cvar_shadows = NULL;
	userinfo = physinfo = serverinfo = renderinfo = NULL;

	// CVAR_READ_ONLY keeps unforced sets and "unsetall" away from these records. Cvar_Get also
	// marks them as held, so the global pointers stay valid.
	userinfo = Cvar_Get("@userinfo", "0", CVAR_READ_ONLY, "");
	physinfo = Cvar_Get("@physinfo", "0", CVAR_READ_ONLY, "");
	serverinfo = Cvar_Get("@serverinfo", "0", CVAR_READ_ONLY, "");
	renderinfo = Cvar_Get("@renderinfo", "0", CVAR_READ_ONLY, "");

	Cmd_AddRestrictedCommand("toggle", Cvar_Toggle_f, "toggles a console variable's value (use for more info)");
	Cmd_AddRestrictedCommand("set", Cvar_Set_f, "create or change the value of a console variable");
	Cmd_AddRestrictedCommand("sets", Cvar_SetS_f, "create or change the value of a serverinfo variable");
	Cmd_AddRestrictedCommand("setu", Cvar_SetU_f, "create or change the value of a userinfo variable");
	// A second name for the "setu" handler; both add CVAR_USERINFO.
	Cmd_AddRestrictedCommand("setinfo", Cvar_SetU_f, "create or change the value of a userinfo variable");
	Cmd_AddRestrictedCommand("setp", Cvar_SetP_f, "create or change the value of a physicinfo variable");
	Cmd_AddRestrictedCommand("setr", Cvar_SetR_f, "create or change the value of a renderinfo variable");
	Cmd_AddRestrictedCommand("setgl", Cvar_SetGL_f, "create or change the value of a opengl variable");
	Cmd_AddRestrictedCommand("seta", Cvar_SetA_f, "create or change the value of a console variable that will be saved to config.cfg");
	Cmd_AddRestrictedCommand("reset", Cvar_Reset_f, "reset any type of variable to initial value");
	Cmd_AddRestrictedCommand("latch", Cvar_Latched_f, "apply latched values");
	Cmd_AddRestrictedCommand("vidlatch", Cvar_LatchedVideo_f, "apply latched values for video subsystem");
	Cmd_AddRestrictedCommand("cvarlist", Cvar_List_f, "display all console variables beginning with the specified prefix");
	Cmd_AddRestrictedCommand("unsetall", Cvar_Restart_f, "reset all console variables to their default values");
	Cmd_AddRestrictedCommand("@unlink", Cvar_Unlink_f, "unlink static cvars defined in gamedll");
}
