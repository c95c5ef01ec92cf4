/*
 * byteread.cpp - the byte reader's requests that take more than a bounds test:
 * copies, name fields, seeks and sub-ranges. The fixed-width getters are the
 * inline ones of byteread.h; everything here keeps the same rule that a
 * refused request moves nothing and leaves the sticky error set.
 */
#include "byteread.h"

qboolean BR_ReadBytes(bytereader_t *r, void *out, fs_offset_t count)
{
	const byte *p = BR_ReadPointer(r, count);

	if (!p)
	{
		if (count > 0)
			memset(out, 0, (size_t)count); /* no stale bytes for a caller that checks the error late */
		return false;
	}
	if (count > 0)
		memcpy(out, p, (size_t)count);
	return true;
}

qboolean BR_ReadName(bytereader_t *r, size_t fieldsize, char *out, size_t outsize)
{
	/* a size past the 64-bit signed range turns negative and is refused */
	const byte *p = BR_ReadPointer(r, (fs_offset_t)fieldsize);
	size_t len = 0;

	if (!outsize)
		return p != NULL;
	if (p)
	{
		size_t limit = fieldsize < outsize - 1 ? fieldsize : outsize - 1;
		while (len < limit && p[len])
			len++;
		memcpy(out, p, len);
	}
	out[len] = 0;
	return p != NULL;
}

qboolean BR_Seek(bytereader_t *r, fs_offset_t offset)
{
	if (r->error || offset < 0 || (uint64_t)offset > r->size)
	{
		r->error = true;
		return false;
	}
	r->pos = (size_t)offset;
	return true;
}

qboolean BR_SubReader(bytereader_t *r, fs_offset_t offset, fs_offset_t length, bytereader_t *sub)
{
	/* offset is tested first, so size - offset cannot wrap */
	if (r->error || offset < 0 || length < 0 || (uint64_t)offset > r->size || (uint64_t)length > r->size - (uint64_t)offset)
	{
		r->error = true;
		BR_Init(sub, NULL, 0);
		sub->error = true;
		return false;
	}
	BR_Init(sub, r->data + offset, (size_t)length);
	return true;
}
