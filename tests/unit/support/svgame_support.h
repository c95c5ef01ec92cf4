/*
 * svgame_support.h - a server with a game library and no level: console,
 * file system over a scratch game folder, the variables the binding reads,
 * a small game description, and the sample library (or one of its binding
 * variants) copied in as dlls/game.so. Unloaded and cleared afterwards.
 */
#pragma once

#include <memory>
#include <string>
#include <gtest/gtest.h>

#include "host_error_support.h"
#include "filesystem_support.h"
#include "print_capture.h"

class GameTest : public ::testing::Test
{
  protected:
	void SetUp() override;
	void TearDown() override;

	/* copies the library (variant "" for the sample itself) and binds it */
	bool Load(const std::string &variant = "", int max_edicts = 64, const char *maxplayers = "1");
	void Put(const std::string &rel, const std::string &bytes); /* under the game folder */
	std::string Printed();                                      /* since the last call, colour codes removed */

	FsStarted fs;
	FsScratchDir root;
	std::unique_ptr<PrintCapture> capture;
};

std::string GameVariantPath(const std::string &variant); /* build/game/... */
