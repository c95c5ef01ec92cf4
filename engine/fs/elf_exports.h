/*
 * elf_exports.h - the export table of an ELF shared object for x86-64, read
 * from the file's own dynamic symbol table. The file is outside input: every
 * offset, size, count and index is checked against the bytes given, and only
 * functions the object itself defines and exports count; names it imports
 * (libc's among them) never appear.
 */
#ifndef ELF_EXPORTS_H
#define ELF_EXPORTS_H

#include <stddef.h>
#include <stdint.h>
#include "orvond_types.h"

/* a table is bounded by the file it came from; past this many names the
   library is refused rather than read into an unbounded table */
#define ELF_MAX_EXPORTS 65536

/*
 * The table of one library, blocks of the pool given to the reader and freed
 * by ELF_FreeExportTable. names[i] is exported at load base + offsets[i];
 * names keep the symbol-table order, at most 255 characters each.
 */
typedef struct elf_exports_s
{
	int numnames;
	char **names;
	uint64_t *offsets;
} elf_exports_t;

/* true when the bytes begin with the ELF mark (the kind, not the validity) */
qboolean ELF_IsImage(const byte *file, size_t size);

/*
 * Reads the export table of file (size bytes); name is the library's name for
 * the reason, which goes to error (at most errorsize - 1 characters) on
 * failure. A failure leaves out empty and allocates nothing.
 */
qboolean ELF_ReadExportTable(const byte *file, size_t size, const char *name, byte *pool, elf_exports_t *out,
	char *error, size_t errorsize);
void ELF_FreeExportTable(elf_exports_t *table);

#endif
