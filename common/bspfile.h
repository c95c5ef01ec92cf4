/*
 * bspfile.h - the BSP map file as it lies on disk: versions, lump numbers,
 * record sizes and the format's own limits. Compiles as C too. The records
 * are read field by field through the byte reader, never by casting file
 * bytes; only dlump_t and dmodel_t are also kept in memory as they stand.
 */
#ifndef BSPFILE_H
#define BSPFILE_H

#include <stdint.h>

#define Q1BSP_VERSION 29 /* one brightness byte per light sample */
#define HLBSP_VERSION 30 /* three bytes (r, g, b) per light sample */
#define QBSP2_VERSION 28 /* read as 29 by the loader's version test, but not a map to the model table */

#define HEADER_LUMPS 15

#define LUMP_ENTITIES     0 /* lumps 0 and 1 trade places in the swapped layout */
#define LUMP_PLANES       1
#define LUMP_TEXTURES     2
#define LUMP_VERTEXES     3
#define LUMP_VISIBILITY   4
#define LUMP_NODES        5
#define LUMP_TEXINFO      6
#define LUMP_FACES        7
#define LUMP_LIGHTING     8
#define LUMP_CLIPNODES    9
#define LUMP_LEAFS        10
#define LUMP_MARKSURFACES 11
#define LUMP_EDGES        12
#define LUMP_SURFEDGES    13
#define LUMP_MODELS       14

/* bytes of one record of each array lump */
#define DPLANE_SIZE       20
#define DVERTEX_SIZE      12
#define DNODE_SIZE        24
#define DTEXINFO_SIZE     40
#define DFACE_SIZE        20
#define DCLIPNODE_SIZE    8
#define DLEAF_SIZE        28
#define DMARKSURFACE_SIZE 2
#define DEDGE_SIZE        4
#define DSURFEDGE_SIZE    4
#define DMODEL_SIZE       64
#define DMIPTEX_SIZE      40 /* name[16], width, height, four mip offsets */

/* the format's limits, as the map statistics report them */
#define MAX_MAP_MODELS       1024
#define MAX_MAP_PLANES       65536
#define MAX_MAP_VERTS        65535
#define MAX_MAP_NODES        32767
#define MAX_MAP_TEXINFO      65535
#define MAX_MAP_FACES        65535
#define MAX_MAP_CLIPNODES    32767
#define MAX_MAP_LEAFS        32767
#define MAX_MAP_MARKSURFACES 65535
#define MAX_MAP_SURFEDGES    0x200000
#define MAX_MAP_EDGES        0x100000
#define MAX_MAP_MIPTEX       0x2000000 /* bytes of texture data */
#define MAX_MAP_LIGHTING     0x2000000 /* bytes of light (and deluxe) data */
#define MAX_MAP_VISIBILITY   0x800000
#define MAX_MAP_ENTSTRING    0x80000

#define MAX_MAP_HULLS 4 /* hull 0 from the nodes, hulls 1-3 from the clip nodes */
#define MAX_LIGHTMAPS 4 /* light styles per face */
#define NUM_AMBIENTS  4 /* ambient sound levels per leaf */

/* texinfo flag: faces without a lightmap; their extents are not checked */
#define TEX_SPECIAL 0x01

/* the deluxe-map companion "maps/%s.dlit" */
#define IDDELUXEMAPHEADER (('T' << 24) + ('I' << 16) + ('L' << 8) + 'Q') /* "QLIT" */
#define DELUXEMAP_VERSION 1

/* contents values: a node child or clip-node child below 0 is one of these */
#define CONTENTS_EMPTY        -1
#define CONTENTS_SOLID        -2
#define CONTENTS_WATER        -3
#define CONTENTS_SLIME        -4
#define CONTENTS_LAVA         -5
#define CONTENTS_SKY          -6
#define CONTENTS_ORIGIN       -7 /* removed by the map compiler */
#define CONTENTS_CLIP         -8
#define CONTENTS_CURRENT_0    -9
#define CONTENTS_CURRENT_90   -10
#define CONTENTS_CURRENT_180  -11
#define CONTENTS_CURRENT_270  -12
#define CONTENTS_CURRENT_UP   -13
#define CONTENTS_CURRENT_DOWN -14
#define CONTENTS_TRANSLUCENT  -15

/* a lump directory entry, as the header stores it */
typedef struct
{
	int32_t fileofs;
	int32_t filelen;
} dlump_t;

/* a submodel record; kept in memory in this layout (bounds widened by 1) */
typedef struct
{
	float mins[3], maxs[3];
	float origin[3];
	int32_t headnode[MAX_MAP_HULLS]; /* hull 0 in the nodes, hulls 1-3 in the clip nodes */
	int32_t visleafs;                /* not counting the solid leaf 0 */
	int32_t firstface, numfaces;
} dmodel_t;

#endif
