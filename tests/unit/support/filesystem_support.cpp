/*
 * filesystem_support.cpp - scratch directories, the fixture generator and the
 * file-system start/stop used by the file-system unit tests.
 */
#include "filesystem_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "system.h"
#include "zone.h"
#include "filesystem.h"

static void RemoveTree(const std::string &path)
{
	std::string cmd = "rm -rf '" + path + "'";
	if (system(cmd.c_str()) != 0)
		fprintf(stderr, "could not remove %s\n", path.c_str());
}

FsScratchDir::FsScratchDir()
{
	const char *tmp = getenv("TMPDIR");
	// An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the X's in place, hence the
	// writable, zero-terminated copy in buf.
	std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvo_fs_XXXXXX";
	std::vector<char> buf(templ.begin(), templ.end());
	buf.push_back(0);
	if (!mkdtemp(buf.data()))
		ADD_FAILURE() << "mkdtemp failed";
	path = buf.data();
}

FsScratchDir::~FsScratchDir()
{
	RemoveTree(path);
}

static std::string ShellQuote(const std::string &s)
{
	// A quote inside the text closes the string, adds an escaped quote and reopens it: it's
	// becomes 'it'\''s'.
	std::string out = "'";
	for (char c : s)
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

void FsGen(const std::string &kind, const std::string &out, const std::string &json)
{
	const char *src = getenv("ORVO_SOURCE_DIR");
	std::string tool = std::string(src ? src : ".") + "/tests/tools/fsgen.py";
	std::string cmd = "python3 " + ShellQuote(tool) + " " + kind + " " + ShellQuote(out) + " " + ShellQuote(json);
	// A failed assertion returns from this function only; the calling test goes on unless it
	// checks for the failure.
	ASSERT_EQ(system(cmd.c_str()), 0) << "fsgen failed: " << cmd;
}

void FsWriteBytes(const std::string &path, const std::string &bytes)
{
	// Makes each parent in turn: "/a/b/c" creates "/a", then "/a/b". Starting at 1 skips a leading
	// slash, and mkdir's result is ignored because a parent may already exist.
	for (size_t i = 1; i < path.size(); i++)
	{
		if (path[i] == '/')
			mkdir(path.substr(0, i).c_str(), 0777);
	}
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(bytes.data(), (std::streamsize)bytes.size());
	ASSERT_TRUE(f.good()) << "cannot write " << path;
}

std::string FsReadBytes(const std::string &path)
{
	// A file that can't be opened gives an empty string, just as an empty file does.
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

void FsSetMtime(const std::string &path, long seconds)
{
	// The first entry is the access time, the second the modification time; both get the same
	// whole second.
	struct timeval tv[2] = { { seconds, 0 }, { seconds, 0 } };
	utimes(path.c_str(), tv);
}

FsStarted::FsStarted()
{
	// An existing pool is kept; the search path and game directory are reset either way.
	if (!fs_mempool)
		fs_mempool = Mem_AllocPool("FileSystem Pool");
	fs_searchpaths = NULL;
	fs_gamedir[0] = 0;
	FS_SetCaseSensitive(false);
	FS_AllowDirectPaths(false);
	Sys_SetStartupDeveloper(D_NOTE); /* every report reaches a PrintCapture */
}

FsStarted::~FsStarted()
{
	// The search path is cleared while the pool still exists.
	FS_ClearSearchPath();
	Mem_FreePool(&fs_mempool);
}
