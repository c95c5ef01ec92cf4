/*
 * filesystem_support.h - shared fixtures of the file-system tests: a scratch
 * directory removed afterwards, the fixture generator of tests/tools, and a
 * started file system (its pool and an empty search-path list).
 */
#ifndef FILESYSTEM_SUPPORT_H
#define FILESYSTEM_SUPPORT_H

#include <string>
#include <vector>

/* a fresh directory under the system's temporary folder, removed with everything in it */
struct FsScratchDir
{
	std::string path; /* absolute, without a trailing '/' */
	FsScratchDir();
	~FsScratchDir();
	std::string operator/(const std::string &rel) const { return path + "/" + rel; }
};

/* runs tests/tools/fsgen.py: kind "pak", "wad" or "tree", out path, JSON description */
void FsGen(const std::string &kind, const std::string &out, const std::string &json);

void FsWriteBytes(const std::string &path, const std::string &bytes); /* makes directories */
std::string FsReadBytes(const std::string &path);                     /* "" when missing */
void FsSetMtime(const std::string &path, long seconds);

/* file-system pool up, search paths empty, case emulation on; undone by the destructor */
struct FsStarted
{
	FsStarted();
	~FsStarted();
};

#endif
