/*
 * test_elf_exports.cpp - the ELF export-table reader on generated tables
 * (tests/tools/elfgen.py) and on the sample library: what counts as an
 * export, the bound on the table, and a refusal with its reason for each kind
 * of damaged field. Offsets of the damaged fields come from the system's
 * <elf.h>, not from the reader.
 */
#include <gtest/gtest.h>

#include <elf.h>
#include <stddef.h>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORVO_POISON(p, n)   ASAN_POISON_MEMORY_REGION(p, n)
#define ORVO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define ORVO_POISON(p, n)   ASAN_POISON_MEMORY_REGION(p, n)
#define ORVO_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef ORVO_POISON
#define ORVO_POISON(p, n)   ((void)(p), (void)(n))
#define ORVO_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "filesystem_support.h"

#include "elf_exports.h"
#include "zone.h"

namespace {

std::string ElfGen(const std::string &command, const std::string &arg)
{
	FsScratchDir dir;
	const char *src = getenv("ORVO_SOURCE_DIR");
	std::string out = dir / "lib.so";
	std::string cmd = "python3 '" + std::string(src ? src : ".") + "/tests/tools/elfgen.py' " + command + " '" + out + "' '" + arg + "'";
	EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
	return FsReadBytes(out);
}

struct ElfExportsTest : ::testing::Test
{
	byte *pool = nullptr;
	elf_exports_t table;
	char error[1024];

	void SetUp() override { pool = Mem_AllocPool("test exports"); }
	void TearDown() override { Mem_FreePool(&pool); }

	bool Read(const std::string &bytes)
	{
		error[0] = 0;
		return ELF_ReadExportTable((const byte *)bytes.data(), bytes.size(), "lib.so", pool, &table, error, sizeof(error));
	}

	std::vector<std::string> Names() const { return std::vector<std::string>(table.names, table.names + table.numnames); }
};

TEST_F(ElfExportsTest, OnlyDefinedFunctionsAreExports)
{
	std::string lib = ElfGen("table", R"({"exports": ["GiveFnptrsToDll", "worldspawn"], "imports": ["system", "printf"], "objects": ["g_data"]})");
	ASSERT_TRUE(Read(lib)) << error;
	EXPECT_EQ(Names(), (std::vector<std::string>{ "GiveFnptrsToDll", "worldspawn" }));
	const Elf64_Ehdr *eh = (const Elf64_Ehdr *)lib.data();
	uint64_t text = sizeof(Elf64_Ehdr) + eh->e_phnum * sizeof(Elf64_Phdr);
	EXPECT_EQ(table.offsets[0], text);
	EXPECT_EQ(table.offsets[1], text + 16);
	ELF_FreeExportTable(&table);
	EXPECT_EQ(table.numnames, 0);
}

/* the 4096-name cap of PE tables does not hold here: the bound is ELF_MAX_EXPORTS */
TEST_F(ElfExportsTest, TableBoundIsFarAboveFourThousand)
{
	ASSERT_TRUE(Read(ElfGen("exports", "5000"))) << error;
	EXPECT_EQ(table.numnames, 5000);
	EXPECT_EQ(Names()[4999], "export4999");
	ELF_FreeExportTable(&table);

	ASSERT_TRUE(Read(ElfGen("exports", std::to_string(ELF_MAX_EXPORTS)))) << error;
	EXPECT_EQ(table.numnames, ELF_MAX_EXPORTS);
	ELF_FreeExportTable(&table);

	EXPECT_FALSE(Read(ElfGen("exports", std::to_string(ELF_MAX_EXPORTS + 1))));
	EXPECT_STREQ(error, ("lib.so too many exports " + std::to_string(ELF_MAX_EXPORTS + 1)).c_str());
	EXPECT_EQ(table.numnames, 0);
}

/* a field of the generated file overwritten with a value; the reason that follows */
TEST_F(ElfExportsTest, DamagedFieldsAreRefusedWithTheirReason)
{
	const std::string lib = ElfGen("table", R"({"exports": ["alpha", "beta"]})");
	const Elf64_Ehdr *eh = (const Elf64_Ehdr *)lib.data();
	const size_t sh = eh->e_shoff, dynsym = sh + 2 * sizeof(Elf64_Shdr), dynstr = sh + 3 * sizeof(Elf64_Shdr);
	const Elf64_Shdr *sym = (const Elf64_Shdr *)(lib.data() + dynsym);
	const size_t sym1 = sym->sh_offset + sizeof(Elf64_Sym);
	const size_t ph = eh->e_phoff;
	const struct
	{
		const char *label;
		size_t offset;
		uint64_t value;
		int width;
		const char *reason;
	} rows[] = {
		{ "data order", EI_DATA, ELFDATA2MSB, 1, "is not a 64-bit little-endian ELF file" },
		{ "ident version", EI_VERSION, 0, 1, "is not a 64-bit little-endian ELF file" },
		{ "type", offsetof(Elf64_Ehdr, e_type), ET_REL, 2, "is not a shared object for x86-64" },
		{ "phentsize", offsetof(Elf64_Ehdr, e_phentsize), 32, 2, "has corrupted program headers" },
		{ "phnum", offsetof(Elf64_Ehdr, e_phnum), 0, 2, "has corrupted program headers" },
		{ "phoff", offsetof(Elf64_Ehdr, e_phoff), UINT64_MAX - 8, 8, "has corrupted program headers" },
		{ "no code", ph + offsetof(Elf64_Phdr, p_flags), PF_R, 4, "has no executable segment" },
		{ "wrapping segment", ph + offsetof(Elf64_Phdr, p_vaddr), UINT64_MAX - 8, 8, "has a load segment that wraps around" },
		{ "shentsize", offsetof(Elf64_Ehdr, e_shentsize), 40, 2, "has corrupted section headers" },
		{ "shnum", offsetof(Elf64_Ehdr, e_shnum), 0, 2, "has corrupted section headers" },
		{ "shnum beyond file", offsetof(Elf64_Ehdr, e_shnum), 200, 2, "has corrupted section headers" },
		{ "no dynsym", dynsym + offsetof(Elf64_Shdr, sh_type), SHT_SYMTAB, 4, "has no dynamic symbol table" },
		{ "sym entsize", dynsym + offsetof(Elf64_Shdr, sh_entsize), 16, 8, "has a corrupted dynamic symbol table" },
		{ "sym size", dynsym + offsetof(Elf64_Shdr, sh_size), 25, 8, "has a corrupted dynamic symbol table" },
		{ "sym offset", dynsym + offsetof(Elf64_Shdr, sh_offset), 1u << 30, 8, "has a corrupted dynamic symbol table" },
		{ "sym link", dynsym + offsetof(Elf64_Shdr, sh_link), 9, 4, "has a corrupted dynamic string table" },
		{ "sym link to itself", dynsym + offsetof(Elf64_Shdr, sh_link), 2, 4, "has a corrupted dynamic string table" },
		{ "str size", dynstr + offsetof(Elf64_Shdr, sh_size), 1u << 20, 8, "has a corrupted dynamic string table" },
		{ "unterminated name", dynstr + offsetof(Elf64_Shdr, sh_size), 10, 8, "has a symbol name outside its string table" },
		{ "name offset", sym1 + offsetof(Elf64_Sym, st_name), 5000, 4, "has a symbol name outside its string table" },
		{ "value outside code", sym1 + offsetof(Elf64_Sym, st_value), 1u << 20, 8, "exports alpha outside its code" },
	};
	for (const auto &row : rows)
	{
		std::string bad = lib;
		ASSERT_LE(row.offset + row.width, bad.size()) << row.label;
		for (int i = 0; i < row.width; i++)
			bad[row.offset + i] = (char)(row.value >> (8 * i));
		EXPECT_FALSE(Read(bad)) << row.label;
		EXPECT_EQ(std::string(error), std::string("lib.so ") + row.reason) << row.label;
		EXPECT_EQ(table.numnames, 0) << row.label;
		EXPECT_EQ(table.names, nullptr) << row.label;
	}
	ASSERT_TRUE(Read(lib)) << "the undamaged file: " << error;
	EXPECT_EQ(Names(), (std::vector<std::string>{ "alpha", "beta" }));
}

/* every prefix of the real library is refused, and none is read past its end */
TEST_F(ElfExportsTest, EveryTruncationOfTheSampleLibraryIsRefused)
{
	const char *build = getenv("ORVO_BUILD_DIR");
	const std::string lib = FsReadBytes(std::string(build ? build : ".") + "/game/game.so");
	ASSERT_GT(lib.size(), 1000u);
	ASSERT_TRUE(Read(lib)) << error;
	EXPECT_EQ(table.numnames, 16); /* three interface exports, thirteen classes */
	ELF_FreeExportTable(&table);
	/* one copy, cut from its end one byte at a time: under the address
	   sanitizer every byte past the cut is poisoned, so a read past it is a
	   fault, as with a copy of exactly len bytes, without copying the file
	   once per length */
	std::vector<byte> cut(lib.begin(), lib.end());
	for (size_t len = lib.size(); len-- > 0;)
	{
		ORVO_POISON(cut.data() + len, 1);
		error[0] = 0;
		EXPECT_FALSE(ELF_ReadExportTable(cut.data(), len, "lib.so", pool, &table, error, sizeof(error))) << len;
		EXPECT_NE(error[0], 0) << len;
	}
	ORVO_UNPOISON(cut.data(), cut.size());
	EXPECT_FALSE(ELF_IsImage(nullptr, 4));
	EXPECT_FALSE(ELF_ReadExportTable(nullptr, 100, "lib.so", pool, &table, error, sizeof(error)));
	EXPECT_STREQ(error, "lib.so is not an ELF file");
}

} // namespace
