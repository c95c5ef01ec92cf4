/*
 * random.cpp - the shared reproducible generator (Park and Miller's minimal
 * standard generator with a Bays-Durham shuffle of 32 entries) and the kernel's
 * unpredictable numbers. The generator's state lives for the whole process; an
 * explicit seed reproduces a sequence, so it must never make a secret.
 */
#include "random.h"
#include "system.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#define RAND_IA       16807
#define RAND_IM       2147483647
#define RAND_IQ       127773
#define RAND_IR       2836
#define RAND_NTAB     32
#define RAND_NDIV     (1 + (RAND_IM - 1) / RAND_NTAB)
#define RAND_MAXFLOAT 0.99999988f /* largest float below 1 that the scaling may give */

static int idum; /* 0 until seeded; negative asks for a refill of the shuffle table */
static int iy;   /* last output, 0 until the table is filled */
static int iv[RAND_NTAB];

/* one step of idum * 16807 mod (2^31 - 1), by Schrage's method without overflow */
static int ran_step(int v)
{
	int k = v / RAND_IQ;

	v = RAND_IA * (v - k * RAND_IQ) - RAND_IR * k;
	if (v < 0)
		v += RAND_IM;
	return v;
}

void COM_SetRandomSeed(int lSeed)
{
	if (lSeed == 0)
		lSeed = -(int)time(NULL);

	if (lSeed > 1000)
		lSeed = -lSeed;
	else if (lSeed >= -999)
		lSeed -= 22261048;

	idum = lSeed;
}

int lran1(void)
{
	if (idum <= 0 || !iy)
	{
		/* negation wraps, so INT_MIN starts from 1 like every other seed below 1 */
		int start = (int)(0u - (unsigned)idum);

		idum = start < 1 ? 1 : start;
		for (int j = RAND_NTAB + 7; j >= 0; j--)
		{
			idum = ran_step(idum);
			if (j < RAND_NTAB)
				iv[j] = idum;
		}
		iy = iv[0];
	}

	idum = ran_step(idum);

	int j = iy / RAND_NDIV;
	iy = iv[j];
	iv[j] = idum;

	return iy;
}

float fran1(void)
{
	float fl = (float)lran1() * (1.0f / 2147483648.0f);

	return fl > RAND_MAXFLOAT ? RAND_MAXFLOAT : fl;
}

float Com_RandomFloat(float flLow, float flHigh)
{
	if (!idum)
		COM_SetRandomSeed(0);

	return flLow + fran1() * (flHigh - flLow);
}

int Com_RandomLong(int lLow, int lHigh)
{
	if (!idum)
		COM_SetRandomSeed(0);

	/* range arithmetic wraps in 32 bits: a range that overflows counts as empty */
	dword diff = (dword)lHigh - (dword)lLow;
	if ((int)diff < 0)
		return lLow;

	dword x = diff + 1;
	dword maxAcceptable = 2147483647u - (2147483648u % x);
	dword n;

	do
		n = (dword)lran1();
	while (n > maxAcceptable);

	return (int)((dword)lLow + n % x);
}

/* ------------------------------------------------- unpredictable numbers --- */

static qboolean urandom_bytes(byte *out, size_t len)
{
	int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);

	if (fd < 0)
		return false;

	while (len)
	{
		ssize_t got = read(fd, out, len);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
		{
			close(fd);
			return false;
		}
		out += got;
		len -= (size_t)got;
	}

	close(fd);
	return true;
}

qboolean COM_SecureRandomBytes(void *buf, size_t len)
{
	byte *out = (byte *)buf;

	if (!out)
		return false;

	while (len)
	{
		ssize_t got = getrandom(out, len, 0);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 && errno == ENOSYS)
			return urandom_bytes(out, len); /* kernels before getrandom */
		if (got <= 0)
			return false;
		out += got;
		len -= (size_t)got;
	}

	return true;
}

dword COM_SecureRandomLong(void)
{
	dword value = 0;

	if (!COM_SecureRandomBytes(&value, sizeof(value)))
		Sys_Error("COM_SecureRandomLong: the kernel gives no random numbers\n");

	return value;
}
