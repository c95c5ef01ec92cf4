// Adaptive Huffman coder: the coded form bit for bit, round trips of every
// payload size the coder accepts, and decoding of hostile or short input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "system.h"
#include "net_buffer.h"
#include "net_huff.h"
#include "network.h"
#include "net_huff_ref.h"
#include "print_capture.h"

namespace {

using Bytes = std::vector<byte>;

Bytes compress(const Bytes &in, size_t capacity = NET_MAX_MESSAGE)
{
	Bytes buf(in);
	buf.resize(capacity);
	size_t len = in.size();
	if (!Huff_CompressData(buf.data(), &len, capacity))
		return Bytes();
	buf.resize(len);
	return buf;
}

Bytes expand(const Bytes &coded, size_t capacity = NET_MAX_MESSAGE, qboolean *fit = nullptr)
{
	Bytes buf(coded);
	buf.resize(capacity);
	size_t len = coded.size();
	qboolean ok = Huff_DecompressData(buf.data(), &len, capacity);
	if (fit)
		*fit = ok;
	buf.resize(len);
	return buf;
}

// payload shapes that exercise different tree histories
Bytes payload(size_t n, int shape, unsigned seed)
{
	std::mt19937 rng(seed);
	Bytes b(n);
	for (size_t i = 0; i < n; i++)
	{
		switch (shape)
		{
		case 0: b[i] = (byte)rng(); break;                                    // uniform
		case 1: b[i] = (byte)((rng() % 100) < 90 ? rng() % 4 : rng()); break; // skewed
		case 2: b[i] = (byte)i; break;                                        // every value in turn
		case 3: b[i] = 0x2A; break;                                           // one value
		default: b[i] = (byte)((i * i) >> 3); break;                          // slowly drifting
		}
	}
	return b;
}

std::string hex(const Bytes &b)
{
	std::string s;
	char t[4];
	for (byte x : b)
	{
		snprintf(t, sizeof(t), "%02X", x);
		s += t;
	}
	return s;
}

} // namespace

TEST(NetHuff, CodedFormVectors)
{
	struct Row
	{
		Bytes in;
		const char *coded;
	};
	const Row rows[] = {
		{ { 0x41 }, "00018200" },       // escape path is empty, literal MSB first, zero byte after
		{ { 0x41, 0x41 }, "00028201" }, // the second costs the one-bit path to its leaf
		{ { 0x61, 0x61, 0x62 }, "0003861901" },
		{ { 0x01, 0x02, 0x01, 0x02 }, "000480800A" }, // depends on the exchange quirk
	};
	for (const Row &r : rows)
	{
		Bytes coded = compress(r.in);
		EXPECT_EQ(hex(coded), r.coded) << hex(r.in);
		EXPECT_EQ(expand(coded), r.in) << r.coded;
	}
}

TEST(NetHuff, RoundTripsOfEverySize)
{
	// every size up to a few blocks of 256, and larger sizes with all shapes
	for (size_t n = 1; n <= 700; n++)
	{
		Bytes in = payload(n, (int)(n % 5), (unsigned)n);
		ASSERT_EQ(expand(compress(in)), in) << "size " << n;
	}
	for (size_t n : { 1023u, 4096u, 20000u, 65534u, 65535u })
	{
		for (int shape = 0; shape < 5; shape++)
		{
			Bytes in = payload(n, shape, 99);
			Bytes coded = compress(in);
			ASSERT_FALSE(coded.empty()) << "size " << n << " shape " << shape;
			EXPECT_EQ(((size_t)coded[0] << 8) | coded[1], n);
			ASSERT_EQ(expand(coded), in) << "size " << n << " shape " << shape;
		}
	}
	// skewed data shrinks; uniform data costs at most a little more than itself
	EXPECT_LT(compress(payload(20000, 1, 5)).size(), 20000u / 2);
	EXPECT_LT(compress(payload(20000, 0, 5)).size(), 20000u + 20000u / 16);
}

TEST(NetHuff, CompressionRefusals)
{
	Sys_SetStartupDeveloper(3); // refusals are reported as errors
	struct Row
	{
		const char *what;
		size_t n, capacity;
	};
	const Row rows[] = {
		{ "empty payload", 0, 100 },
		{ "longer than the 16-bit length field", 65536, NET_MAX_MESSAGE },
		{ "79999 bytes", 79999, NET_MAX_MESSAGE },
		{ "coded form does not fit the buffer", 64, 64 },
	};
	for (const Row &r : rows)
	{
		Bytes buf = payload(r.n, 0, 3);
		buf.resize(r.capacity);
		const Bytes before = buf;
		size_t len = r.n;
		PrintCapture cap;
		EXPECT_FALSE(Huff_CompressData(buf.data(), &len, r.capacity)) << r.what;
		std::string out = cap.plain();
		EXPECT_NE(out.find("Huff_CompressData: overflow"), std::string::npos) << r.what << ": " << out;
		EXPECT_EQ(len, r.n) << r.what;
		EXPECT_TRUE(buf == before) << r.what;
	}
}

TEST(NetHuff, DecodingShortOrHostileInput)
{
	Sys_SetStartupDeveloper(3);
	// the code runs out: the bytes announced beyond it come back as zero
	Bytes coded = compress({ 1, 2, 3, 4, 5, 6, 7, 8 });
	coded[1] = 200;
	coded.resize(4);
	Bytes out = expand(coded);
	ASSERT_EQ(out.size(), 200u);
	EXPECT_EQ(out[0], 1);
	for (size_t i = 8; i < out.size(); i++)
		ASSERT_EQ(out[i], 0) << i;

	// an announced length of 0 expands to nothing; one lone byte gives zeros
	EXPECT_TRUE(expand({ 0x00, 0x00, 0xFF }).empty());
	EXPECT_EQ(expand({ 0x00 }), Bytes());
	EXPECT_EQ(expand({ 0x00, 0x03 }), Bytes(3, 0));

	// an announced length beyond the output room is cut to it
	qboolean fit = true;
	PrintCapture cap;
	Bytes cut = expand({ 0xFF, 0xFF, 0x12, 0x34 }, 1000, &fit);
	std::string msg = cap.plain();
	EXPECT_FALSE(fit);
	EXPECT_EQ(cut.size(), 1000u);
	EXPECT_NE(msg.find("Huff_DecompressData: overflow"), std::string::npos) << msg;

	// random garbage of every small length never reads outside the input
	std::mt19937 rng(11);
	for (int trial = 0; trial < 300; trial++)
	{
		Bytes junk(1 + rng() % 40);
		for (byte &b : junk)
			b = (byte)rng();
		junk[0] &= 0x0F;
		Bytes exact(junk); // heap block of exactly the coded size for ASan
		Bytes room(4096);
		memcpy(room.data(), exact.data(), exact.size());
		size_t len = exact.size();
		Huff_DecompressData(room.data(), &len, room.size());
		EXPECT_LE(len, room.size());
	}
}

TEST(NetHuff, PacketForm)
{
	Sys_SetStartupDeveloper(3);
	// a header that stays plain, then the compressed payload
	std::vector<byte> store(NET_MAX_MESSAGE);
	sizebuf_t msg;
	BF_InitExt(&msg, "packet", store.data(), (int)store.size(), -1);
	BF_WriteLong(&msg, 0x11223344);
	Bytes body = payload(3000, 1, 8);
	BF_WriteBytes(&msg, body.data(), (int)body.size());

	ASSERT_TRUE(Huff_CompressPacket(&msg, 4));
	const int coded_bytes = BF_GetNumBytesWritten(&msg) - 4;
	EXPECT_LT(coded_bytes, 3000);
	EXPECT_EQ(BF_GetNumBitsWritten(&msg) % 8, 0);

	// the receiver's view: a buffer as long as the datagram
	sizebuf_t in;
	BF_InitExt(&in, "in", store.data(), 4 + coded_bytes, -1);
	ASSERT_TRUE(Huff_DecompressPacket(&in, 4, store.size()));
	EXPECT_EQ(in.nDataBits, (4 + 3000) * 8);
	EXPECT_EQ(BF_ReadLong(&in), 0x11223344);
	Bytes back(3000);
	BF_ReadBytes(&in, back.data(), 3000);
	EXPECT_EQ(back, body);

	// an empty payload needs no coding (the receiver expands nothing either);
	// one past the length field is refused and left alone
	BF_InitExt(&msg, "packet", store.data(), (int)store.size(), -1);
	BF_WriteLong(&msg, 1);
	EXPECT_TRUE(Huff_CompressPacket(&msg, 4));
	EXPECT_EQ(BF_GetNumBitsWritten(&msg), 32);
	BF_InitExt(&in, "in", store.data(), 4, -1);
	EXPECT_TRUE(Huff_DecompressPacket(&in, 4, store.size()));
	EXPECT_EQ(in.nDataBits, 32);
	Bytes big = payload(65536, 0, 1);
	BF_WriteBytes(&msg, big.data(), (int)big.size());
	EXPECT_FALSE(Huff_CompressPacket(&msg, 4));
	EXPECT_EQ(BF_GetNumBytesWritten(&msg), 4 + 65536);

	// announced length 0 sets the limit to the offset
	store[4] = store[5] = 0;
	BF_InitExt(&in, "in", store.data(), 8, -1);
	EXPECT_TRUE(Huff_DecompressPacket(&in, 4, store.size()));
	EXPECT_EQ(in.nDataBits, 32);

	// a length beyond the store: message, the limit stops at the store's end
	std::vector<byte> small(600);
	small[10] = 0xFF;
	small[11] = 0xFF;
	BF_InitExt(&in, "in", small.data(), 16, -1);
	PrintCapture cap;
	EXPECT_FALSE(Huff_DecompressPacket(&in, 10, small.size()));
	std::string out = cap.plain();
	EXPECT_NE(out.find("Huff_DecompressData: overflow"), std::string::npos) << out;
	EXPECT_EQ(in.nDataBits, 600 * 8);
}

// The coder against the plain reference coder on data of many histories:
// identical coded bytes, identical expansion, and identical expansion of
// arbitrary (mostly malformed) coded input, including its cut-off rules.
TEST(NetHuff, MatchesTheReferenceCoder)
{
	std::mt19937 rng(2024);
	auto fib_payload = [&](size_t n) {
		// symbol k occurs about F(k) times: the deepest trees a run can build
		Bytes b;
		unsigned f0 = 1, f1 = 1;
		for (int sym = 0; b.size() < n; sym++)
		{
			for (unsigned i = 0; i < f0 && b.size() < n; i++)
				b.push_back((byte)(sym * 37));
			unsigned t = f0 + f1;
			f0 = f1;
			f1 = t;
		}
		if (rng() & 1)
			std::shuffle(b.begin(), b.end(), rng);
		return b;
	};
	auto random_payload = [&](size_t n) {
		Bytes b(n);
		int kind = (int)(rng() % 6);
		unsigned alphabet = 1 + rng() % 256;
		for (size_t i = 0; i < n; i++)
		{
			switch (kind)
			{
			case 0: b[i] = (byte)rng(); break;
			case 1: b[i] = (byte)(rng() % alphabet); break;
			case 2: b[i] = (byte)((rng() % 4) ? 0 : rng()); break;
			case 3: b[i] = i && (rng() % 8) ? b[i - 1] : (byte)rng(); break;            // runs
			case 4: b[i] = (byte)((i / (1 + alphabet)) & 0xFF); break;                  // drifting
			default: b[i] = (byte)(__builtin_ctz((unsigned)rng() | 0x100) * 29); break; // geometric
			}
		}
		return b;
	};
	auto record_payload = [&](size_t n) {
		// game-message-like records: small fields, two-byte deltas, zero runs, text
		static const char *const words[] = { "player", "models/player.mdl", "\\name\\x\\team\\red", "say hi" };
		Bytes b;
		while (b.size() < n)
		{
			switch (rng() % 4)
			{
			case 0:
				for (int k = (int)(rng() % 8); k >= 0; k--)
					b.push_back((byte)(rng() % 16));
				break;
			case 1:
			{
				int v = (int)(rng() % 601) - 300;
				b.push_back((byte)v);
				b.push_back((byte)(v >> 8));
				break;
			}
			case 2: b.insert(b.end(), 1 + rng() % 12, 0); break;
			default:
			{
				const char *t = words[rng() % 4];
				b.insert(b.end(), t, t + strlen(t) + 1);
				break;
			}
			}
		}
		b.resize(n);
		return b;
	};

	std::vector<Bytes> inputs;
	for (int i = 0; i < 400; i++)
		inputs.push_back(random_payload(1 + rng() % (i < 300 ? 2000 : 20000)));
	for (int i = 0; i < 200; i++)
		inputs.push_back(record_payload(1 + rng() % (i < 150 ? 1400 : 20000)));
	for (size_t n : { 100u, 5000u, 65535u })
		inputs.push_back(fib_payload(n));
	inputs.push_back(random_payload(65535));

	Bytes ref(NET_MAX_MESSAGE), dec(NET_MAX_MESSAGE);
	for (const Bytes &in : inputs)
	{
		size_t rlen = HuffRef_Encode(in.data(), in.size(), ref.data(), ref.size());
		ASSERT_GT(rlen, 0u);
		Bytes coded = compress(in);
		ASSERT_EQ(coded.size(), rlen) << "size " << in.size();
		ASSERT_TRUE(memcmp(coded.data(), ref.data(), rlen) == 0) << "size " << in.size();
		ASSERT_EQ(expand(coded), in) << "size " << in.size();

		// a room that ends inside the code is refused by both
		size_t room = 3 + rng() % rlen;
		EXPECT_EQ(HuffRef_Encode(in.data(), in.size(), ref.data(), room) != 0,
			!compress(in, room).empty())
			<< "room " << room << " of " << rlen;
	}

	// damaged and arbitrary coded input: flipped bits, cut ends, junk
	for (int trial = 0; trial < 3000; trial++)
	{
		Bytes coded;
		if (trial % 3 == 2)
		{
			coded.resize(2 + rng() % 300);
			for (byte &b : coded)
				b = (byte)rng();
		}
		else
		{
			coded = compress(inputs[trial % inputs.size()]);
			coded.resize(std::min(coded.size(), (size_t)(2 + rng() % 3000)));
			for (int k = 0; k < 3; k++)
				coded[rng() % coded.size()] ^= (byte)(1u << (rng() % 8));
		}
		size_t room = 1 + rng() % 4000;
		size_t announced; // the buffer form reads no coded byte past its room
		size_t n = HuffRef_Decode(coded.data(), std::min(coded.size(), room), ref.data(), room, &announced);
		Bytes mine = expand(coded, room);
		ASSERT_EQ(mine.size(), n) << "trial " << trial;
		ASSERT_TRUE(memcmp(mine.data(), ref.data(), n) == 0) << "trial " << trial;
	}
}

// The packet form behind headers of every small size, in buffers at every
// alignment: the code is the reference coder's, the expansion gives the
// payload back, and the header is left alone.
TEST(NetHuff, PacketFormMatchesTheReferenceAtAnyOffset)
{
	Sys_SetStartupDeveloper(3);
	std::mt19937 rng(77);
	Bytes store(NET_MAX_MESSAGE + 16), ref(NET_MAX_MESSAGE);

	for (int trial = 0; trial < 600; trial++)
	{
		size_t align = rng() % 8;
		int offset = (int)(rng() % 24);
		Bytes body = payload(1 + rng() % 1600, (int)(rng() % 5), (unsigned)trial);
		byte *base = store.data() + align;
		byte header[24];
		for (int k = 0; k < offset; k++)
			header[k] = (byte)(0xA0 + k);

		sizebuf_t msg;
		BF_InitExt(&msg, "packet", base, NET_MAX_MESSAGE, -1);
		BF_WriteBytes(&msg, header, offset);
		BF_WriteBytes(&msg, body.data(), (int)body.size());
		ASSERT_TRUE(Huff_CompressPacket(&msg, offset)) << "trial " << trial;

		size_t rlen = HuffRef_Encode(body.data(), body.size(), ref.data(), ref.size());
		int coded = BF_GetNumBytesWritten(&msg) - offset;
		ASSERT_EQ((size_t)coded, rlen) << "trial " << trial << " offset " << offset << " align " << align;
		ASSERT_TRUE(memcmp(base + offset, ref.data(), rlen) == 0) << "trial " << trial;

		sizebuf_t in;
		BF_InitExt(&in, "in", base, offset + coded, -1);
		ASSERT_TRUE(Huff_DecompressPacket(&in, offset, NET_MAX_MESSAGE)) << "trial " << trial;
		ASSERT_EQ(in.nDataBits, (int)(offset + body.size()) * 8) << "trial " << trial;
		ASSERT_TRUE(memcmp(base + offset, body.data(), body.size()) == 0) << "trial " << trial;
		for (int k = 0; k < offset; k++)
			ASSERT_EQ(base[k], (byte)(0xA0 + k)) << "trial " << trial << " header byte " << k;
	}
}
