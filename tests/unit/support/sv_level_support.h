/*
 * sv_level_support.h - a running level for the message, sound and static
 * tests: the sample library over a generated map, client slots filled by
 * hand (state, edict position, a net channel to 127.0.0.1), an independent
 * LSB-first bit writer for expected wire bytes, and a catcher for the jump of
 * a recoverable error.
 */
#pragma once

#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "server.h"

/* the room points of "tworooms": A never sees B, the corner sees both */
extern const float kRoomA[3], kRoomB[3], kCorner[3];

class LevelFixture : public ConsoleTest
{
  protected:
	void SetUp() override;
	void TearDown() override;

	/* starts a new game on map ("tworooms" by default); false with the text printed */
	bool StartLevel(const char *map = "tworooms");
	/* slot i in the given state, its edict in use at origin (eye height 0) */
	sv_client_t *PutClient(int slot, cl_state_t state, const float *origin);
	/* empties every client's reliable stream and datagram and the shared buffers */
	void ClearBuffers();

	std::string root;
};

/* what was written into a buffer, as whole bytes (a partial last byte padded with 0) */
std::vector<unsigned char> Written(const sizebuf_t *buf);

/* runs fn; true when it raised a recoverable error */
bool RaisesError(void (*fn)(void));

/* the expected bits of a message, written without the engine's bit buffer */
struct WireBits
{
	std::vector<unsigned char> bytes;
	int bits = 0;

	WireBits &Put(unsigned value, int n);
	WireBits &Byte(int v) { return Put((unsigned)v & 0xFF, 8); }
	WireBits &Word(int v) { return Put((unsigned)v & 0xFFFF, 16); }
	WireBits &Coord(float v) { return Word((int)(v * 8.0f)); } /* 1/8 unit, signed 16 bits */
	WireBits &Vec(const float *v) { return Coord(v[0]).Coord(v[1]).Coord(v[2]); }
	WireBits &Text(const std::string &s);
};
