/*
 * wadfile.h - the WAD2/WAD3 archive format: header and lump-table layouts,
 * lump types and image hints. Compiles as C too. Records are read and written
 * field by field through little-endian helpers, never by casting file bytes.
 */
#ifndef WADFILE_H
#define WADFILE_H

#include <stdint.h>

#define IDWAD2HEADER "WAD2"
#define IDWAD3HEADER "WAD3"

#define WAD_HEADER_SIZE   12 /* ident[4], numlumps int32, infotableofs int32 */
#define WAD_LUMPINFO_SIZE 32 /* filepos, disksize, size int32; type, attribs, img_type, pad int8; name[16] */
#define WAD_LUMPNAME_SIZE 16
#define MAX_FILES_IN_WAD  65535 /* an append-mode open of a WAD this full stays read-only */

/* lump types */
#define TYP_ANY     -1 /* any type */
#define TYP_NONE    0  /* an extension that no lump type has */
#define TYP_PALETTE 64 /* "pal" */
#define TYP_DDSTEX  65 /* "dds" */
#define TYP_GFXPIC  66 /* "lmp" */
#define TYP_MIPTEX  67 /* "mip" */
#define TYP_QMIPTEX 68 /* stored only: served as TYP_GFXPIC (conchars) or TYP_MIPTEX */
#define TYP_QFONT   70 /* "fnt" */

/* image hints: the suffix of a lump name */
#define IMG_DIFFUSE     0 /* "" */
#define IMG_ALPHAMASK   1 /* "_mask" */
#define IMG_NORMALMAP   2 /* "_norm" */
#define IMG_GLOSSMAP    3 /* "_spec" */
#define IMG_GLOSSPOWER  4 /* "_gpow" */
#define IMG_HEIGHTMAP   5 /* "_hmap" */
#define IMG_LUMA        6 /* "_luma" */
#define IMG_DECAL_ALPHA 7 /* "_adec" */
#define IMG_DECAL_COLOR 8 /* "_cdec" */

/* one lump-table entry as it is kept in memory */
typedef struct
{
	int32_t filepos;
	int32_t disksize;
	int32_t size; /* must equal disksize: lumps are stored uncompressed */
	int8_t type;
	int8_t attribs;
	int8_t img_type;
	int8_t pad;
	char name[WAD_LUMPNAME_SIZE]; /* NUL-terminated unless all 16 bytes are used */
} dlumpinfo_t;

typedef struct
{
	const char *ext; /* NULL ends a table */
	int8_t type;
} wadtype_t;

#endif
