/*
 * crtlib_inline.h - the length, copy and compare helpers used everywhere.
 * All accept null pointers; the bounded ones never write past the size given.
 * When both pointers share their alignment the loops go four bytes at a time
 * (a word is skipped whole only when it holds no terminator); the results are
 * exactly those of the plain byte loops, which serve every other case.
 */
#ifndef CRTLIB_INLINE_H
#define CRTLIB_INLINE_H

#include <stdint.h>
#include <string.h>
#include "orvond_types.h"

/*
 * The word loops read whole aligned words that may extend past a terminator.
 * An aligned word never crosses a page, so the read is safe on the machine;
 * the empty asm hides the object's bounds so that the compiler neither warns
 * about nor reasons from it, and under AddressSanitizer the one load lives in
 * an uninstrumented function of its own.
 */
#if defined(__SANITIZE_ADDRESS__)
#define Q_WORDREAD __attribute__((no_sanitize_address, noinline))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Q_WORDREAD __attribute__((no_sanitize_address, noinline))
#endif
#endif
#ifndef Q_WORDREAD
#define Q_WORDREAD
#endif

typedef uint32_t __attribute__((may_alias)) q_word_t;

Q_WORDREAD static inline uint32_t Q_loadword(const void *p) /* p is 4-byte aligned */
{
	__asm__(""
			: "+r"(p));
	return *(const q_word_t *)p;
}

static inline int Q_wordhaszero(uint32_t w)
{
	return ((w - 0x01010101u) & ~w & 0x80808080u) != 0;
}

static inline int Q_samealign(const void *a, const void *b)
{
	return (((uintptr_t)a ^ (uintptr_t)b) & 3) == 0;
}

static inline int Q_upper(int c)
{
	return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

static inline int Q_lower(int c)
{
	return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

static inline size_t Q_strlen(const char *string)
{
	const char *p = string;

	if (!string)
		return 0;

	for (; (uintptr_t)p & 3; p++)
		if (!*p)
			return (size_t)(p - string);

	while (!Q_wordhaszero(Q_loadword(p)))
		p += 4;

	while (*p)
		p++;
	return (size_t)(p - string);
}

/* copies at most max characters of src and terminates dst; returns the count copied */
static inline size_t Q_strncpy_body(char *dst, const char *src, size_t max)
{
	size_t n = 0;

	if (Q_samealign(dst, src))
	{
		for (; ((uintptr_t)(src + n) & 3) && n < max && src[n]; n++)
			dst[n] = src[n];
		/* n keeps src + n aligned from here on */
		if (!((uintptr_t)(src + n) & 3))
		{
			while (max - n >= 4)
			{
				uint32_t w = Q_loadword(src + n);
				if (Q_wordhaszero(w))
					break;
				memcpy(dst + n, &w, 4);
				n += 4;
			}
		}
	}

	for (; n < max && src[n]; n++)
		dst[n] = src[n];
	dst[n] = '\0';
	return n;
}

static inline size_t Q_strcpy(char *dst, const char *src)
{
	if (!dst || !src)
		return 0;
	return Q_strncpy_body(dst, src, SIZE_MAX - 1);
}

/* a result of size or more tells the caller that the copy was cut */
static inline size_t Q_strncpy(char *dst, const char *src, size_t size)
{
	size_t copied;

	if (!src)
		return 0;
	if (!dst || !size)
		return Q_strlen(src);

	copied = Q_strncpy_body(dst, src, size - 1);
	return copied + Q_strlen(src + copied);
}

static inline size_t Q_strcat(char *dst, const char *src)
{
	size_t len;

	if (!dst || !src)
		return 0;
	len = Q_strlen(dst);
	return len + Q_strcpy(dst + len, src);
}

/* keeps dst at most size - 1 characters; returns the length it wanted, like Q_strncpy */
static inline size_t Q_strncat(char *dst, const char *src, size_t size)
{
	size_t len = 0;

	if (!dst || !src)
		return 0;

	while (len < size && dst[len])
		len++;
	if (len == size) /* no terminator inside the buffer: nothing can be appended */
		return size + Q_strlen(src);

	return len + Q_strncpy(dst + len, src, size - len);
}

static inline char *Q_strchr(const char *s, char c)
{
	if (!s)
		return NULL;
	for (;; s++)
	{
		if (*s == c)
			return (char *)s;
		if (!*s)
			return NULL;
	}
}

static inline char *Q_strrchr(const char *s, char c)
{
	const char *last = NULL;

	if (!s)
		return NULL;
	for (;; s++)
	{
		if (*s == c)
			last = s;
		if (!*s)
			return (char *)last;
	}
}

/*
 * The one compare loop behind Q_strcmp, Q_strncmp, Q_stricmp and Q_strnicmp:
 * -1, 0 or 1 by the first differing byte as unsigned, optionally folded to
 * upper case; two nulls are equal, a null s1 is less, a null s2 greater.
 */
static inline int Q_strncmp_body(const char *s1, const char *s2, size_t n, int fold)
{
	int aligned;

	if (s1 == s2)
		return 0;
	if (!s1)
		return -1;
	if (!s2)
		return 1;

	aligned = Q_samealign(s1, s2);

	while (n)
	{
		int c1, c2;

		/* identical words without a terminator compare equal whatever the folding */
		if (aligned && !((uintptr_t)s1 & 3))
		{
			while (n >= 4)
			{
				uint32_t w = Q_loadword(s1);
				if (w != Q_loadword(s2) || Q_wordhaszero(w))
					break;
				s1 += 4;
				s2 += 4;
				n -= 4;
			}
			if (!n)
				break;
		}

		c1 = (unsigned char)*s1++;
		c2 = (unsigned char)*s2++;
		n--;
		if (fold)
		{
			c1 = Q_upper(c1);
			c2 = Q_upper(c2);
		}
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			return 0;
	}
	return 0;
}

static inline int Q_strcmp(const char *s1, const char *s2) { return Q_strncmp_body(s1, s2, SIZE_MAX, 0); }
static inline int Q_stricmp(const char *s1, const char *s2) { return Q_strncmp_body(s1, s2, SIZE_MAX, 1); }
static inline int Q_strncmp(const char *s1, const char *s2, size_t n) { return Q_strncmp_body(s1, s2, n, 0); }
static inline int Q_strnicmp(const char *s1, const char *s2, size_t n) { return Q_strncmp_body(s1, s2, n, 1); }

#endif
