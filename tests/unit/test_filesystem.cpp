/*
 * test_filesystem.cpp - open files and whole-file helpers: the 2048-byte read
 * buffer, seek limits, push-back, 0xFF bytes, writes after reads, and the
 * whole-file helpers' handling of empty files and short transfers.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>

#include "zone.h"
#include "filesystem.h"
#include "filesystem_support.h"

namespace {

// Byte i is (i * 131 + 7) & 0xFF, so the run starts 7, 138, 13 and takes on each of the 256 values
// once before it repeats. Neighbouring bytes differ, so data read from a slightly wrong offset
// fails a comparison.
std::string Pattern(size_t n)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++)
		s[i] = (char)((i * 131 + 7) & 0xFF);
	return s;
}

// gtest builds a new fixture for each test, so a test may overwrite or extend data.bin without
// affecting the next. 5000 bytes span two full 2048-byte buffers and a tail of 904, which puts
// both buffer edges and a partial last fill within reach.
struct FileTest : ::testing::Test
{
	FsStarted fs;
	FsScratchDir dir;
	std::string data = Pattern(5000);
	std::string path;

	void SetUp() override
	{
		path = dir / "data.bin";
		FsWriteBytes(path, data);
	}
};

TEST_F(FileTest, SmallReadFillsBufferLargeReadBypassesIt)
{
	struct Row
	{
		size_t first;
		// position is how far the platform file has been read, tell is where the caller stands.
		// After a 1024-byte read the buffer holds 2048 bytes and position is 2048, yet 1024 of
		// them are still unread, so tell is 1024. With an empty buffer the two agree.
		fs_offset_t buff_len, position, tell;
	};
	const Row rows[] = {
		{ 1024, 2048, 2048, 1024 }, /* small: one platform read of a whole buffer */
		{ 1025, 0, 1025, 1025 },    /* large: straight into the caller's memory */
		{ 1, 2048, 2048, 1 },
		{ 4999, 0, 4999, 4999 },
	};
	for (const Row &row : rows)
	{
		file_t *f = FS_SysOpen(path.c_str(), "rb");
		ASSERT_NE(f, nullptr);
		std::string buf(row.first, 0);
		EXPECT_EQ(FS_Read(f, &buf[0], row.first), (fs_offset_t)row.first) << "read " << row.first;
		EXPECT_EQ(buf, data.substr(0, row.first)) << "read " << row.first;
		EXPECT_EQ(f->buff_len, row.buff_len) << "read " << row.first;
		EXPECT_EQ(f->position, row.position) << "read " << row.first;
		EXPECT_EQ(FS_Tell(f), row.tell) << "read " << row.first;
		FS_Close(f);
	}
}

TEST_F(FileTest, ReadsInChunksAcrossBufferEdgesGiveTheFile)
{
	// The sizes lie on both sides of the 1024-byte switch between buffered and direct reads. With
	// 7, the read starting at 2044 takes 4 bytes from the old buffer and 3 from the next; with
	// 3000, the second read is short and returns 2000.
	for (size_t chunk : { (size_t)1, (size_t)7, (size_t)1000, (size_t)1024, (size_t)1500, (size_t)2047, (size_t)3000 })
	{
		file_t *f = FS_SysOpen(path.c_str(), "rb");
		ASSERT_NE(f, nullptr);
		std::string got, buf(chunk, 0);
		fs_offset_t n;
		// The last read can be short, so n bytes are appended, not chunk; the rest of buf still
		// holds the previous round.
		while ((n = FS_Read(f, &buf[0], chunk)) > 0)
			got.append(buf, 0, (size_t)n);
		EXPECT_EQ(got, data) << "chunk " << chunk;
		EXPECT_TRUE(FS_Eof(f)) << "chunk " << chunk;
		EXPECT_EQ(FS_Read(f, &buf[0], chunk), 0) << "chunk " << chunk;
		FS_Close(f);
	}
}

TEST_F(FileTest, ZeroByteReadReturnsZeroAndKeepsState)
{
	file_t *f = FS_SysOpen(path.c_str(), "rb");
	char c;
	// Reading one byte first fills the buffer, so there is a non-empty state for the zero-byte
	// read to preserve.
	ASSERT_EQ(FS_Read(f, &c, 1), 1);
	fs_offset_t ind = f->buff_ind, len = f->buff_len;
	EXPECT_EQ(FS_Read(f, &c, 0), 0);
	EXPECT_EQ(f->buff_ind, ind);
	EXPECT_EQ(f->buff_len, len);
	EXPECT_EQ(FS_Tell(f), 1);
	FS_Close(f);
}

TEST_F(FileTest, SeekLimits)
{
	struct Row
	{
		int whence;
		fs_offset_t offset;
		int rc;
		fs_offset_t tell;
	};
	// Each row starts from offset 100 in a newly opened file, so a refused seek must still report
	// 100. For example, SEEK_CUR with -101 would land on -1 and is refused, while SEEK_END with
	// -10 gives 4990. The last row uses a whence that is none of the three.
	const Row rows[] = {
		{ SEEK_SET, 5000, 0, 5000 }, /* the end itself is allowed */
		{ SEEK_SET, 5001, -1, 100 },
		{ SEEK_SET, -1, -1, 100 },
		{ SEEK_CUR, -101, -1, 100 },
		{ SEEK_CUR, 50, 0, 150 },
		{ SEEK_END, -10, 0, 4990 },
		{ SEEK_END, 1, -1, 100 },
		{ 3, 0, -1, 100 },
	};
	for (const Row &row : rows)
	{
		file_t *f = FS_SysOpen(path.c_str(), "rb");
		ASSERT_EQ(FS_Seek(f, 100, SEEK_SET), 0);
		EXPECT_EQ(FS_Seek(f, row.offset, row.whence), row.rc) << row.whence << " " << row.offset;
		EXPECT_EQ(FS_Tell(f), row.tell) << row.whence << " " << row.offset;
		// The end is reported as soon as the seek lands on 5000, with no failed read needed first
		// as with C's feof.
		EXPECT_EQ(FS_Eof(f), row.tell == 5000) << row.whence << " " << row.offset;
		unsigned char c;
		if (row.tell < 5000)
		{
			// Reading a byte checks that the next read really starts where FS_Tell claims, after
			// refused seeks as well.
			ASSERT_EQ(FS_Read(f, &c, 1), 1);
			EXPECT_EQ(c, (unsigned char)data[(size_t)row.tell]) << row.whence << " " << row.offset;
		}
		FS_Close(f);
	}
}

TEST_F(FileTest, SeekInsideBufferMovesOnlyTheIndex)
{
	file_t *f = FS_SysOpen(path.c_str(), "rb");
	char c;
	ASSERT_EQ(FS_Read(f, &c, 1), 1);
	ASSERT_EQ(FS_Seek(f, 1500, SEEK_SET), 0);
	// Offset 1500 is among the 2048 bytes already held, so position stays at 2048 and nothing is
	// read again.
	EXPECT_EQ(f->buff_len, 2048);
	EXPECT_EQ(f->buff_ind, 1500);
	EXPECT_EQ(f->position, 2048);
	ASSERT_EQ(FS_Seek(f, 3000, SEEK_SET), 0); /* outside: the buffer empties */
	EXPECT_EQ(f->buff_len, 0);
	EXPECT_EQ(f->position, 3000);
	ASSERT_EQ(FS_Read(f, &c, 1), 1);
	EXPECT_EQ(c, data[3000]);
	FS_Close(f);
}

TEST_F(FileTest, GetcReturnsBytesAndMinusOneOnlyAtTheEnd)
{
	// The explicit length keeps the bytes after the embedded NUL. 0xFF must come back as 255:
	// widened from a signed char it would be -1 and look like the end of the file.
	std::string bytes("\x41\xFF\x00\x80\x42", 5);
	FsWriteBytes(path, bytes);
	file_t *f = FS_SysOpen(path.c_str(), "rb");
	const int expected[] = { 0x41, 0xFF, 0x00, 0x80, 0x42, -1, -1 };
	for (int e : expected)
		EXPECT_EQ(FS_Getc(f), e);
	FS_Close(f);
}

TEST_F(FileTest, UnGetcPushesBackOneByte)
{
	file_t *f = FS_SysOpen(path.c_str(), "rb");
	int c = FS_Getc(f);
	ASSERT_EQ(c, (unsigned char)data[0]);
	EXPECT_EQ(FS_UnGetc(f, c), c);
	EXPECT_EQ(FS_UnGetc(f, 'x'), -1); /* one slot only; the first byte stays */
	EXPECT_EQ(FS_Tell(f), 1);         /* the pushed-back byte does not move the position */
	unsigned char buf[3];
	ASSERT_EQ(FS_Read(f, buf, 3), 3);
	EXPECT_EQ(buf[0], (unsigned char)data[0]);
	EXPECT_EQ(buf[1], (unsigned char)data[1]);
	EXPECT_EQ(buf[2], (unsigned char)data[2]);
	// The first of the three bytes comes from the push-back slot and only two from the file, so
	// tell moves from 1 to 3, not 4.
	EXPECT_EQ(FS_Tell(f), 3);
	FS_Close(f);
}

TEST_F(FileTest, WriteAfterPartialReadGoesToTellAndExtendsLength)
{
	file_t *f = FS_SysOpen(path.c_str(), "r+b");
	ASSERT_NE(f, nullptr);
	char buf[10];
	ASSERT_EQ(FS_Read(f, buf, 10), 10); /* buffer now holds 2048 bytes */
	// The platform file already stands at 2048 while the caller stands at 10. The write has to
	// drop the read-ahead and go back to 10, or ABCD would land at 2048.
	ASSERT_EQ(FS_Write(f, "ABCD", 4), 4);
	EXPECT_EQ(FS_Tell(f), 14);
	ASSERT_EQ(FS_Seek(f, 0, SEEK_END), 0);
	ASSERT_EQ(FS_Write(f, "END", 3), 3);
	EXPECT_EQ(FS_FileLength(f), 5003);
	EXPECT_EQ(FS_Tell(f), 5003);
	FS_Close(f);

	std::string expect = data;
	expect.replace(10, 4, "ABCD");
	expect += "END";
	EXPECT_EQ(FsReadBytes(path), expect);
}

TEST_F(FileTest, SysOpenModes)
{
	std::string p = dir / "new.txt";
	// This has to run before the "wb" open below, which creates the file.
	EXPECT_EQ(FS_SysOpen(p.c_str(), "rb"), nullptr); /* read needs an existing file */
	EXPECT_EQ(FS_SysOpen(p.c_str(), "xb"), nullptr);

	file_t *f = FS_SysOpen(p.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	FS_Print(f, "hello");
	FS_Close(f);
	f = FS_SysOpen(p.c_str(), "ab");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(FS_FileLength(f), 5);
	FS_Printf(f, " %s %d", "world", 42);
	FS_Close(f);
	EXPECT_EQ(FsReadBytes(p), "hello world 42");

	f = FS_SysOpen(p.c_str(), "w");
	FS_Close(f);
	EXPECT_EQ(FsReadBytes(p), ""); /* "w" truncates */

	EXPECT_EQ(FS_SysOpen(dir.path.c_str(), "rb"), nullptr); /* a directory is no file */
}

TEST_F(FileTest, PrintfOfLongTextWritesAllOfIt)
{
	std::string p = dir / "long.txt";
	std::string text(10000, 'q');
	file_t *f = FS_SysOpen(p.c_str(), "wb");
	// The count is the 10000 letters plus the two brackets.
	EXPECT_EQ(FS_Printf(f, "<%s>", text.c_str()), 10002);
	FS_Close(f);
	EXPECT_EQ(FsReadBytes(p), "<" + text + ">");
	EXPECT_EQ(FS_Printf(NULL, "x"), 0);
}

struct WholeFileTest : FileTest
{
	void SetUp() override
	{
		FileTest::SetUp();
		FsWriteBytes(dir / "game/empty.txt", "");
		FsWriteBytes(dir / "game/text.txt", "abc");
		FsWriteBytes(dir / "game/data.bin", data);
		FS_AddGameDirectory((dir.path + "/game/").c_str(), SEARCHPATH_GAMEDIR);
	}
};

TEST_F(WholeFileTest, LoadFileResults)
{
	// Starting from -1 shows that the loader itself stores 0. An empty file and a missing one both
	// give null with size 0, so callers can't tell them apart by this result.
	fs_offset_t size = -1;
	EXPECT_EQ(FS_LoadFile("empty.txt", &size, false), nullptr);
	EXPECT_EQ(size, 0);

	byte *buf = FS_LoadFile("text.txt", &size, false);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(size, 3);
	EXPECT_STREQ((char *)buf, "abc"); /* a NUL follows the content */
	Mem_Free(buf);

	buf = FS_LoadFile("data.bin", &size, false);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(std::string((char *)buf, (size_t)size), data);
	Mem_Free(buf);

	size = -1;
	EXPECT_EQ(FS_LoadFile("missing.txt", &size, false), nullptr);
	EXPECT_EQ(size, 0);
	EXPECT_EQ(FS_FileSize("data.bin", false), 5000);
	EXPECT_EQ(FS_FileSize("missing.txt", false), 0);
}

TEST_F(WholeFileTest, LoadDirectFileOfEmptyFileIsOneZeroByte)
{
	fs_offset_t size = -1;
	// This loader takes a disk path rather than a search-path name. Its result for an empty file
	// is a real block that must be freed, so null is left to mean failure.
	byte *buf = FS_LoadDirectFile((dir.path + "/game/empty.txt").c_str(), &size);
	ASSERT_NE(buf, nullptr);
	EXPECT_EQ(size, 0);
	EXPECT_EQ(buf[0], 0);
	Mem_Free(buf);
	EXPECT_EQ(FS_LoadDirectFile((dir.path + "/game/none").c_str(), &size), nullptr);
}

TEST_F(WholeFileTest, WriteFileRoundTripAndRenameDelete)
{
	// The steps build on each other: the write also creates sub/dir, the rename needs that file,
	// and the second delete fails because the first removed it.
	ASSERT_TRUE(FS_WriteFile("sub/dir/out.txt", "payload", 7));
	EXPECT_EQ(FsReadBytes(dir / "game/sub/dir/out.txt"), "payload");
	ASSERT_TRUE(FS_Rename("sub/dir/out.txt", "sub/moved.txt"));
	EXPECT_EQ(FsReadBytes(dir / "game/sub/moved.txt"), "payload");
	EXPECT_FALSE(FS_FileExists("sub/dir/out.txt", false));
	EXPECT_TRUE(FS_Delete("sub/moved.txt"));
	EXPECT_FALSE(FS_FileExists("sub/moved.txt", false));
	EXPECT_FALSE(FS_Delete("sub/moved.txt"));
	EXPECT_FALSE(FS_Rename("", "x"));
	EXPECT_FALSE(FS_Delete(NULL));
}

TEST_F(WholeFileTest, ShortWriteIsAFailure)
{
	/* a file-size limit makes the platform write stop early */
	signal(SIGXFSZ, SIG_IGN);
	// Only the soft limit drops to 100 bytes. The hard limit is kept, since an unprivileged
	// process could not raise it again. SIGXFSZ is ignored because its default action would end
	// the process instead of letting the write return short.
	struct rlimit old, lim = { 100, 100 };
	getrlimit(RLIMIT_FSIZE, &old);
	lim.rlim_max = old.rlim_max;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
	EXPECT_TRUE(FS_WriteFile("small.bin", data.data(), 50));
	EXPECT_FALSE(FS_WriteFile("big.bin", data.data(), 5000));
	// The limit applies to the whole process, so leaving it in place would break later tests,
	// whose setup writes 5000-byte files.
	setrlimit(RLIMIT_FSIZE, &old);
}

TEST_F(WholeFileTest, NamesLeavingTheGameTreeAreRefusedEverywhere)
{
	// The files exist on disk so that a refusal comes from the form of the name and not from a
	// missing file. This covers sub//inside.txt and sub/./inside.txt too, which stay inside the
	// tree but are still refused.
	FsWriteBytes(dir / "outside.txt", "secret");
	FsWriteBytes(dir / "game/sub/inside.txt", "x");
	const char *names[] = { "../outside.txt", "..\\outside.txt", "sub/../../outside.txt", "/outside.txt",
		"c:outside.txt", "sub//inside.txt", "sub/./inside.txt", "" };
	for (const char *name : names)
	{
		EXPECT_EQ(FS_Open(name, "rb", false), nullptr) << name;
		EXPECT_EQ(FS_Open(name, "wb", false), nullptr) << name;
		EXPECT_FALSE(FS_FileExists(name, false)) << name;
		EXPECT_EQ(FS_FileTime(name, false), -1) << name;
		EXPECT_EQ(FS_GetDiskPath(name, false), nullptr) << name;
		EXPECT_EQ(FS_LoadFile(name, NULL, false), nullptr) << name;
		EXPECT_FALSE(FS_Delete(name)) << name;
		// Rename is tried with the bad name on either side, as target and as source. The checks
		// after the loop show that text.txt was not moved and outside.txt was not overwritten.
		EXPECT_FALSE(FS_Rename("text.txt", name)) << name;
		EXPECT_FALSE(FS_Rename(name, "taken.txt")) << name;
	}
	EXPECT_EQ(FsReadBytes(dir / "outside.txt"), "secret");
	EXPECT_EQ(FsReadBytes(dir / "game/text.txt"), "abc");
	EXPECT_TRUE(FS_FileExists("sub\\inside.txt", false)); /* a backslash is a separator */
}

TEST_F(WholeFileTest, FileTimeOfDirectoryFile)
{
	FsSetMtime(dir / "game/text.txt", 1000000);
	EXPECT_EQ(FS_FileTime("text.txt", false), 1000000);
	EXPECT_EQ(FS_FileTime("missing.txt", false), -1);
}

TEST_F(WholeFileTest, FileCopyCopiesTheRequestedBytes)
{
	file_t *in = FS_Open("data.bin", "rb", false);
	file_t *out = FS_Open("copy.bin", "wb", false);
	ASSERT_NE(in, nullptr);
	ASSERT_NE(out, nullptr);
	// The copy starts at the input's current position, so skipping 100 bytes leaves exactly the
	// 4900 requested. That is more than one 2048-byte buffer, so the copy must go on past a single
	// fill.
	FS_Seek(in, 100, SEEK_SET);
	FS_FileCopy(out, in, 4900);
	FS_Close(in);
	FS_Close(out);
	EXPECT_EQ(FsReadBytes(dir / "game/copy.bin"), data.substr(100));
}

} // namespace
