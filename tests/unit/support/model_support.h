/*
 * model_support.h - the model tests' world: a console, a started file system
 * over a scratch game directory, the model table up, maps written by
 * tests/tools/bspgen.py, and loads whose Host_Error jump is caught.
 */
#ifndef MODEL_SUPPORT_H
#define MODEL_SUPPORT_H

#include <string>

#include "host_error_support.h"
#include "console_fixture.h"
#include "filesystem_support.h"
#include "orvond_types.h"

class ModelTest : public ConsoleTest
{
  protected:
	void SetUp() override;
	void TearDown() override;

	/* maps/NAME.bsp from a bspgen map description (JSON); returns the game path */
	std::string MapFromSpec(const std::string &name, const std::string &json);
	/* maps/NAME.bsp from a named bspgen map and its options ("--version 29 --mutate truncated") */
	std::string MapNamed(const std::string &name, const std::string &map, const std::string &options = "");
	/* writes raw bytes under the game directory */
	void WriteGameFile(const std::string &rel, const std::string &bytes);
	std::string ReadGameFile(const std::string &rel);

	void SetDesignErrorsFatal(bool fatal);

	FsStarted *fs = nullptr;
	FsScratchDir *dir = nullptr;
};

/*
 * Mod_LoadWorld(name) with the abort point set here: true when it raised
 * Host_Error (the table is then cleared as the host does after an error).
 * crc receives the checksum when the load went through.
 */
bool WorldLoadRaises(const std::string &name, dword *crc = nullptr);


#endif
