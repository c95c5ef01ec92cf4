/*
 * common_gamedir.h - a started file system whose only search path is a fresh
 * scratch game directory: the fixture of the tests of the whole-file helpers
 * and the file checksums.
 */
#ifndef COMMON_GAMEDIR_H
#define COMMON_GAMEDIR_H

#include <gtest/gtest.h>

#include "filesystem.h"
#include "filesystem_support.h"

struct ScratchGameDir : ::testing::Test
{
	FsStarted fs;
	FsScratchDir dir; /* files written below it are found by their relative names */
	void SetUp() override { FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR); }
};

#endif
