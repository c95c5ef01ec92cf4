/*
 * pathlib.cpp - path text helpers, the one path check for game-relative names
 * and the wildcard matcher. The matcher runs
 * a set of pattern positions over the text once, so its time stays
 * proportional to text length times pattern length for every pattern: it
 * sees patterns typed over remote console.
 */
#include "pathlib.h"
#include "crtlib.h"
#include "system.h"

#include <stdlib.h>

qboolean fs_ext_path;

static inline qboolean is_path_sep(char c)
{
	return c == '/' || c == '\\';
}

/* the last '/' or '\\' of text, or NULL */
static const char *last_path_sep(const char *text)
{
	const char *last = NULL;

	for (; *text; text++)
	{
		if (is_path_sep(*text))
			last = text;
	}
	return last;
}

/* the last '.' after the last '/', '\\' and ':', or NULL */
static const char *extension_dot(const char *text)
{
	const char *dot = NULL;

	for (; *text; text++)
	{
		if (*text == '.')
			dot = text;
		else if (is_path_sep(*text) || *text == ':')
			dot = NULL;
	}
	return dot;
}

/* copies text without its extension: up to the last '.' that no separator follows */
static void copy_without_extension(const char *text, char *out)
{
	const char *dot = NULL;
	size_t len;

	for (const char *p = text; *p; p++)
	{
		if (*p == '.')
			dot = p;
		else if (is_path_sep(*p))
			dot = NULL;
	}

	len = dot ? (size_t)(dot - text) : Q_strlen(text);
	memmove(out, text, len);
	out[len] = '\0';
}

void FS_FileBase(const char *in, char *out)
{
	const char *sep;

	if (!in || !*in || !out)
		return;

	sep = last_path_sep(in);
	copy_without_extension(sep ? sep + 1 : in, out);
}

void FS_MapFileBase(const char *in, char *out)
{
	const char *start;

	if (!in || !*in || !out)
		return;

	start = Q_strstr(in, "maps/");
	copy_without_extension(start ? start + 5 : in, out);
}

const char *FS_FileExtension(const char *in)
{
	const char *dot;

	if (!in)
		return "";

	dot = extension_dot(in);
	return dot ? dot + 1 : "";
}

const char *FS_FileWithoutPath(const char *in)
{
	const char *rest = in;

	if (!in)
		return in;

	for (const char *p = in; *p; p++)
	{
		if (is_path_sep(*p) || *p == ':')
			rest = p + 1;
	}
	return rest;
}

void FS_ExtractFilePath(const char *path, char *dest)
{
	const char *sep;

	if (!dest)
		return;
	dest[0] = '\0';
	if (!path)
		return;

	sep = last_path_sep(path);
	if (sep && sep > path)
	{
		size_t len = (size_t)(sep - path);
		memmove(dest, path, len);
		dest[len] = '\0';
	}
}

void FS_StripExtension(char *path)
{
	size_t len;

	if (!path)
		return;

	len = Q_strlen(path);
	if (len < 2)
		return;

	/* the first character is never taken for the dot: ".cfg" stays whole */
	for (size_t i = len - 1; i > 0; i--)
	{
		if (is_path_sep(path[i]) || path[i] == ':')
			return;
		if (path[i] == '.')
		{
			path[i] = '\0';
			return;
		}
	}
}

void FS_DefaultExtension(char *path, const char *extension, size_t size)
{
	size_t len;

	if (!path || !extension || !size)
		return;

	/* only '/' ends the scan: "dir.x\\file" finds the dot and stays as it is */
	len = Q_strlen(path);
	for (size_t i = len ? len - 1 : 0; i > 0; i--)
	{
		if (path[i] == '/')
			break;
		if (path[i] == '.')
			return;
	}

	size_t extlen = Q_strlen(extension);
	if (len >= size || extlen >= size - len)
		return; /* half an extension would name another file */
	memcpy(path + len, extension, extlen + 1);
}

const char *FS_FixFileCase(const char *path)
{
	return path;
}

int FS_CheckNastyPath(const char *path, qboolean isgamedir)
{
	size_t len;

	if (!path || !*path)
		return 2;

	if (fs_ext_path)
		return 0;

	len = Q_strlen(path);

	/* '\\' counts as '/' in every test below */
	for (size_t i = 0; i < len; i++)
	{
		unsigned char c = (unsigned char)path[i];

		if (c == ':')
			return 1; /* drive letters and other roots */
		if (c < 32 || c == 127)
			return 1;
		if (is_path_sep(path[i]) && is_path_sep(path[i + 1]))
			return 1;
	}

	if (Q_strstr(path, ".."))
		return 2;
	if (is_path_sep(path[0]))
		return 2;
	if (isgamedir && is_path_sep(path[len - 1]))
		return 2;

	for (size_t i = 0; i + 1 < len; i++)
	{
		if (is_path_sep(path[i]) && path[i + 1] == '.')
			return 2; /* hidden names and "./" below the top */
	}

	return 0;
}

/* ------------------------------------------------------------ wildcards --- */

typedef struct wildcard_s
{
	const char *pattern;
	size_t length; /* pattern length; position length is the accepting one */
	qboolean casefold;
	qboolean least_one; /* '*' needs at least one character */
	byte sep[256];      /* characters that '*' and '?' never take */
} wildcard_t;

static inline int fold_char(const wildcard_t *w, unsigned char c)
{
	return w->casefold ? Q_lower(c) : c;
}

/* a '*' that may match nothing lets the next position be active too */
static void wildcard_closure(const wildcard_t *w, byte *set)
{
	if (w->least_one)
		return;

	for (size_t i = 0; i < w->length; i++)
	{
		if (set[i] && w->pattern[i] == '*')
			set[i + 1] = 1;
	}
}

static int wildcard_run(const wildcard_t *w, const char *text)
{
	byte local[2][512];
	byte *cur, *next, *heap = NULL;
	size_t width = w->length + 1;
	int result = 0;

	if (width <= sizeof(local[0]))
	{
		cur = local[0];
		next = local[1];
	}
	else
	{
		/* plain heap: no pool is involved and nothing between here and free() can abort */
		heap = (byte *)malloc(width * 2);
		if (!heap)
			return 0;
		cur = heap;
		next = heap + width;
	}

	memset(cur, 0, width);
	cur[0] = 1;
	wildcard_closure(w, cur);

	for (;; text++)
	{
		unsigned char c = (unsigned char)*text;
		qboolean any = false;

		if (!c)
		{
			result = cur[w->length];
			break;
		}

		memset(next, 0, width);
		for (size_t i = 0; i < w->length; i++)
		{
			if (!cur[i])
				continue;

			char pc = w->pattern[i];
			if (pc == '*')
			{
				if (!w->sep[c])
				{
					next[i] = 1;
					if (w->least_one)
						next[i + 1] = 1;
				}
			}
			else if (pc == '?')
			{
				if (!w->sep[c])
					next[i + 1] = 1;
			}
			else if (fold_char(w, (unsigned char)pc) == fold_char(w, c))
			{
				next[i + 1] = 1;
			}
		}
		wildcard_closure(w, next);

		for (size_t i = 0; i < width && !any; i++)
			any = next[i] != 0;
		if (!any)
			break;

		byte *swap = cur;
		cur = next;
		next = swap;
	}

	free(heap);
	return result;
}

int matchpattern_with_separator(const char *in, const char *pattern, qboolean caseinsensitive,
	const char *separators, qboolean wildcard_least_one)
{
	wildcard_t w;

	Assert(in);
	if (!in)
		return 0; /* only while a fatal error is being handled */
	if (!pattern)
		return 0;

	memset(&w, 0, sizeof(w));
	w.pattern = pattern;
	w.length = Q_strlen(pattern);
	w.casefold = caseinsensitive;
	w.least_one = wildcard_least_one;
	for (const char *s = separators; s && *s; s++)
		w.sep[(unsigned char)*s] = 1;

	return wildcard_run(&w, in);
}

int matchpattern(const char *in, const char *pattern, qboolean caseinsensitive)
{
	return matchpattern_with_separator(in, pattern, caseinsensitive, "/\\:", false);
}
