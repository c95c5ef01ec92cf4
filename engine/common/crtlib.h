/*
 * crtlib.h - the engine's own text, number and formatting helpers, so that
 * null pointers, ASCII case folding, truncation and number syntax behave the
 * same everywhere (never the locale's). The printf family is the stb_sprintf
 * formatter under Q_ names; it also takes the "I64" and "hh" modifiers.
 * Rotating and static result buffers (va, Q_pretifymem, Q_timestamp) belong
 * to the main thread.
 */
#ifndef CRTLIB_H
#define CRTLIB_H

#include <stdarg.h>
#include "orvond_types.h"
#include "crtlib_inline.h"

/* formatting: Q_sprintf, Q_snprintf, Q_vsnprintf, Q_vsprintf, Q_vsprintfcb, Q_set_separators */
#define STB_SPRINTF_DECORATE(name) Q_##name
#include <stb/stb_sprintf.h>

#ifdef __cplusplus
extern "C" {
#endif

/* formats of Q_timestamp */
enum
{
	TIME_FULL = 0,   /* "Dec21 2026 [06:04.37]" */
	TIME_DATE_ONLY,  /* "Dec21 2026" */
	TIME_TIME_ONLY,  /* "06:04.37" */
	TIME_NO_SECONDS, /* "06:04" */
	TIME_YEAR_ONLY,  /* "2026" */
	TIME_FILENAME,   /* "Dec2026-21_06.04.37" */
};

#define VA_BUFFERS     256 /* a va() text stays valid for this many further calls */
#define VA_BUFFER_SIZE 1024

void Q_strnlwr(const char *in, char *out, size_t size_out); /* in and out may be one buffer */
void Q_strnupr(const char *in, char *out, size_t size_out);
qboolean Q_isdigit(const char *str); /* non-empty and only 0-9 */
char Q_tolower(const char in);
char Q_toupper(const char in);

int Q_hexvalue(int c);                                /* 0..15 for a hex digit of either case, else -1 */
int Q_atoi(const char *str);                          /* leading spaces, '-', 0x hex, 'c' char, decimal */
float Q_atof(const char *str);                        /* as Q_atoi with a fraction; no exponent */
void Q_atov(float *vec, const char *str, size_t siz); /* space-separated floats */

qboolean Q_stricmpext(const char *pattern, const char *text); /* '*', '?', '\' escapes; prefix match */
char *Q_strstr(const char *string, const char *string2);      /* null for an empty string2 */
char *Q_stristr(const char *string, const char *string2);

const char *Q_timestamp(int format);                            /* null for an unknown format */
const char *Q_pretifymem(double value, int digitsafterdecimal); /* "1,024 bytes", "1.50 Kb" */
char *va(const char *format, ...) STBSP__ATTRIBUTE_FORMAT(1, 2);

/* a copy of s in a new block of mempool, or of the host pool (com.mempool) when mempool is NULL */
char *_copystring(byte *mempool, const char *s, const char *filename, int fileline);
#define copystring(s)           _copystring(NULL, s, __FILE__, __LINE__)
#define copystringpool(pool, s) _copystring(pool, s, __FILE__, __LINE__)

/* the platform's block functions; a null destination is a fatal error naming the caller */
void _Q_memcpy(void *dest, const void *src, size_t count, const char *filename, int fileline);
void _Q_memmove(void *dest, const void *src, size_t count, const char *filename, int fileline);
void _Q_memset(void *dest, int set, size_t count, const char *filename, int fileline);
int _Q_memcmp(const void *src0, const void *src1, size_t count, const char *filename, int fileline);
#define Q_memcpy(dest, src, count)  _Q_memcpy(dest, src, count, __FILE__, __LINE__)
#define Q_memmove(dest, src, count) _Q_memmove(dest, src, count, __FILE__, __LINE__)
#define Q_memset(dest, val, count)  _Q_memset(dest, val, count, __FILE__, __LINE__)
#define Q_memcmp(src0, src1, count) _Q_memcmp(src0, src1, count, __FILE__, __LINE__)

/* build identity */
int Q_buildnum(void);                  /* days since 1 April 2015 at compile time */
int Q_buildnum_date(const char *date); /* the same for a date in the form "Mmm dd yyyy" */
const char *Q_buildos(void);
const char *Q_buildarch(void);
const char *Q_buildcommit(void); /* 8 hex digits of the source revision */

#ifdef __cplusplus
}
#endif

#endif
