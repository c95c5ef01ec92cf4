/*
 * test_pe_loader.cpp - the PE image loader: mingw-built libraries mapped,
 * moved, relocated, bound to each other and run; page protections; the
 * 32-bit map-only entry; a corpus of damaged images (tests/tools/pegen.py)
 * refused with their reasons; the export-table reader of PE files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "zone.h"
#include "filesystem.h"
#include "pe_loader.h"
#include "filesystem_support.h"
#include "print_capture.h"

namespace {

// Loads PE images and checks what is mapped, what runs and what is refused. The bytes come from
// cross-compiled libraries or from JSON descriptions given to a generator script; Install writes
// them to a scratch game directory, where MemoryLoadLibrary finds them by name, while PE_MapImage
// and PE_ReadExportTable take the bytes directly. Imports go through the Resolver callbacks, whose
// static list and counter record each request and unload, so they have to be cleared before a test
// or table row counts them. Error text is read with PE_GetLastError straight after the call it
// belongs to.
typedef int(__attribute__((ms_abi)) * pe_int_fn)(void);
// Code in these images expects its arguments in the registers of the Microsoft x64 convention; a
// call through an ordinary function pointer would put 2 and 40 in the wrong ones.
typedef int(__attribute__((ms_abi)) * pe_int2_fn)(int, int);
typedef int(__attribute__((ms_abi)) * pe_int1_fn)(int);
typedef const char *(__attribute__((ms_abi)) * pe_text_fn)(void);
typedef void(__attribute__((ms_abi)) * pe_setptr_fn)(int *);

// A file that cannot be opened gives an empty string, not an error; MingwImage relies on this to
// notice a library that was not built.
std::string ReadFile(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

/* a library the build made with a cross compiler (CMake's pe_images) */
std::string MingwImage(const std::string &name)
{
	const char *build = getenv("ORVO_BUILD_DIR");
	std::string path = std::string(build ? build : ".") + "/tests/pe/" + name;
	std::string bytes = ReadFile(path);
	// ADD_FAILURE marks the test as failed but does not leave it, so the empty string still goes
	// back to the caller.
	if (bytes.empty())
		ADD_FAILURE() << path << " was not built: the mingw-w64 cross compilers are missing (scripts/install-deps)";
	return bytes;
}

/* an image of tests/tools/pegen.py from its description */
std::string PeGen(const std::string &json)
{
	FsScratchDir tmp;
	std::string out = tmp / "image.dll";
	std::string spec = tmp / "spec.json";
	// The description travels through a file, named with '@' on the command line, so its quotes
	// and backslashes need not survive the shell.
	FsWriteBytes(spec, json);
	const char *src = getenv("ORVO_SOURCE_DIR");
	std::string cmd = std::string("python3 '") + (src ? src : ".") + "/tests/tools/pegen.py' image '" + out + "' @'" + spec + "'";
	if (system(cmd.c_str()) != 0)
		ADD_FAILURE() << "pegen failed: " << json;
	// The image is copied into memory here, before tmp goes out of scope.
	return ReadFile(out);
}

/* holds an address range so that an image preferring it has to move */
struct Reservation
{
	void *p;
	size_t size;
	Reservation(uintptr_t addr, size_t len) : size(len)
	{
		// MAP_FIXED_NOREPLACE takes exactly this address or fails, where MAP_FIXED would silently
		// replace whatever is mapped there. PROT_NONE is enough, since the range only has to be
		// occupied.
		p = mmap((void *)addr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		// Kernels that do not know the flag treat the address as a hint and may map elsewhere, so
		// the result is compared with addr and not just with MAP_FAILED.
		if (p != (void *)addr)
			ADD_FAILURE() << "cannot reserve " << std::hex << addr;
	}
	~Reservation()
	{
		// A mapping that landed at another address is released as well.
		if (p != MAP_FAILED)
			munmap(p, size);
	}
};

/* the permissions /proc/self/maps shows for the page of addr ("r-xp"), "" when unmapped */
std::string PagePerms(const void *addr)
{
	// The file is read again on each call, so the answer is the state at this moment, and addr is
	// compared as a number without being dereferenced. That allows questions about pages that are
	// already unmapped or cannot be read.
	std::ifstream maps("/proc/self/maps");
	std::string line;
	uintptr_t a = (uintptr_t)addr;
	while (std::getline(maps, line))
	{
		unsigned long lo, hi;
		char perms[8];
		// The end of a range is exclusive, so a == hi belongs to the next mapping. %7s leaves room
		// for the terminator in perms[8].
		if (sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi)
			return perms;
	}
	return "";
}

/* the resolver the tests register: imports are images of the same loader */
struct Resolver
{
	static std::vector<std::string> loaded; /* names asked for */
	static int unloads;
	static void *Load(const char *name)
	{
		// Recorded before the load is tried, so a library that cannot be found is listed too. The
		// load may itself need imports and come back here, which puts nested names after the one
		// that asked for them.
		loaded.push_back(name);
		return MemoryLoadLibrary(name);
	}
	static void *Proc(void *lib, const char *name) { return MemoryGetProcAddress(lib, name); }
	static void Unload(void *lib)
	{
		unloads++;
		MemoryFreeLibrary(lib);
	}
};
std::vector<std::string> Resolver::loaded;
int Resolver::unloads;

/* a started file system whose game directory is a scratch folder, and the test resolver */
struct PeTest : ::testing::Test
{
	// Members are built in this order and destroyed in reverse, so the file system is started
	// before the folder exists and outlives it.
	FsStarted fs;
	FsScratchDir dir;

	void SetUp() override
	{
		FS_AddGameDirectory((dir.path + "/").c_str(), SEARCHPATH_GAMEDIR);
		// These are static and survive from one test to the next.
		Resolver::loaded.clear();
		Resolver::unloads = 0;
		PE_SetImportResolver(Resolver::Load, Resolver::Proc);
		PE_SetImportUnloader(Resolver::Unload);
	}
	void TearDown() override
	{
		// The callbacks are global to the loader, so they are taken out again and do not reach
		// tests outside this fixture.
		PE_SetImportResolver(NULL, NULL);
		PE_SetImportUnloader(NULL);
	}
	void Install(const std::string &name, const std::string &bytes) { FsWriteBytes(dir / name, bytes); }
	// T is the type of the symbol's address: a function pointer for code, a pointer to the
	// variable for data. An unknown export gives null, so a misspelt name crashes where the result
	// is called.
	template <typename T>
	T Proc(void *m, const char *name) { return (T)MemoryGetProcAddress(m, name); }
};

const uintptr_t MINGW_BASE = 0x10000000; /* the --image-base of base.dll and base32.dll */

} // namespace

// ------------------------------------------------------- mingw-built images ---

TEST_F(PeTest, MovedImageIsRelocatedAndRuns)
{
	Install("base.dll", MingwImage("base.dll"));
	// Has to be in place before the load: with the preferred range occupied, the image must go
	// elsewhere and its relocations must be applied.
	Reservation taken(MINGW_BASE, 0x100000);

	void *m = MemoryLoadLibrary("base.dll");
	ASSERT_NE(m, nullptr) << PE_GetLastError();
	// A successful load leaves the error text empty.
	EXPECT_STREQ(PE_GetLastError(), "");
	EXPECT_NE((uintptr_t)PE_ImageBase(m), MINGW_BASE);

	/* the entry point ran once, through a pointer the relocations fixed */
	EXPECT_EQ(Proc<pe_int_fn>(m, "pe_counter")(), 1);
	EXPECT_EQ(Proc<pe_int2_fn>(m, "pe_add")(2, 40), 42);
	// pe_greeting_data is the text itself, while pe_greeting_ptr is a variable in the image that
	// holds its absolute address. That stored address is right only if it was moved with the
	// image, so the pointers are compared, not just the characters.
	const char *data = Proc<const char *>(m, "pe_greeting_data");
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(*Proc<const char **>(m, "pe_greeting_ptr"), data);
	EXPECT_EQ(Proc<pe_text_fn>(m, "pe_greeting")(), data);
	EXPECT_STREQ(data, "hello from a PE image");

	int detached = 0;
	// The library writes through this pointer when it is detached, so detached has to stay alive
	// until MemoryFreeLibrary returns.
	Proc<pe_setptr_fn>(m, "pe_set_detach_target")(&detached);
	MemoryFreeLibrary(m);
	EXPECT_EQ(detached, 1);
	EXPECT_EQ(PagePerms(data), ""); /* unmapped */
}

TEST_F(PeTest, FreePreferredBaseIsKept)
{
	Install("base.dll", MingwImage("base.dll"));
	void *m = MemoryLoadLibrary("base.dll");
	ASSERT_NE(m, nullptr) << PE_GetLastError();
	// Nothing is reserved here, in contrast to the test above, so the image gets the base it asks
	// for.
	EXPECT_EQ((uintptr_t)PE_ImageBase(m), MINGW_BASE);
	EXPECT_EQ(Proc<pe_int_fn>(m, "pe_counter")(), 1);
	MemoryFreeLibrary(m);
}

TEST_F(PeTest, ImportsAreBoundFromAnotherImage)
{
	Install("base.dll", MingwImage("base.dll"));
	Install("user.dll", MingwImage("user.dll"));

	void *m = MemoryLoadLibrary("user.dll");
	ASSERT_NE(m, nullptr) << PE_GetLastError();
	// user.dll was loaded directly and not through the resolver, so only its import appears here.
	EXPECT_EQ(Resolver::loaded, std::vector<std::string>{ "base.dll" });
	/* pe_add(7, 7) plus the imported library's attach count */
	EXPECT_EQ(Proc<pe_int1_fn>(m, "pe_twice_plus_counter")(7), 15);
	EXPECT_EQ(Resolver::unloads, 0);
	MemoryFreeLibrary(m);
	// Freeing the importer hands its library back through the registered unloader, once per
	// library loaded for it.
	EXPECT_EQ(Resolver::unloads, 1);
}

TEST_F(PeTest, SectionsGetTheirOwnProtection)
{
	Install("base.dll", MingwImage("base.dll"));
	void *m = MemoryLoadLibrary("base.dll");
	ASSERT_NE(m, nullptr) << PE_GetLastError();
	// An exported symbol stands for its section: the permissions are those of the page it lies on.
	EXPECT_EQ(PagePerms(MemoryGetProcAddress(m, "pe_add")), "r-xp");           /* .text */
	EXPECT_EQ(PagePerms(MemoryGetProcAddress(m, "pe_greeting_data")), "r--p"); /* .rdata */
	EXPECT_EQ(PagePerms(MemoryGetProcAddress(m, "pe_greeting_ptr")), "rw-p");  /* .data */
	MemoryFreeLibrary(m);

	/* each combination of the section flags, on a section of its own */
	struct Row
	{
		// The top bits of the section flags are execute (0x20000000), read (0x40000000) and write
		// (0x80000000). Write alone still gives "rw-p", and write with execute gives "rwxp", so
		// write brings read with it.
		unsigned flags;
		const char *perms;
	};
	const Row rows[] = {
		{ 0x00000040u, "---p" }, { 0x40000040u, "r--p" }, { 0x80000040u, "rw-p" }, { 0xC0000040u, "rw-p" },
		{ 0x20000040u, "--xp" }, { 0x60000040u, "r-xp" }, { 0xA0000040u, "rwxp" }, { 0xE0000040u, "rwxp" },
		{ 0xC2000040u, "---p" }, /* discardable: given back whatever else it says */
	};
	for (const Row &row : rows)
	{
		// std::to_string writes the flags in decimal, as JSON has no hexadecimal numbers.
		std::string image = PeGen("{\"data\": \"01020304\", \"exports\": [[\"d\", \"data:0\"]], \"set\": "
								  "{\"section.data.Characteristics\": " +
			std::to_string(row.flags) + "}}");
		Install("prot.dll", image);
		void *p = MemoryLoadLibrary("prot.dll");
		ASSERT_NE(p, nullptr) << std::hex << row.flags << ": " << PE_GetLastError();
		// "d" is exported only to find the section's address. It is not read, because in the
		// "---p" rows that would fault.
		EXPECT_EQ(PagePerms(MemoryGetProcAddress(p, "d")), row.perms) << std::hex << row.flags;
		MemoryFreeLibrary(p);
	}
}

TEST_F(PeTest, ThirtyTwoBitImageIsMappedBelow4GBButNotRun)
{
	std::string file = MingwImage("base32.dll");
	Install("base32.dll", file);

	EXPECT_EQ(MemoryLoadLibrary("base32.dll"), nullptr);
	EXPECT_STREQ(PE_GetLastError(), "base32.dll has a machine type this server cannot run (0x014c)");
	// Asking for imports to be bound is refused just as a full load is; the map-only form further
	// down passes 0 as its flags.
	EXPECT_EQ(PE_MapImage((const byte *)file.data(), file.size(), "base32.dll", PE_MAP_IMPORTS), nullptr);

	Reservation taken(MINGW_BASE, 0x100000);
	void *m = PE_MapImage((const byte *)file.data(), file.size(), "base32.dll", 0);
	ASSERT_NE(m, nullptr) << PE_GetLastError();
	uintptr_t base = (uintptr_t)PE_ImageBase(m);
	EXPECT_NE(base, MINGW_BASE);
	// The end of the image may equal 4 GB because it is one past the last byte. Below that limit,
	// the 4-byte pointers inside the image can hold every address in it.
	EXPECT_LE(base + PE_ImageSize(m), (uintptr_t)1 << 32);

	/* a 32-bit pointer in its data, moved by a HIGHLOW relocation */
	const char *data = Proc<const char *>(m, "pe_greeting_data");
	ASSERT_NE(data, nullptr);
	uint32_t ptr;
	// A pointer in a 32-bit image is 4 bytes wide; reading 8 would take in whatever lies next to
	// it.
	memcpy(&ptr, MemoryGetProcAddress(m, "pe_greeting_ptr"), 4);
	EXPECT_EQ(ptr, (uint32_t)(uintptr_t)data);
	EXPECT_STREQ(data, "hello from a PE image");
	EXPECT_TRUE(Resolver::loaded.empty());
	MemoryFreeLibrary(m);
}

// ------------------------------------------------------- synthetic images ---

TEST_F(PeTest, OnlyHighLowAndDir64ChangeMemory)
{
	/* base 0 is never taken as it stands: the image always moves */
	std::string image = PeGen(R"({"base": 0, "data": [{"u64": 4096}, {"u32": 4096}, {"u32": 0}, {"u64": 4096}, {"u64": 4096}],
		"exports": [["d", "data:0"]],
		"relocs": [[10, "data:0"], [3, "data:8"], [0, "data:16"], [5, "data:24"]]})");
	// Has to exist before the image is mapped, because the message about the unknown relocation is
	// printed during that call.
	PrintCapture capture;
	void *m = PE_MapImage((const byte *)image.data(), image.size(), "rel.dll", 0);
	ASSERT_NE(m, nullptr) << PE_GetLastError();
	// The image asks for base 0, so the distance it moved equals its load address.
	uint64_t delta = (uint64_t)(uintptr_t)PE_ImageBase(m);
	const byte *d = (const byte *)MemoryGetProcAddress(m, "d");
	uint64_t v64[3];
	uint32_t v32;
	// The values lie at offsets 0, 8, 16 and 24: the u32 at 12 is a filler that keeps the last two
	// 64-bit values aligned. In the description, each relocation is a type followed by its place.
	memcpy(&v64[0], d, 8);
	memcpy(&v32, d + 8, 4);
	memcpy(&v64[1], d + 16, 8);
	memcpy(&v64[2], d + 24, 8);
	EXPECT_EQ(v64[0], 4096 + delta);          /* DIR64 */
	// A HIGHLOW relocation changes 32 bits, so the sum is cut to its low half when the image lies
	// above 4 GB.
	EXPECT_EQ(v32, (uint32_t)(4096 + delta)); /* HIGHLOW */
	EXPECT_EQ(v64[1], 4096u);                 /* ABSOLUTE: padding */
	EXPECT_EQ(v64[2], 4096u);                 /* unknown type 5: skipped */
	EXPECT_NE(capture.plain().find("PerformBaseRelocation: unknown relocation: 5"), std::string::npos) << capture.plain();
	MemoryFreeLibrary(m);
}

TEST_F(PeTest, ExportLookupIgnoresCaseAndRefusesForwarders)
{
	// "Alpha" and "alpha" differ only in case and point to different bytes, text:0 and text:1, so
	// the address returned tells which entry was chosen.
	std::string image = PeGen(R"({"text": "c3c3", "exports": [["Alpha", "text:0"], ["alpha", "text:1"], ["beta", "text:1"],
		["fwd", "edata:0"]]})");
	Install("exp.dll", image);
	void *m = MemoryLoadLibrary("exp.dll");
	ASSERT_NE(m, nullptr) << PE_GetLastError();
	// The generated text section starts 0x1000 bytes into the image.
	byte *text = PE_ImageBase(m) + 0x1000;
	struct Row
	{
		const char *name;
		const void *addr;
	};
	// "alpha" has an exact entry at text + 1 but still gives text, because the search ignores case
	// and stops at "Alpha", which comes first.
	const Row rows[] = {
		{ "Alpha", text }, { "ALPHA", text }, { "alpha", text }, /* the first name that matches */
		{ "BeTa", text + 1 }, { "gamma", nullptr }, { "", nullptr }, { nullptr, nullptr },
		{ "fwd", nullptr }, /* its address lies in the export directory: a forwarder */
	};
	for (const Row &row : rows)
		EXPECT_EQ(MemoryGetProcAddress(m, row.name), row.addr) << (row.name ? row.name : "(null)");
	// A null module gives null, just like a name that is not found.
	EXPECT_EQ(MemoryGetProcAddress(nullptr, "Alpha"), nullptr);
	MemoryFreeLibrary(m);
}

TEST_F(PeTest, EntryPointThatRefusesFailsTheLoad)
{
	// The entry point's return value decides the load: 0 means the library declined to attach, and
	// the loader must give up the image.
	Install("refuse.dll", PeGen(R"({"text": "31c0c3", "entry": "text:0"})")); /* xor eax, eax; ret */
	Install("accept.dll", PeGen(R"({"text": "b801000000c3", "entry": "text:0"})"));
	EXPECT_EQ(MemoryLoadLibrary("refuse.dll"), nullptr);
	EXPECT_STREQ(PE_GetLastError(), "can't attach library refuse.dll");
	void *m = MemoryLoadLibrary("accept.dll");
	EXPECT_NE(m, nullptr) << PE_GetLastError();
	MemoryFreeLibrary(m);
}

TEST_F(PeTest, FailedImportsUnloadWhatWasLoaded)
{
	Install("base.dll", MingwImage("base.dll"));
	struct Row
	{
		const char *what;
		const char *imports;
		std::vector<std::string> loaded;
		// Counts libraries that had really been loaded. In the first row base.dll is handed back,
		// but missing.dll never loaded, so two requests lead to one unload.
		int unloads;
	};
	const Row rows[] = {
		{ "missing library", R"([{"dll": "base.dll", "names": ["pe_add"]}, {"dll": "missing.dll", "names": ["f"]}])",
			{ "base.dll", "missing.dll" }, 1 },
		{ "missing function", R"([{"dll": "base.dll", "names": ["pe_add", "no_such_export"]}])", { "base.dll" }, 1 },
		/* found while the table is checked, before anything is loaded */
		{ "by ordinal", R"([{"dll": "base.dll", "names": ["pe_add"]}, {"dll": "base.dll", "ordinals": [1]}])", {}, 0 },
	};
	for (const Row &row : rows)
	{
		// SetUp runs once per test and not per row, so the record is cleared here as well.
		Resolver::loaded.clear();
		Resolver::unloads = 0;
		Install("imp.dll", PeGen(std::string("{\"imports\": ") + row.imports + "}"));
		EXPECT_EQ(MemoryLoadLibrary("imp.dll"), nullptr) << row.what;
		// The message names the image that was asked for, not the library or function that was
		// missing.
		EXPECT_STREQ(PE_GetLastError(), "imp.dll failed to build import table") << row.what;
		EXPECT_EQ(Resolver::loaded, row.loaded) << row.what;
		EXPECT_EQ(Resolver::unloads, row.unloads) << row.what;
	}
}

TEST_F(PeTest, ImportNamesArePlainNames)
{
	// base.dll is present on purpose: if the loader reduced "dlls/base.dll" to its last part, the
	// import would succeed and the row would fail.
	Install("base.dll", MingwImage("base.dll"));
	/* as JSON text */
	const char *names[] = { "../base.dll", "dlls/base.dll", "dlls\\\\base.dll", "/base.dll", "C:base.dll", "ba\\u0001se.dll", "" };
	for (const char *name : names)
	{
		Resolver::loaded.clear();
		Install("imp.dll", PeGen(std::string(R"({"imports": [{"dll": ")") + name + R"(", "names": ["pe_add"]}]})"));
		PrintCapture capture;
		EXPECT_EQ(MemoryLoadLibrary("imp.dll"), nullptr) << name;
		EXPECT_STREQ(PE_GetLastError(), "imp.dll failed to build import table") << name;
		EXPECT_NE(capture.plain().find("is not a plain library name"), std::string::npos) << name << ": " << capture.plain();
		// The name has to be refused before the resolver is asked, otherwise a path outside the
		// game directory could reach the file system.
		EXPECT_TRUE(Resolver::loaded.empty()) << name;
	}
}

TEST_F(PeTest, ImagesImportingEachOtherStopAtTheDepthLimit)
{
	Install("ping.dll", PeGen(R"({"imports": [{"dll": "pong.dll", "names": ["f"]}], "exports": [["f", "text:0"]]})"));
	Install("pong.dll", PeGen(R"({"imports": [{"dll": "ping.dll", "names": ["f"]}], "exports": [["f", "text:0"]]})"));
	EXPECT_EQ(MemoryLoadLibrary("ping.dll"), nullptr);
	// Every level fails in turn on the way back, so the text left at the end is that of the
	// outermost image.
	EXPECT_STREQ(PE_GetLastError(), "ping.dll failed to build import table");
	// Counts requests, not finished loads: ping.dll asks for pong.dll, which asks for ping.dll and
	// so on. The eighth request makes no further one, which is where the recursion ends.
	EXPECT_EQ(Resolver::loaded.size(), 8u);
	EXPECT_EQ(Resolver::unloads, 0); /* every nested load failed, so nothing was kept */
}

TEST_F(PeTest, NeverLoadedFromDownloads)
{
	FS_AddGameDirectory((dir.path + "/downloaded/").c_str(), SEARCHPATH_CUSTOM | SEARCHPATH_NOWRITE);
	// The file exists and its folder is on the search path, so a plain lookup by name would find
	// it; the load must fail because of where the file lies.
	FsWriteBytes(dir / "downloaded/peer.dll", PeGen("{}"));
	EXPECT_EQ(MemoryLoadLibrary("peer.dll"), nullptr);
	EXPECT_STREQ(PE_GetLastError(), "couldn't load peer.dll");
}

// -------------------------------------------------------- damaged images ---

TEST_F(PeTest, DamagedImagesAreRefused)
{
	// Left without its closing brace, so that each row can add its damage and close the object
	// itself.
	const std::string plain = "{\"text\": \"c3\", \"exports\": [[\"f\", \"text:0\"]]";
	// Offsets near the end of the file are computed from this size, so the rows still hold if the
	// generator's layout changes. At plainsize - 2, for example, two of the signature's four bytes
	// are missing.
	const size_t plainsize = PeGen(plain + "}").size();
	// Base 0 forces the image to move, which is what makes the loader need its relocations.
	const std::string relocs = "{\"base\": 0, \"data\": [{\"u64\": 0}], \"relocs\": [[10, \"data:0\"]]";
	const std::string imports = "{\"imports\": [{\"dll\": \"base.dll\", \"names\": [\"pe_add\"]}]";
	struct Row
	{
		const char *what;
		std::string json;
		// Written without the file name, which the checks below put in front.
		const char *reason;
	};
	// Each row changes one thing, and some values are chosen so that a weaker check would let them
	// through. A SizeOfHeaders of plainsize - 16 fits the file by itself but not when counted from
	// e_lfanew. The section address 4294963200 is 0xFFFFF000, where adding a size wraps in 32
	// bits. The thunk 4294971392 is 0x100001000, whose low 32 bits look like the valid address
	// 0x1000.
	const Row rows[] = {
		{ "cut inside the DOS header", plain + ", \"truncate\": 40}", "it's not a valid executable file" },
		{ "no MZ", plain + ", \"set\": {\"e_magic\": 16706}}", "it's not a valid executable file" },
		{ "e_lfanew past the end", plain + ", \"set\": {\"e_lfanew\": 65536}}", "missing PE header" },
		{ "e_lfanew at the last bytes", plain + ", \"set\": {\"e_lfanew\": " + std::to_string(plainsize - 2) + "}}", "missing PE header" },
		{ "no PE signature", plain + ", \"set\": {\"Signature\": 17745}}", "missing PE header" },
		{ "cut inside the file header", plain + ", \"truncate\": 80}", "has a damaged file header" },
		{ "no optional header", plain + ", \"set\": {\"SizeOfOptionalHeader\": 0}}", "has no optional header" },
		{ "unknown optional magic", plain + ", \"set\": {\"Magic\": 268}}", "has a damaged optional header" },
		{ "optional header too small", plain + ", \"set\": {\"SizeOfOptionalHeader\": 224}}", "has a damaged optional header" },
		{ "17 directories", plain + ", \"set\": {\"NumberOfRvaAndSizes\": 17}}", "has a damaged optional header" },
		{ "97 sections", plain + ", \"set\": {\"NumberOfSections\": 97}}", "has a damaged section table" },
		{ "65535 sections", plain + ", \"set\": {\"NumberOfSections\": 65535}}", "has a damaged section table" },
		{ "i386 machine in PE32+", plain + ", \"set\": {\"Machine\": 332}}", "has a machine type this loader does not know (0x014c)" },
		{ "ARM machine", plain + ", \"set\": {\"Machine\": 452}}", "has a machine type this loader does not know (0x01c4)" },
		{ "32-bit image", "{\"pe32\": true}", "has a machine type this server cannot run (0x014c)" },
		{ "section alignment 512", plain + ", \"set\": {\"SectionAlignment\": 512}}", "has a section alignment (512) below a page" },
		{ "image size 0", plain + ", \"set\": {\"SizeOfImage\": 0}}", "has an invalid image size (0)" },
		{ "image size 1 GB", plain + ", \"set\": {\"SizeOfImage\": 1073741824}}", "has an invalid image size (1073741824)" },
		{ "headers past the end", plain + ", \"set\": {\"SizeOfHeaders\": 1048576}}", "has headers outside the file" },
		{ "e_lfanew + SizeOfHeaders past the end", plain + ", \"set\": {\"SizeOfHeaders\": " + std::to_string(plainsize - 16) + "}}", "has headers outside the file" },
		{ "raw data past the end", plain + ", \"set\": {\"section.text.PointerToRawData\": 1048576}}", "has a section outside the file" },
		{ "raw size past the end", plain + ", \"set\": {\"section.text.SizeOfRawData\": 65536}}", "has a section outside the file" },
		{ "section past the image", plain + ", \"set\": {\"section.text.VirtualSize\": 1048576}}", "has a section outside the image" },
		{ "section address wraps", plain + ", \"set\": {\"section.text.VirtualAddress\": 4294963200}}", "has a section outside the image" },
		{ "section off its page", plain + ", \"set\": {\"section.text.VirtualAddress\": 4352}}", "has a section that does not start on a page" },
		{ "sections overlap", plain + ", \"set\": {\"section.edata.VirtualAddress\": 4096}}", "has overlapping sections" },
		{ "entry point in data", "{\"data\": \"c3\", \"entry\": \"data:0\"}", "has an entry point outside its code" },
		{ "entry point past the image", plain + ", \"set\": {\"AddressOfEntryPoint\": 2147483647}}", "has an entry point outside its code" },
		{ "entry point in a discardable section", "{\"entry\": \"text:0\", \"discard\": [\"text\"]}", "has an entry point outside its code" },
		{ "relocation block longer than its directory", relocs + ", \"set\": {\"reloc.0.SizeOfBlock\": 4096}}", "has a relocation block whose size runs past its directory" },
		{ "relocation block shorter than its header", relocs + ", \"set\": {\"reloc.0.SizeOfBlock\": 4}}", "has a relocation block whose size runs past its directory" },
		{ "relocation outside the image", "{\"base\": 0, \"relocs\": [[10, 16773120]]}", "has a relocation outside the image" },
		{ "relocation directory outside the image", relocs + ", \"set\": {\"dir.5.size\": 16777216}}", "has a relocation directory outside the image" },
		{ "relocations stripped", relocs + ", \"set\": {\"Characteristics\": 8227}}", "can't be moved from its base: its relocations were stripped" },
		{ "export counts too high", plain + ", \"set\": {\"export.NumberOfNames\": 70000}}", "too many exports 70000" },
		{ "export names outside", plain + ", \"set\": {\"export.AddressOfNames\": 2147483647}}", "file does not have a valid names section" },
		{ "export ordinal past the functions", plain + ", \"set\": {\"export.ordinal.0\": 1}}", "has an export name outside the export address table" },
		{ "export directory outside", plain + ", \"set\": {\"dir.0.rva\": 2147483647}}", "has an export directory outside the image" },
		{ "import directory outside", imports + ", \"set\": {\"dir.1.rva\": 2147483647}}", "failed to build import table" },
		{ "import name outside", imports + ", \"set\": {\"import.0.Name\": 2147483647}}", "failed to build import table" },
		{ "import thunks outside", imports + ", \"set\": {\"import.0.FirstThunk\": 4294967280, \"import.0.OriginalFirstThunk\": 0}}", "failed to build import table" },
		{ "import hint/name outside", imports + ", \"set\": {\"thunk.0.0\": 2147483000}}", "failed to build import table" },
		{ "import hint/name with high bits", imports + ", \"set\": {\"thunk.0.0\": 4294971392}}", "failed to build import table" },
	};
	for (const Row &row : rows)
	{
		Resolver::loaded.clear();
		Install("bad.dll", PeGen(row.json));
		PrintCapture capture;
		EXPECT_EQ(MemoryLoadLibrary("bad.dll"), nullptr) << row.what;
		EXPECT_EQ(PE_GetLastError(), std::string("bad.dll ") + row.reason) << row.what;
		// The reason also has to reach the printed output, where it carries the name of the
		// function that refused the image.
		EXPECT_NE(capture.plain().find(std::string("LoadLibrary: bad.dll ") + row.reason), std::string::npos) << row.what;
		// base.dll is not installed in this test, so the import rows would give the same message
		// if it were merely missing. An empty list shows that the table itself was refused before
		// any library was requested.
		EXPECT_TRUE(Resolver::loaded.empty()) << row.what;
	}
}

// ------------------------------------------------------ export-table reader ---

namespace {

struct ExportTableTest : ::testing::Test
{
	// The reader gets its pool from the caller. These tests pass the file's bytes directly and
	// therefore need neither the game directory nor the resolver.
	byte *pool = nullptr;
	void SetUp() override { pool = Mem_AllocPool("export test"); }
	void TearDown() override { Mem_FreePool(&pool); }
};

} // namespace

TEST_F(ExportTableTest, ReadsTheMingwTableAsTheLoaderSeesIt)
{
	std::string file = MingwImage("base.dll");
	pe_exports_t t;
	ASSERT_TRUE(PE_ReadExportTable((const byte *)file.data(), file.size(), pool, &t)) << PE_GetLastError();
	std::vector<std::string> names;
	for (int i = 0; i < t.numnames; i++)
		names.push_back(t.names[i]);
	// The names are expected in the order in which the table stores them, so the comparison covers
	// order as well as content.
	EXPECT_EQ(names, (std::vector<std::string>{ "pe_add", "pe_counter", "pe_greeting", "pe_greeting_data", "pe_greeting_ptr", "pe_set_detach_target" }));

	void *m = PE_MapImage((const byte *)file.data(), file.size(), "base.dll", 0);
	ASSERT_NE(m, nullptr) << PE_GetLastError();
	for (int i = 0; i < t.numnames; i++)
	{
		// The ordinal is the index into funcs on the next line, hence ASSERT: after a failed check
		// that read would be out of bounds.
		ASSERT_LT(t.ordinals[i], t.numfuncs);
		// The reader works from the file's bytes and the loader from the mapped image. Function
		// entries are offsets from the image base, so adding the base must give the address the
		// loader finds for the same name.
		EXPECT_EQ(PE_ImageBase(m) + t.funcs[t.ordinals[i]], MemoryGetProcAddress(m, t.names[i])) << t.names[i];
	}
	MemoryFreeLibrary(m);
	// Comes after the last use of t.names, since it clears the count and the pointer.
	PE_FreeExportTable(&t);
	EXPECT_EQ(t.numnames, 0);
	EXPECT_EQ(t.names, nullptr);
}

TEST_F(ExportTableTest, NamesAsStored)
{
	// Longer than the reader keeps: names are cut to 255 characters, which is checked below.
	std::string longname(300, 'n');
	std::string file = PeGen("{\"exports\": [[\"?Think@CBase@@QAEXXZ\", \"text:0\"], [\"zero\", \"text:0\"], [\"" + longname + "\", \"text:0\"]],"
																															   " \"set\": {\"export.name.1\": 0}}");
	pe_exports_t t;
	ASSERT_TRUE(PE_ReadExportTable((const byte *)file.data(), file.size(), pool, &t)) << PE_GetLastError();
	// ASSERT, because the lines below index the table up to entry 2.
	ASSERT_EQ(t.numnames, 3);
	EXPECT_STREQ(t.names[0], "?Think@CBase@@QAEXXZ"); /* simplifying decorated names is the caller's */
	EXPECT_EQ(t.names[1], nullptr);                   /* address 0 */
	EXPECT_EQ(std::string(t.names[2]), longname.substr(0, 255));
	EXPECT_EQ(t.numfuncs, 3);
	EXPECT_EQ(t.funcs[t.ordinals[2]], 0x1000u);
	PE_FreeExportTable(&t);
}

TEST_F(ExportTableTest, DamagedTablesGiveTheirReason)
{
	/* text at 0x1000; the export section holds 62 bytes at 0x2000 (file offset 0x400) */
	const std::string plain = "{\"exports\": [[\"f\", \"text:0\"]]";
	const size_t plainsize = PeGen(plain + "}").size();
	struct Row
	{
		const char *what;
		std::string json;
		// The reader is given bytes and no file name, so its reasons stand alone, unlike the
		// loader's, which begin with "bad.dll".
		const char *reason;
	};
	// The rvas are picked against the 62 bytes at 0x2000. 8238 is offset 46 and leaves 16 bytes,
	// too few for the 40-byte export directory. 8253 is offset 61, the last byte, where a 2-byte
	// ordinal does not fit. 8252 leaves 2 bytes for a 4-byte function or name entry. 65536 lies
	// beyond every section.
	const Row rows[] = {
		{ "cut inside the DOS header", plain + ", \"truncate\": 63}", "has corrupted EXE header" },
		{ "no MZ", plain + ", \"set\": {\"e_magic\": 16706}}", "does not have a valid dll signature" },
		{ "e_lfanew past the end", plain + ", \"set\": {\"e_lfanew\": 65536}}", "error seeking for new exe header" },
		{ "e_lfanew at the last bytes", plain + ", \"set\": {\"e_lfanew\": " + std::to_string(plainsize - 2) + "}}", "has corrupted NT header" },
		{ "no PE signature", plain + ", \"set\": {\"Signature\": 17745}}", "does not have a valid NT signature" },
		{ "cut inside the file header", plain + ", \"truncate\": 80}", "does not have a valid PE header" },
		{ "no optional header", plain + ", \"set\": {\"SizeOfOptionalHeader\": 0}}", "does not have an optional header" },
		{ "unknown optional magic", plain + ", \"set\": {\"Magic\": 268}}", "optional header probably corrupted" },
		{ "97 sections", plain + ", \"set\": {\"NumberOfSections\": 97}}", "error during reading section header" },
		{ "no export directory", "{}", "does not have a valid exports section" },
		{ "directory outside every section", plain + ", \"set\": {\"dir.0.rva\": 65536}}", "does not have a valid exports section" },
		{ "directory in uninitialised data", "{\"bss\": 4096, \"exports\": [[\"f\", \"text:0\"]], \"set\": {\"dir.0.rva\": 8192}}", "does not have a valid exports section" },
		{ "directory cut by its section", plain + ", \"set\": {\"dir.0.rva\": 8238}}", "does not have a valid optional header" },
		{ "too many names", plain + ", \"set\": {\"export.NumberOfNames\": 65537}}", "too many exports 65537" },
		{ "too many functions", plain + ", \"set\": {\"export.NumberOfFunctions\": 4294967295}}", "too many exports 4294967295" },
		{ "ordinals outside", plain + ", \"set\": {\"export.AddressOfNameOrdinals\": 65536}}", "does not have a valid ordinals section" },
		{ "ordinals cut", plain + ", \"set\": {\"export.AddressOfNameOrdinals\": 8253}}", "error during reading ordinals table" },
		{ "functions outside", plain + ", \"set\": {\"export.AddressOfFunctions\": 65536}}", "does not have a valid export address section" },
		{ "functions cut", plain + ", \"set\": {\"export.AddressOfFunctions\": 8252}}", "error during reading export address section" },
		{ "names outside", plain + ", \"set\": {\"export.AddressOfNames\": 65536}}", "file does not have a valid names section" },
		{ "names cut", plain + ", \"set\": {\"export.AddressOfNames\": 8252}}", "error during reading names table" },
		{ "a name outside", plain + ", \"set\": {\"export.name.0\": 65536}}", "error during loading names section" },
		{ "ordinal past the functions", plain + ", \"set\": {\"export.ordinal.0\": 1}}", "has an export name outside the export address table" },
	};
	for (const Row &row : rows)
	{
		std::string file = PeGen(row.json);
		pe_exports_t t;
		// Filled with a nonzero pattern so that the zero count and null pointers below must have
		// been set by the failing call, leaving the caller with an empty table and no stray
		// pointers.
		memset(&t, 0x55, sizeof(t));
		EXPECT_FALSE(PE_ReadExportTable((const byte *)file.data(), file.size(), pool, &t)) << row.what;
		EXPECT_STREQ(PE_GetLastError(), row.reason) << row.what;
		EXPECT_EQ(t.numnames, 0) << row.what;
		EXPECT_EQ(t.names, nullptr) << row.what;
		EXPECT_EQ(t.funcs, nullptr) << row.what;
	}

	/* a name may end at the end of its section instead of a zero byte: its last byte made 'x' */
	std::string file = PeGen(plain + ", \"set\": {\"export.name.0\": 8253}, \"patch\": [[1085, \"78\"]]}");
	pe_exports_t t;
	ASSERT_TRUE(PE_ReadExportTable((const byte *)file.data(), file.size(), pool, &t)) << PE_GetLastError();
	// The reader has to add the terminator itself, as the stored name has none.
	EXPECT_STREQ(t.names[0], "x");
	PE_FreeExportTable(&t);
}
