/*
 * pathlib_ref.h - the two wildcard matchers (matchpattern_with_separator and
 * Q_stricmpext) written as the plain recursions that define them. Exponential
 * on hostile patterns, so only the unit test and the fuzzer use them, on short
 * inputs, to check the engine's bounded matchers.
 */
#ifndef PATHLIB_REF_H
#define PATHLIB_REF_H

#include <cstring>

namespace pathlib_ref {

inline bool is_sep(const char *seps, char c)
{
	return seps && c && strchr(seps, c);
}

inline char fold(bool ci, char c)
{
	return (ci && c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
}

/* matchpattern_with_separator */
inline int match(const char *in, const char *p, bool ci, const char *seps, bool least_one)
{
	for (; *p; p++)
	{
		if (*p == '?')
		{
			if (!*in || is_sep(seps, *in))
				return 0;
			in++;
		}
		else if (*p == '*')
		{
			if (least_one)
			{
				if (!*in || is_sep(seps, *in))
					return 0;
				in++;
			}
			for (;; in++)
			{
				if (!*in || is_sep(seps, *in))
					return match(in, p + 1, ci, seps, least_one);
				if (match(in, p + 1, ci, seps, least_one))
					return 1;
			}
		}
		else
		{
			if (fold(ci, *p) != fold(ci, *in))
				return 0;
			in++;
		}
	}
	return *in == '\0';
}

/* Q_stricmpext: prefix match, '\\' escapes, case ignored */
inline bool prefix(const char *p, const char *t)
{
	for (;;)
	{
		if (!*p)
			return true;
		if (*p == '?')
		{
			if (!*t)
				return false;
			p++, t++;
		}
		else if (*p == '*')
		{
			while (*p == '*' || *p == '?')
			{
				if (*p == '?')
				{
					if (!*t)
						return false;
					t++;
				}
				p++;
			}
			if (!*p)
				return true;
			char c = (p[0] == '\\' && p[1]) ? p[1] : p[0];
			for (; *t; t++)
			{
				if (fold(true, *t) == fold(true, c) && prefix(p, t))
					return true;
			}
			return false;
		}
		else
		{
			char c = *p;
			if (p[0] == '\\' && p[1])
				c = *++p;
			if (fold(true, c) != fold(true, *t))
				return false;
			p++, t++;
		}
	}
}

} // namespace pathlib_ref

#endif
