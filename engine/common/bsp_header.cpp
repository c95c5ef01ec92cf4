/*
 * bsp_header.cpp - the BSP header reader and the swapped-lump test shared by
 * the map checksum, the map list of the console and the world loader. Every
 * field comes through the byte reader; nothing here trusts a lump's range.
 */
#include "bsp_header.h"
#include "byteread.h"

#include <string.h>

qboolean BSP_SwappedLumps(fs_offset_t lump0ofs, fs_offset_t lump0len)
{
	return lump0ofs <= 1024 && ((uint32_t)lump0len % 20) == 0;
}

qboolean BSP_ReadHeader(const void *data, size_t size, bspheader_t *out)
{
	bytereader_t r;

	memset(out, 0, sizeof(*out));
	out->entitylump = -1;
	if (size < BSP_HEADER_SIZE)
		return false;

	BR_Init(&r, data, BSP_HEADER_SIZE);
	out->version = BR_ReadS32(&r);
	for (int i = 0; i < BSP_NUM_LUMPS; i++)
	{
		out->fileofs[i] = BR_ReadS32(&r);
		out->filelen[i] = BR_ReadS32(&r);
	}
	out->swapped = BSP_SwappedLumps(out->fileofs[0], out->filelen[0]);
	if (out->version == 29 || out->version == 30)
		out->entitylump = out->swapped ? 1 : 0;
	return !r.error;
}

qboolean BSP_LumpInside(const bspheader_t *h, int lump, fs_offset_t filesize)
{
	if (lump < 0 || lump >= BSP_NUM_LUMPS)
		return false;
	const fs_offset_t ofs = h->fileofs[lump], len = h->filelen[lump];
	return ofs >= 0 && len >= 0 && ofs <= filesize && len <= filesize - ofs;
}
