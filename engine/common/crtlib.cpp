/*
 * crtlib.cpp - text, number and formatting helpers, and the stb_sprintf
 * formatter behind the Q_*printf names (its implementation lives only here).
 * Case folding touches ASCII letters only; numbers are parsed by hand so
 * that the locale never matters. The result buffers of va, Q_pretifymem and
 * Q_timestamp are static and reused in turn.
 */
#include <math.h>
#include <string.h>
#include <time.h>
#include "crtlib.h"
#include "com_state.h"
#include "system.h"
#include "zone.h"

/* the formatter reads its format text a word at a time; keep those reads aligned */
#define STB_SPRINTF_NOUNALIGNED
#define STB_SPRINTF_IMPLEMENTATION
#include <stb/stb_sprintf.h>

void Q_strnlwr(const char *in, char *out, size_t size_out)
{
	size_t i;

	if (!in || !out || !size_out)
		return;
	for (i = 0; i < size_out - 1 && in[i]; i++)
		out[i] = (char)Q_lower((unsigned char)in[i]);
	out[i] = '\0';
}

void Q_strnupr(const char *in, char *out, size_t size_out)
{
	size_t i;

	if (!in || !out || !size_out)
		return;
	for (i = 0; i < size_out - 1 && in[i]; i++)
		out[i] = (char)Q_upper((unsigned char)in[i]);
	out[i] = '\0';
}

qboolean Q_isdigit(const char *str)
{
	if (!str || !*str)
		return false;
	for (; *str; str++)
		if (*str < '0' || *str > '9')
			return false;
	return true;
}

char Q_tolower(const char in)
{
	return (char)Q_lower((unsigned char)in);
}

char Q_toupper(const char in)
{
	return (char)Q_upper((unsigned char)in);
}

char *_copystring(byte *mempool, const char *s, const char *filename, int fileline)
{
	size_t size;
	char *b;

	if (!s)
		return NULL;
	if (!mempool)
		mempool = com.mempool;

	size = Q_strlen(s) + 1;
	b = (char *)_Mem_Alloc(mempool, size, filename, fileline);
	if (b)
		memcpy(b, s, size);
	return b;
}

/* ---- numbers -------------------------------------------------------------- */

int Q_hexvalue(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

enum
{
	NUM_DECIMAL,
	NUM_HEX,
	NUM_CHAR
};

/*
 * The syntax both number readers share: spaces (not tabs), an optional '-'
 * ("+" is not a sign), then "0x" hex digits, a quoted character or decimal
 * text. *p is left at the first hex digit, the quoted character or the
 * decimal text.
 */
static int number_start(const char **p, int *sign)
{
	const char *s = *p;

	*sign = 1;
	while (*s == ' ')
		s++;
	if (*s == '-')
	{
		*sign = -1;
		s++;
	}

	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
	{
		*p = s + 2;
		return NUM_HEX;
	}
	if (s[0] == '\'')
	{
		*p = s + 1;
		return NUM_CHAR;
	}
	*p = s;
	return NUM_DECIMAL;
}

int Q_atoi(const char *str)
{
	unsigned int value = 0; /* wraps like the 32-bit word it models: no overflow check */
	int sign, d;

	if (!str)
		return 0;

	switch (number_start(&str, &sign))
	{
	case NUM_HEX:
		for (; (d = Q_hexvalue((unsigned char)*str)) >= 0; str++)
			value = value * 16u + (unsigned int)d;
		break;
	case NUM_CHAR:
		return (signed char)*str * sign;
	default:
		for (; *str >= '0' && *str <= '9'; str++)
			value = value * 10u + (unsigned int)(*str - '0');
		break;
	}

	if (sign < 0)
		value = 0u - value;
	return (int)value;
}

float Q_atof(const char *str)
{
	double value = 0.0;
	int sign, d, total = 0, decimal = -1;

	if (!str)
		return 0.0f;

	switch (number_start(&str, &sign))
	{
	case NUM_HEX:
		for (; (d = Q_hexvalue((unsigned char)*str)) >= 0; str++)
			value = value * 16.0 + d;
		return (float)(value * sign);
	case NUM_CHAR:
		return (float)((signed char)*str * sign);
	default:
		break;
	}

	for (;; str++)
	{
		if (*str == '.')
			decimal = total; /* the last point counts */
		else if (*str >= '0' && *str <= '9')
		{
			value = value * 10.0 + (*str - '0');
			total++;
		}
		else
			break;
	}

	/* one division at a time, for the digits after the point */
	if (decimal >= 0)
	{
		for (; total > decimal; total--)
			value /= 10.0;
	}

	return (float)(value * sign);
}

void Q_atov(float *vec, const char *str, size_t siz)
{
	char buffer[MAX_STRING];
	const char *pstr;
	size_t j;

	if (!vec)
		return;
	for (j = 0; j < siz; j++)
		vec[j] = 0.0f;
	if (!str)
		return;

	Q_strncpy(buffer, str, sizeof(buffer));
	pstr = buffer;

	for (j = 0; j < siz; j++)
	{
		vec[j] = Q_atof(pstr);
		while (*pstr && *pstr != ' ')
			pstr++;
		if (!*pstr)
			break;
		pstr++;
	}
}

/* ---- search ----------------------------------------------------------------- */

/*
 * Wildcard compare: '*' any run, '?' one character, '\' makes the next pattern
 * character literal; reaching the end of the pattern is a match. Only the
 * latest '*' needs a way back: an earlier star can never do better than it.
 */
qboolean Q_stricmpext(const char *pattern, const char *text)
{
	const char *star_p = NULL, *star_t = NULL;

	if (!pattern || !text)
		return false;

	for (;;)
	{
		if (!*pattern)
			return true;

		if (*pattern == '*')
		{
			for (; *pattern == '*' || *pattern == '?'; pattern++)
			{
				if (*pattern == '?')
				{
					if (!*text)
						return false;
					text++;
				}
			}
			if (!*pattern)
				return true;
			star_p = pattern;
			star_t = text;
			continue;
		}

		if (*pattern == '?' && *text)
		{
			pattern++;
			text++;
			continue;
		}

		if (*pattern != '?')
		{
			const char *lit = pattern;

			if (*lit == '\\' && lit[1])
				lit++;
			if (*text && Q_lower((unsigned char)*lit) == Q_lower((unsigned char)*text))
			{
				pattern = lit + 1;
				text++;
				continue;
			}
		}

		/* mismatch: let the latest star swallow one more character */
		if (!star_p || !*star_t)
			return false;
		star_t++;
		pattern = star_p;
		text = star_t;
	}
}

static char *strstr_impl(const char *string, const char *string2, int fold)
{
	size_t len;
	int first;

	if (!string || !string2 || !*string2)
		return NULL;

	len = Q_strlen(string2);
	first = (unsigned char)string2[0];
	if (fold)
		first = Q_lower(first);

	for (; *string; string++)
	{
		int c = (unsigned char)*string;

		if (fold)
			c = Q_lower(c);
		if (c != first)
			continue;
		if (!(fold ? Q_strnicmp(string, string2, len) : Q_strncmp(string, string2, len)))
			return (char *)string;
	}
	return NULL;
}

char *Q_strstr(const char *string, const char *string2)
{
	return strstr_impl(string, string2, 0);
}

char *Q_stristr(const char *string, const char *string2)
{
	return strstr_impl(string, string2, 1);
}

/* ---- texts for humans ---------------------------------------------------------- */

const char *Q_timestamp(int format)
{
	static string timestamp;
	char work[MAX_STRING];
	const char *pattern;
	struct tm local;
	time_t now;

	switch (format)
	{
	case TIME_FULL: pattern = "%b%d %Y [%H:%M.%S]"; break;
	case TIME_DATE_ONLY: pattern = "%b%d %Y"; break;
	case TIME_TIME_ONLY: pattern = "%H:%M.%S"; break;
	case TIME_NO_SECONDS: pattern = "%H:%M"; break;
	case TIME_YEAR_ONLY: pattern = "%Y"; break;
	case TIME_FILENAME: pattern = "%b%Y-%d_%H.%M.%S"; break;
	default: return NULL;
	}

	time(&now);
	if (!localtime_r(&now, &local))
		return NULL;
	if (!strftime(work, sizeof(work), pattern, &local))
		work[0] = '\0';
	Q_strncpy(timestamp, work, sizeof(timestamp));
	return timestamp;
}

const char *Q_pretifymem(double value, int digitsafterdecimal)
{
	static char output[8][32];
	static int current;
	char *out = output[current];
	char val[32], fmt[32];
	const char *suffix, *mark, *in;
	size_t pos, i, o;

	current = (current + 1) & 7;

	if (value > 1048576.0)
	{
		value /= 1048576.0;
		suffix = " Mb";
	}
	else if (value > 1024.0)
	{
		value /= 1024.0;
		suffix = " Kb";
	}
	else
		suffix = " bytes";

	/* a whole number prints without decimals */
	if (fabs(value - (double)(long long)value) < 0.00001)
	{
		Q_snprintf(val, sizeof(val), "%i%s", (int)value, suffix);
	}
	else
	{
		Q_snprintf(fmt, sizeof(fmt), "%%.%if%s", digitsafterdecimal < 0 ? 0 : digitsafterdecimal, suffix);
		Q_snprintf(val, sizeof(val), fmt, value);
	}

	mark = Q_strchr(val, '.');
	if (!mark)
		mark = Q_strchr(val, ' ');
	pos = mark ? (size_t)(mark - val) : Q_strlen(val);

	/* thousands separators in the integer part */
	for (i = 0, o = 0, in = val; *in && o < sizeof(output[0]) - 1; in++, i++)
	{
		if (i > 0 && i < pos && (pos - i) % 3 == 0)
		{
			out[o++] = ',';
			if (o >= sizeof(output[0]) - 1)
				break;
		}
		out[o++] = *in;
	}
	out[o] = '\0';
	return out;
}

char *va(const char *format, ...)
{
	static char buffers[VA_BUFFERS][VA_BUFFER_SIZE];
	static int current;
	char *s = buffers[current];
	va_list args;

	current = (current + 1) % VA_BUFFERS;

	va_start(args, format);
	Q_vsnprintf(s, VA_BUFFER_SIZE, format, args);
	va_end(args);
	return s;
}

/* ---- checked block functions ---------------------------------------------------- */

void _Q_memcpy(void *dest, const void *src, size_t count, const char *filename, int fileline)
{
	if (!src || !count)
		return;
	if (!dest)
	{
		Sys_Error("memcpy: dest == NULL (called at %s:%i)\n", filename, fileline);
		return;
	}
	memcpy(dest, src, count);
}

void _Q_memmove(void *dest, const void *src, size_t count, const char *filename, int fileline)
{
	if (!src || !count)
		return;
	if (!dest)
	{
		Sys_Error("memmove: dest == NULL (called at %s:%i)\n", filename, fileline);
		return;
	}
	memmove(dest, src, count);
}

void _Q_memset(void *dest, int set, size_t count, const char *filename, int fileline)
{
	if (!dest)
	{
		Sys_Error("memset: dest == NULL (called at %s:%i)\n", filename, fileline);
		return;
	}
	memset(dest, set, count);
}

int _Q_memcmp(const void *src0, const void *src1, size_t count, const char *filename, int fileline)
{
	if (!src0)
	{
		Sys_Error("memcmp: src1 == NULL (called at %s:%i)\n", filename, fileline);
		return -1;
	}
	if (!src1)
	{
		Sys_Error("memcmp: src2 == NULL (called at %s:%i)\n", filename, fileline);
		return 1;
	}
	return memcmp(src0, src1, count);
}
