/*
 * test_library.cpp - the game-library loader against the real sample library
 * (build/game/game.so): loading from disk and from an archive, the look-ups
 * between export names and addresses, what is refused and why, the error
 * text, and the dll_info_t loader on top.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

#include "filesystem_support.h"
#include "print_capture.h"

#include "com_state.h"
#include "eiface.h"
#include "library.h"
#include "physint.h" /* the interface headers compile as C++ too */
#include "system.h"
#include "zone.h"

namespace {

// Without ORVO_BUILD_DIR the path is relative to the working directory. The null test has to come
// first, because building a std::string from a null pointer is undefined.
std::string GameLibraryPath()
{
	const char *build = getenv("ORVO_BUILD_DIR");
	return std::string(build ? build : ".") + "/game/game.so";
}

// The complete export list of the sample library. One test compares it with the loaded table as a
// whole, so a class added to the library must be added here too; the order is free.
const char *const kExports[] = { "GiveFnptrsToDll", "GetEntityAPI2", "GetNewDLLFunctions", "worldspawn",
	"info_player_start", "info_player_deathmatch", "func_door", "light", "func_plat", "item_crate", "item_ball",
	"trigger_once", "monster_walker", "player", "info_landmark", "trigger_changelevel" };

// Gives each test a scratch game directory and the sample library's bytes, so a test can write an
// intact or an altered copy under whatever name it needs. Members are destroyed in reverse order,
// so the FsStarted object outlives the scratch directory.
struct LibraryTest : ::testing::Test
{
	FsStarted fs;
	FsScratchDir root;
	std::string game;

	void SetUp() override
	{
		game = FsReadBytes(GameLibraryPath());
		// The later tests patch bytes 4, 16, 18 and 19 and cut the file at 64, the size of a
		// 64-bit ELF header, so a shorter file would make them meaningless.
		ASSERT_GT(game.size(), 64u) << "the sample library is not built at " << GameLibraryPath();
		com.mempool = Mem_AllocPool("test host");
		// The host state decides whether Com_FreeLibrary really unloads: HOST_CRASHED holds the
		// library, so a running state is set before each test.
		com.state = HOST_FRAME;
		// Error lines pile up in shared text, and several tests compare that text whole, so it
		// must start empty.
		Com_ResetLibraryError();
		FS_AddGameDirectory((root.path + "/vudud/downloaded/").c_str(), SEARCHPATH_CUSTOM | SEARCHPATH_NOWRITE);
		FS_AddGameDirectory((root.path + "/vudud/").c_str(), SEARCHPATH_GAMEDIR);
	}

	void TearDown() override
	{
		com.state = HOST_INIT;
		Mem_FreePool(&com.mempool);
	}

	// Paths are relative to the game directory, so "dlls/game.so" here is the same name that
	// Com_LoadLibrary is given.
	void Put(const std::string &rel, const std::string &bytes) { FsWriteBytes(root / ("vudud/" + rel), bytes); }

	/* the archive is mounted by a rescan of the directory */
	void PutPak(const std::string &pak, const std::string &entry)
	{
		// The entry name and the library path are pasted into the JSON unescaped, so neither may
		// contain a quote or a backslash.
		FsGen("pak", root / ("vudud/" + pak),
			R"({"entries": [{"name": ")" + entry + R"(", "data": {"file": ")" + GameLibraryPath() + R"("}}]})");
		// Clearing drops the downloaded/ directory as well, and only the game directory is added
		// back for the rest of the test.
		FS_ClearSearchPath();
		FS_AddGameDirectory((root.path + "/vudud/").c_str(), SEARCHPATH_GAMEDIR);
	}
};

// Checks that both name look-ups and the system loader agree on each address, and that the address
// leads back to the name. The ASSERT leaves only this helper; the calling test goes on.
void ExpectRoundTrips(dll_user_t *lib)
{
	for (const char *name : kExports)
	{
		void *addr = Com_FunctionFromName_SR(lib, name);
		ASSERT_NE(addr, nullptr) << name;
		EXPECT_EQ(addr, Com_GetProcAddress(lib, name)) << name;
		EXPECT_EQ(addr, dlsym(lib->hInstance, name)) << name << ": the system loader places it elsewhere";
		EXPECT_STREQ(Com_NameForFunction(lib, addr), name);
		// The reverse look-up must match an export's exact start. Taking the nearest symbol below,
		// as dladdr does, would wrongly answer for an address inside a function.
		EXPECT_EQ(Com_NameForFunction(lib, (char *)addr + 1), nullptr) << name << " + 1 is no export";
	}
}

TEST_F(LibraryTest, SampleLibraryFromDiskRoundTripsItsExports)
{
	Put("dlls/game.so", game);
	PrintCapture capture;
	dll_user_t *lib = Com_LoadLibrary("dlls/game.so", true);
	ASSERT_NE(lib, nullptr) << Com_GetLibraryError();
	EXPECT_FALSE(lib->custom_loader);
	EXPECT_STREQ(Com_GetLibraryError(), "");
	EXPECT_NE(capture.plain().find("Sys_LoadLibrary: Loading dlls/game.so - ok"), std::string::npos);

	/* the table holds exactly the library's interface and classes */
	std::vector<std::string> names(lib->names, lib->names + lib->num_ordinals);
	// Sorting both sides makes the comparison independent of table order, while a missing, extra
	// or repeated name still fails it.
	std::sort(names.begin(), names.end());
	std::vector<std::string> want(std::begin(kExports), std::end(kExports));
	std::sort(want.begin(), want.end());
	EXPECT_EQ(names, want);

	ExpectRoundTrips(lib);
	EXPECT_EQ(Com_FunctionFromName_SR(lib, "WorldSpawn"), nullptr); /* exact names only */
	EXPECT_EQ(Com_FunctionFromName(lib, "worldspawn"), Com_FunctionFromName_SR(lib, "worldspawn"));
	EXPECT_EQ(Com_NameForFunction(lib, nullptr), nullptr);
	Com_FreeLibrary(lib);
	EXPECT_NE(capture.plain().find("Sys_FreeLibrary: Unloading dlls/game.so"), std::string::npos);
}

/* a library's imports and its dependencies' names are never answered */
TEST_F(LibraryTest, OnlyTheLibrarysOwnFunctionsAnswer)
{
	const char *build = getenv("ORVO_BUILD_DIR");
	Put("dlls/imports.so", FsReadBytes(std::string(build ? build : ".") + "/tests/imports.so"));
	Put("dlls/game.so", game);
	for (const char *file : { "dlls/imports.so", "dlls/game.so" })
	{
		dll_user_t *lib = Com_LoadLibrary(file, true);
		ASSERT_NE(lib, nullptr) << Com_GetLibraryError();
		// Shows that the look-up works for this file, so the nulls below mean a refusal and not
		// merely an empty table.
		ASSERT_NE(Com_GetProcAddress(lib, "GiveFnptrsToDll"), nullptr) << file;
		for (const char *name : { "system", "printf", "dlopen", "__cxa_finalize", "_init", "_fini", "" })
		{
			EXPECT_EQ(Com_GetProcAddress(lib, name), nullptr) << file << ": " << name;
			EXPECT_EQ(Com_FunctionFromName_SR(lib, name), nullptr) << file << ": " << name;
		}
		Com_FreeLibrary(lib);
	}

	/* where the system's own look-up would have answered */
	dll_user_t *lib = Com_LoadLibrary("dlls/imports.so", true);
	ASSERT_NE(lib, nullptr);
	// dlsym on a handle also searches the library's dependencies, so it finds the C library's
	// function. That address must have no name in this loader's table.
	void *libc_system = dlsym(lib->hInstance, "system");
	ASSERT_NE(libc_system, nullptr);
	EXPECT_EQ(Com_NameForFunction(lib, libc_system), nullptr);
	EXPECT_EQ(Com_GetProcAddress(lib, nullptr), nullptr);
	Com_FreeLibrary(lib);
}

/* the tables a server binding takes: every slot filled, versions checked */
TEST_F(LibraryTest, SampleLibraryFillsEverySlot)
{
	Put("dlls/game.so", game);
	dll_user_t *lib = Com_LoadLibrary("dlls/game.so", true);
	ASSERT_NE(lib, nullptr) << Com_GetLibraryError();

	// These are static so the captureless lambda below can reach priv, and so that they start
	// zeroed: every engine slot except the one filled here stays null and must not be called by
	// the library.
	static edict_t edict;
	static enginefuncs_t engine;
	static globalvars_t globals;
	static char priv[64];
	engine.pfnPvAllocEntPrivateData = [](edict_t *e, long cb) -> void * {
		// The object must fit the 64-byte buffer, which is handed out whatever size is asked for.
		EXPECT_LE(cb, (long)sizeof(priv));
		e->pvPrivateData = priv;
		return priv;
	};
	((GIVEFNPTRSTODLL)Com_GetProcAddress(lib, "GiveFnptrsToDll"))(&engine, &globals);

	DLL_FUNCTIONS dll;
	// A version the library does not accept: the call returns 0 and overwrites the variable with
	// the library's own version, so the second call with the same variable succeeds.
	int version = 138;
	APIFUNCTION2 api2 = (APIFUNCTION2)Com_GetProcAddress(lib, "GetEntityAPI2");
	EXPECT_EQ(api2(&dll, &version), 0);
	EXPECT_EQ(version, INTERFACE_VERSION); /* written back for the engine's warning */
	// Cleared first so that a slot the library leaves unset reads as null instead of stack
	// garbage.
	memset(&dll, 0, sizeof(dll));
	EXPECT_EQ(api2(&dll, &version), 1);
	// Walks the table as an array of pointers, which works only while each member is a single
	// pointer.
	void **slots = (void **)&dll;
	for (size_t i = 0; i < sizeof(dll) / sizeof(void *); i++)
		EXPECT_NE(slots[i], nullptr) << "entity slot " << i;
	EXPECT_STREQ(dll.pfnGetGameDescription(), "Vudud");

	NEW_DLL_FUNCTIONS fn2;
	memset(&fn2, 0, sizeof(fn2));
	version = 2;
	NEW_DLL_FUNCTIONS_FN newfn = (NEW_DLL_FUNCTIONS_FN)Com_GetProcAddress(lib, "GetNewDLLFunctions");
	EXPECT_EQ(newfn(&fn2, &version), 0);
	EXPECT_EQ(version, NEW_DLL_FUNCTIONS_VERSION);
	EXPECT_EQ(newfn(&fn2, &version), 1);
	slots = (void **)&fn2;
	for (size_t i = 0; i < sizeof(fn2) / sizeof(void *); i++)
		EXPECT_NE(slots[i], nullptr) << "new-functions slot " << i;

	/* a class export gives the entity its object through the engine */
	edict.v.pContainingEntity = &edict;
	((LINK_ENTITY_FUNC)Com_GetProcAddress(lib, "info_player_start"))(&edict.v);
	// The export receives only the entity's variables, so it gets to the edict through
	// pContainingEntity; the allocation callback then stores priv there.
	EXPECT_EQ(edict.pvPrivateData, priv);
	Com_FreeLibrary(lib);
}

TEST_F(LibraryTest, LibraryInsideAnArchiveLoadsFromMemory)
{
	// No loose copy is written, so the archive is the only place the library can come from.
	PutPak("pak0.pak", "dlls/game.so");
	dll_user_t *lib = Com_LoadLibrary("dlls/game.so", true);
	ASSERT_NE(lib, nullptr) << Com_GetLibraryError();
	EXPECT_TRUE(lib->custom_loader);
	ExpectRoundTrips(lib);
	Dl_info info;
	ASSERT_NE(dladdr(Com_GetProcAddress(lib, "worldspawn"), &info), 0);
	// The library was opened through a file descriptor of this process, not a path on disk. rfind
	// with position 0 tests for the prefix alone.
	EXPECT_EQ(std::string(info.dli_fname).rfind("/proc/self/fd/", 0), 0u) << info.dli_fname;
	Com_FreeLibrary(lib);
}

/* what lies under downloaded/, loose or in an archive, is no library */
TEST_F(LibraryTest, NeverFromDownloaded)
{
	Put("downloaded/dlls/game.so", game);
	FsGen("pak", root / "vudud/downloaded/pak0.pak",
		R"({"entries": [{"name": "dlls/other.so", "data": {"file": ")" + GameLibraryPath() + R"("}}]})");
	EXPECT_EQ(Com_LoadLibrary("dlls/game.so", true), nullptr);
	EXPECT_EQ(Com_LoadLibrary("dlls/other.so", true), nullptr);
	EXPECT_STREQ(Com_GetLibraryError(),
		"LoadLibraryExt: could not find dlls/game.so!\nLoadLibraryExt: could not find dlls/other.so!\n");
}

/* each file is refused before the system loader sees it, with its reason */
TEST_F(LibraryTest, RefusesWhatIsNoLibraryForThisMachine)
{
	std::string elf32 = game;
	elf32[4] = 1; /* ELFCLASS32 */
	// The machine field is two little-endian bytes at 18, so 183 goes in the low byte and 0 in the
	// high one. The cast is needed because 183 does not fit a signed char.
	std::string arm = game;
	arm[18] = (char)183; /* EM_AARCH64 */
	arm[19] = 0;
	std::string exec = game;
	exec[16] = 2; /* ET_EXEC */
	// The cuts step through the checks: 4 bytes hold just the mark, 40 are less than the 64-byte
	// header, 64 leave no program headers, and half the file loses the section headers.
	const struct
	{
		const char *label;
		std::string bytes;
		const char *reason;
	} rows[] = {
		{ "text", "this is not a library\n", "dlls/game.so is not an ELF file" },
		{ "empty", "", "dlls/game.so is not an ELF file" },
		{ "mark only", game.substr(0, 4), "dlls/game.so has a truncated ELF header" },
		{ "cut header", game.substr(0, 40), "dlls/game.so has a truncated ELF header" },
		{ "cut after header", game.substr(0, 64), "dlls/game.so has corrupted program headers" },
		{ "cut in half", game.substr(0, game.size() / 2), "dlls/game.so has corrupted section headers" },
		{ "32-bit", elf32, "dlls/game.so is not a 64-bit little-endian ELF file" },
		{ "other machine", arm, "dlls/game.so is not a shared object for x86-64" },
		{ "executable", exec, "dlls/game.so is not a shared object for x86-64" },
	};
	for (const auto &row : rows)
	{
		// The text is compared whole, so the two lines left by the previous row must go first.
		Com_ResetLibraryError();
		Put("dlls/game.so", row.bytes);
		EXPECT_EQ(Com_LoadLibrary("dlls/game.so", true), nullptr) << row.label;
		EXPECT_EQ(std::string(Com_GetLibraryError()),
			std::string(row.reason) + "\nFailed to build ordinals table for dlls/game.so\n")
			<< row.label;
	}
}

TEST_F(LibraryTest, EncryptedAndPEImagesAreNotForTheSystemLoader)
{
	/* the encrypted mark at byte 64 of a ".dll" is refused even on disk */
	Put("dlls/game.dll", "MZ" + std::string(62, 0) + "\x78\x56\x34\x12" + std::string(64, 0));
	PrintCapture capture;
	EXPECT_EQ(Com_LoadLibrary("dlls/game.dll", true), nullptr);
	EXPECT_STREQ(Com_GetLibraryError(), "couldn't load encrypted library dlls/game.dll\n");
	EXPECT_NE(capture.plain().find("Sys_LoadLibrary: couldn't load encrypted library dlls/game.dll"),
		std::string::npos);

	/* any MZ image goes to the PE loader, whatever its name */
	Com_ResetLibraryError();
	// In an MZ image the field at byte 60 gives the offset of the PE header. Here it is zero and
	// points back at the MZ mark, so no PE signature is found.
	Put("dlls/pe.so", "MZ" + std::string(200, 0));
	EXPECT_EQ(Com_LoadLibrary("dlls/pe.so", true), nullptr);
	EXPECT_STREQ(Com_GetLibraryError(), "dlls/pe.so missing PE header\n");
}

/* a PE library goes through the in-memory loader, its imports through this loader */
TEST_F(LibraryTest, PELibraryLoadsWithItsImportsThroughTheLoader)
{
	const char *build = getenv("ORVO_BUILD_DIR");
	const std::string pe = std::string(build ? build : ".") + "/tests/pe/";
	// user.dll needs base.dll, so both must be in place before the load.
	Put("base.dll", FsReadBytes(pe + "base.dll"));
	Put("user.dll", FsReadBytes(pe + "user.dll"));
	PrintCapture capture;
	dll_user_t *lib = Com_LoadLibrary("user.dll", true);
	ASSERT_NE(lib, nullptr) << Com_GetLibraryError();
	EXPECT_TRUE(lib->pe_image);

	/* pe_add(a, a) of base.dll plus its attach count: base.dll was attached once */
	typedef int(__attribute__((ms_abi)) * twice_t)(int);
	// PE code expects its arguments in the Microsoft registers; without ms_abi in the type the
	// function would read its argument from the wrong one.
	twice_t twice = (twice_t)Com_GetProcAddress(lib, "pe_twice_plus_counter");
	ASSERT_NE(twice, nullptr) << "exports: " << lib->num_ordinals;
	// 20 + 20 + 1 attach = 41; attaching base.dll twice would give 42.
	EXPECT_EQ(twice(20), 41);
	EXPECT_EQ(Com_GetProcAddress(lib, "system"), nullptr);
	Com_FreeLibrary(lib);
}

TEST_F(LibraryTest, ErrorTextCollectsLinesUpTo1023Characters)
{
	EXPECT_STREQ(Com_GetLibraryError(), "");
	Com_PushLibraryError("first");
	// A null message still adds its line end, which is the blank line expected below.
	Com_PushLibraryError(nullptr);
	Com_PushLibraryError("second");
	EXPECT_STREQ(Com_GetLibraryError(), "first\n\nsecond\n");
	// The text already holds 6 + 1 + 7 = 14 characters, so 1009 of the 2000 fit before the limit
	// of 1023, and the next message finds no room.
	Com_PushLibraryError(std::string(2000, 'x').c_str());
	Com_PushLibraryError("after the cap");
	EXPECT_EQ(strlen(Com_GetLibraryError()), 1023u);
	EXPECT_EQ(std::string(Com_GetLibraryError()).find("after the cap"), std::string::npos);
	Com_ResetLibraryError();
	EXPECT_STREQ(Com_GetLibraryError(), "");
}

TEST_F(LibraryTest, CrashedHostKeepsTheLibraryLoaded)
{
	Put("dlls/game.so", game);
	dll_user_t *lib = Com_LoadLibrary("dlls/game.so", true);
	ASSERT_NE(lib, nullptr);
	void *handle = lib->hInstance;
	com.state = HOST_CRASHED;
	PrintCapture capture;
	Com_FreeLibrary(lib);
	EXPECT_EQ(lib->hInstance, handle);
	EXPECT_NE(capture.plain().find("Sys_FreeLibrary: hold dlls/game.so for debugging"), std::string::npos);
	EXPECT_NE(Com_GetProcAddress(lib, "worldspawn"), nullptr);
	// Back in a normal state the same call does unload, so the held library does not outlive the
	// test.
	com.state = HOST_FRAME;
	Com_FreeLibrary(lib);
}

TEST_F(LibraryTest, DescribedLibraryFindsItsFunctionsAmongItsOwnExports)
{
	Put("dlls/game.so", game);
	void *give = nullptr, *spawn = nullptr, *sys = nullptr;
	// Each entry pairs an export name with the pointer to fill, and a null name ends the list.
	const dllfunc_t good[] = { { "GiveFnptrsToDll", &give }, { "worldspawn", &spawn }, { nullptr, nullptr } };
	dll_info_t info = { "dlls/game.so", good, false, nullptr };
	EXPECT_TRUE(Sys_LoadLibrary(&info));
	EXPECT_NE(give, nullptr);
	EXPECT_EQ(spawn, Sys_GetProcAddress(&info, "worldspawn"));
	EXPECT_TRUE(Sys_LoadLibrary(&info)); /* already loaded */
	EXPECT_TRUE(Sys_FreeLibrary(&info));
	// The first call unloaded the library, so a second one has nothing to free and reports false.
	EXPECT_FALSE(Sys_FreeLibrary(&info));
	EXPECT_EQ(Sys_GetProcAddress(&info, "worldspawn"), nullptr);

	// One good name does not save the load: a single function missing from the library's own
	// exports fails it all and leaves no link. A plain dlsym would have found "system".
	const dllfunc_t bad[] = { { "worldspawn", &spawn }, { "system", &sys }, { nullptr, nullptr } };
	dll_info_t libc = { "dlls/game.so", bad, false, nullptr };
	PrintCapture capture;
	EXPECT_FALSE(Sys_LoadLibrary(&libc));
	EXPECT_EQ(libc.link, nullptr);
	EXPECT_EQ(sys, nullptr);
	EXPECT_NE(capture.plain().find("Sys_LoadLibrary: dlls/game.so missing or invalid function (system)"),
		std::string::npos);

	dll_info_t missing = { "dlls/none.so", bad, false, nullptr };
	EXPECT_FALSE(Sys_LoadLibrary(&missing));
	EXPECT_NE(capture.plain().find("Sys_LoadLibrary: couldn't load dlls/none.so"), std::string::npos);
}

TEST(LibraryNames, DecoratedNamesKeepFunctionAndClass)
{
	com.mempool = Mem_AllocPool("test host");
	// Only a name that starts with "?" and contains "@@" is changed: the "?" is dropped and the
	// text from "@@" on is cut. With either mark missing the name comes back as it was.
	const struct
	{
		const char *in, *out;
	} rows[] = {
		{ "?Think@CBaseEntity@@QAEXXZ", "Think@CBaseEntity" },
		{ "?Spawn@@YAXXZ", "Spawn" },
		{ "?nodecoration", "?nodecoration" },
		{ "worldspawn", "worldspawn" },
		{ "a@@b", "a@@b" },
		{ "", "" },
	};
	for (const auto &row : rows)
	{
		char *name = GetMSVCName(row.in);
		EXPECT_STREQ(name, row.out) << row.in;
		// The caller owns the result and frees it even when the name is unchanged, so GetMSVCName
		// must return an allocation in every case, never its argument.
		Mem_Free(name);
	}
	Mem_FreePool(&com.mempool);
}

} // namespace
