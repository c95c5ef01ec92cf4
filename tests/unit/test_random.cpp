// The shared reproducible generator and the kernel's unpredictable numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "random.h"

// ------------------------------------------------------------- generator ---

namespace {

// Park-Miller with a Bays-Durham shuffle, written with 64-bit products (not Schrage).
struct RefGen
{
	int64_t idum = 0, iy = 0, iv[32] = {};

	static int64_t step(int64_t v) { return v * 16807 % 2147483647; }

	void seed(int64_t s)
	{
		if (s > 1000)
			s = -s;
		else if (s >= -999)
			s -= 22261048;
		idum = s;
	}

	int64_t next()
	{
		if (idum <= 0 || !iy)
		{
			idum = -idum < 1 ? 1 : -idum;
			for (int j = 39; j >= 0; j--)
			{
				idum = step(idum);
				if (j < 32)
					iv[j] = idum;
			}
			iy = iv[0];
		}
		idum = step(idum);
		int j = (int)(iy / 67108864);
		iy = iv[j];
		iv[j] = idum;
		return iy;
	}
};

} // namespace

TEST(Random, ReferenceGeneratorIsTheMinimalStandard)
{
	int64_t v = 1;
	for (int i = 0; i < 10000; i++)
		v = RefGen::step(v);
	EXPECT_EQ(v, 1043618065); // the published check value of the minimal standard
}

TEST(Random, ExplicitSeedsReproduceGoldenSequences)
{
	struct
	{
		int seed;
		int first[5];
	} rows[] = {
		{ 1000, { 1399025413, 892473959, 1895321878, 803628169, 969227657 } },  // stored as 1000 - 22261048
		{ 1001, { 1515875200, 614018158, 496393680, 1536409998, 1144257671 } }, // stored as -1001
		{ -5000, { 1054266414, 1791973190, 1848022716, 1775390362, 648548389 } },
		{ 12345, { 1982386332, 715426902, 424962143, 2038867620, 1683198519 } },
	};
	for (const auto &r : rows)
	{
		COM_SetRandomSeed(r.seed);
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(lran1(), r.first[i]) << "seed " << r.seed << " draw " << i;
	}

	COM_SetRandomSeed(12345);
	int expect_long[8] = { 32, 2, 43, 20, 19, 42, 40, 77 };
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(Com_RandomLong(0, 99), expect_long[i]) << "draw " << i;

	COM_SetRandomSeed(7);
	int expect_signed[8] = { -3, 6, -5, 7, -9, -10, -1, 2 };
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(Com_RandomLong(-10, 10), expect_signed[i]) << "draw " << i;
}

TEST(Random, LongSequencesMatchReference)
{
	for (int seed : { 1, -1, 999, -999, -1000, 2147483647, INT32_MIN, -123456789 })
	{
		RefGen ref;
		ref.seed(seed);
		if (seed == INT32_MIN)
			ref.idum = -1; // the negation of INT_MIN wraps to itself, below 1: it starts from 1
		COM_SetRandomSeed(seed);
		for (int i = 0; i < 20000; i++)
			ASSERT_EQ(lran1(), ref.next()) << "seed " << seed << " draw " << i;
	}
}

TEST(Random, RangeEdges)
{
	COM_SetRandomSeed(42);
	EXPECT_EQ(Com_RandomLong(5, 5), 5);

	// an empty range answers lLow without drawing: the sequence does not move
	COM_SetRandomSeed(42);
	int first = lran1();
	COM_SetRandomSeed(42);
	EXPECT_EQ(Com_RandomLong(5, 4), 5);
	EXPECT_EQ(Com_RandomLong(INT32_MIN, INT32_MAX), INT32_MIN); // the span wraps negative
	EXPECT_EQ(lran1(), first);

	COM_SetRandomSeed(99);
	for (int i = 0; i < 20000; i++)
	{
		int v = Com_RandomLong(-3, 3);
		ASSERT_GE(v, -3);
		ASSERT_LE(v, 3);
		int w = Com_RandomLong(INT32_MAX - 2, INT32_MAX);
		ASSERT_GE(w, INT32_MAX - 2);
		float f = Com_RandomFloat(0.0f, 1.0f);
		ASSERT_GE(f, 0.0f);
		ASSERT_LT(f, 1.0f);
		float g = fran1();
		ASSERT_GT(g, 0.0f);
		ASSERT_LT(g, 1.0f);
	}
}

TEST(Random, UnseededDrawSeedsFromClock)
{
	// a fresh process has no seed: the first draw must seed and still stay in range
	int v = Com_RandomLong(10, 20);
	EXPECT_GE(v, 10);
	EXPECT_LE(v, 20);
}

TEST(SecureRandom, FillsBuffersAndVaries)
{
	byte a[64], b[64];
	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	ASSERT_TRUE(COM_SecureRandomBytes(a, sizeof(a)));
	ASSERT_TRUE(COM_SecureRandomBytes(b, sizeof(b)));
	EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
	EXPECT_FALSE(COM_SecureRandomBytes(NULL, 4));
	EXPECT_TRUE(COM_SecureRandomBytes(a, 0));

	std::set<dword> seen;
	for (int i = 0; i < 64; i++)
		seen.insert(COM_SecureRandomLong());
	EXPECT_GT(seen.size(), 60u);
}
