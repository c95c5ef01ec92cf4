/*
 * build.cpp - the build identity printed in version texts, the engine log and
 * the server's replies: a day count from the compile date, the target system
 * and architecture, and the source revision the build system passes in.
 */
#include "crtlib.h"

#ifndef ORVO_COMMIT
#define ORVO_COMMIT "00000000" /* built outside a source checkout */
#endif

static const char *mon[12] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
static const int mond[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

/* days since 1 April 2015 for a date such as "Apr  1 2015" (the compiler's __DATE__ form) */
int Q_buildnum_date(const char *date)
{
	int m, b = 0, year;

	if (!date || Q_strlen(date) < 11)
		return 0;

	for (m = 0; m < 11; m++)
	{
		if (!Q_strnicmp(date, mon[m], 3))
			break;
		b += mond[m];
	}
	/* no match among the first eleven leaves m at 11 and b at 334: December */

	b += Q_atoi(date + 4) - 1;
	year = Q_atoi(date + 7);
	b += (int)((year - 1901) * 365.25);

	if (year % 4 == 0 && m > 1)
		b += 1;

	return b - 41728;
}

int Q_buildnum(void)
{
	static int b;

	if (!b)
		b = Q_buildnum_date(__DATE__);
	return b;
}

const char *Q_buildos(void)
{
#if defined(__linux__)
	return "Linux";
#else
	return "unknown";
#endif
}

const char *Q_buildarch(void)
{
#if defined(__x86_64__)
	return "amd64";
#elif defined(__i386__)
	return "i386";
#else
	return "unknown";
#endif
}

const char *Q_buildcommit(void)
{
	return ORVO_COMMIT;
}
