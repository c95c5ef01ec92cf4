/*
 * mod_bsp.cpp - the BSP map loader: turns a file image into the arrays of a
 * brush model in its own pool, the collision hulls and the inline submodels
 * ("*%i" slots pointing into the same pool), and fills `world` while the
 * world loads. Every lump is checked against the file and every index against
 * its array before anything reads through it; trees are acyclic and bounded.
 */
#include <math.h>
#include <string.h>

#include "mod_local.h"
#include "bsp_header.h"
#include "byteread.h"
#include "zone.h"
#include "crtlib.h"
#include "mathlib.h"
#include "system.h"
#include "host_error.h"
#include "com_state.h"
#include "filesystem.h"
#include "gameinfo.h"
#include "orvo_limits.h"

// Control enters at Mod_LoadBrushModel, which sets mod_base to the caller's buffer, parses the
// directory into mod_header, and then runs the lump loaders one after another on loadmodel. A
// loader typically takes its record count from Mod_LumpCount, allocates with Mod_Array and decodes
// fields through a bytereader_t. Later loaders check their indices against counts and arrays left
// by earlier ones, so the sequence of calls is part of the design. Besides loadmodel and world,
// the loaders share bmodel_version, mod_lightsamples and mod_leafrecords. Mod_SetupSubmodels runs
// last and spreads the finished arrays over the "*%i" models.
const byte *mod_base;
int bmodel_version;

static bspheader_t mod_header;

/* --- lump access ------------------------------------------------------------- */

/* the directory entry of a lump, as Mod_LoadEntities and Mod_LoadPlanes take it */
static dlump_t Mod_Lump(int lump)
{
	dlump_t l;
	l.fileofs = (int32_t)mod_header.fileofs[lump];
	l.filelen = (int32_t)mod_header.filelen[lump];
	return l;
}

/* a reader over the lump; the lump was checked to lie inside the file */
static void Mod_LumpReader(const dlump_t *l, bytereader_t *r)
{
	BR_Init(r, mod_base + l->fileofs, (size_t)l->filelen);
}

/* the record count of an array lump; a length that is not whole records is fatal to the load */
static int Mod_LumpCount(const dlump_t *l, int recsize, const char *funny)
{
	// The sign is tested separately because a negative multiple of recsize leaves no remainder and
	// would otherwise come out as a negative count.
	if (l->filelen < 0 || l->filelen % recsize)
		Host_Error(funny, loadmodel->name);
	return l->filelen / recsize;
}

/* zero-filled, in the model's pool; NULL for no items */
static void *Mod_Array(int count, size_t size)
{
	// An empty lump therefore leaves a NULL array with a count of 0. Loops bounded by the count
	// never touch it, but code that adds an offset to the pointer has to test it first.
	if (count <= 0)
		return NULL;
	return Mem_Alloc(loadmodel->mempool, (size_t)count * size);
}

/* --- planes, vertexes, edges ------------------------------------------------------ */

static void Mod_LoadPlanes(const dlump_t *l)
{
	bytereader_t r;
	int i, j, count;

	count = Mod_LumpCount(l, DPLANE_SIZE, "Mod_LoadPlanes: funny lump size\n");
	if (count < 1)
		Host_Error("Map %s has no planes\n", loadmodel->name);

	loadmodel->planes = (mplane_t *)Mod_Array(count, sizeof(mplane_t));
	loadmodel->numplanes = count;
	Mod_LumpReader(l, &r);
	for (i = 0; i < count; i++)
	{
		mplane_t *out = &loadmodel->planes[i];
		for (j = 0; j < 3; j++)
		{
			// Bit j of signbits is set when component j is negative, so a normal of (-0.6, 0,
			// -0.8) gives 1 + 4 = 5. The bits are only ORed in, which depends on Mod_Array
			// returning zeroed memory.
			out->normal[j] = BR_ReadFloat(&r);
			if (out->normal[j] < 0.0f)
				out->signbits |= (byte)(1 << j);
		}
		out->dist = BR_ReadFloat(&r);
		out->type = (byte)BR_ReadS32(&r);
	}
}

static void Mod_LoadVertexes(const dlump_t *l)
{
	bytereader_t r;
	int i, j, count;

	count = Mod_LumpCount(l, DVERTEX_SIZE, "Mod_LoadVertexes: funny lump size in %s\n");
	loadmodel->vertexes = (mvertex_t *)Mod_Array(count, sizeof(mvertex_t));
	loadmodel->numvertexes = count;
	Mod_LumpReader(l, &r);

	// Only the world feeds world.mins and world.maxs. A brush model loaded afterwards must leave
	// them alone, hence the repeated test of world.loading in this function.
	if (world.loading)
		ClearBounds(world.mins, world.maxs);
	for (i = 0; i < count; i++)
	{
		for (j = 0; j < 3; j++)
			loadmodel->vertexes[i].position[j] = BR_ReadFloat(&r);
		if (world.loading)
			AddPointToBounds(loadmodel->vertexes[i].position, world.mins, world.maxs);
	}

	if (world.loading)
	{
		// With no vertexes the bounds would still hold the inverted start values from ClearBounds,
		// and the subtraction below would give a meaningless size.
		if (!count)
		{
			VectorClear(world.mins);
			VectorClear(world.maxs);
		}
		// The size is taken before the bounds are widened. Vertexes from -100 to 100 on an axis
		// give a size of 200, while mins and maxs end up at -101 and 101.
		VectorSubtract(world.maxs, world.mins, world.size);
		for (j = 0; j < 3; j++)
		{
			world.mins[j] -= 1.0f;
			world.maxs[j] += 1.0f;
		}
	}
}

static void Mod_LoadEdges(const dlump_t *l)
{
	bytereader_t r;
	int i, j, count;

	count = Mod_LumpCount(l, DEDGE_SIZE, "Mod_LoadEdges: funny lump size in %s\n");
	loadmodel->edges = (medge_t *)Mod_Array(count, sizeof(medge_t));
	loadmodel->numedges = count;
	Mod_LumpReader(l, &r);
	for (i = 0; i < count; i++)
	{
		for (j = 0; j < 2; j++)
		{
			// The number is read unsigned, so an upper bound check is enough. Mod_SurfEdgeVertex
			// later indexes vertexes with it unchecked, which makes this the place that guards
			// that access.
			loadmodel->edges[i].v[j] = BR_ReadU16(&r);
			if (loadmodel->edges[i].v[j] >= loadmodel->numvertexes)
				Host_Error("Mod_LoadEdges: bad vertex number in %s\n", loadmodel->name);
		}
	}
}

static void Mod_LoadSurfEdges(const dlump_t *l)
{
	bytereader_t r;
	int i, count;

	count = Mod_LumpCount(l, DSURFEDGE_SIZE, "Mod_LoadSurfEdges: funny lump size in %s\n");
	loadmodel->surfedges = (int *)Mod_Array(count, sizeof(int));
	loadmodel->numsurfedges = count;
	Mod_LumpReader(l, &r);
	// Values stay signed because the sign picks the direction in which the edge is walked. They
	// are not checked here: Mod_SurfEdgeVertex rejects bad ones, and Mod_LoadSurfaces replaces
	// those its faces use.
	for (i = 0; i < count; i++)
		loadmodel->surfedges[i] = BR_ReadS32(&r);
}

/* --- textures and their animation chains --------------------------------------------- */

/*
 * Links the textures named prefix + frame character + base into cycles: for
 * '+', digits make the frame sequence and 'a'-'j' the alternate one; for '-',
 * digits only make a random (detail) sequence. A bad character or a missing
 * frame is a map design error, and that chain is left unlinked.
 */
static void Mod_SequenceTextures(char prefix)
{
	texture_t **textures = loadmodel->textures;
	int count = loadmodel->numtextures;
	int i, j;

	// The first unlinked texture of a chain collects the members from its own index onward, and
	// linking sets anim_next on all of them, so the rest of the chain is skipped when the outer
	// loop reaches it. A chain with a single frame links to itself and is skipped the same way.
	for (i = 0; i < count; i++)
	{
		texture_t *anims[10], *altanims[10];
		int max = 0, altmax = 0;
		texture_t *tx = textures[i];

		if (!tx || tx->name[0] != prefix || tx->anim_next)
			continue;

		memset(anims, 0, sizeof(anims));
		memset(altanims, 0, sizeof(altanims));

		// Members match when their names agree from the third character on, so "+0lava", "+1lava"
		// and "+alava" belong together. Order in the lump does not matter, since the frame
		// character picks the slot; if two textures claim the same slot, the later one wins.
		for (j = i; j < count; j++)
		{
			texture_t *tx2 = textures[j];
			int c;

			if (!tx2 || tx2->name[0] != prefix)
				continue;
			if (j != i && Q_strcmp(tx2->name + 2, tx->name + 2))
				continue;

			c = (unsigned char)tx2->name[1];
			if (c >= '0' && c <= '9')
			{
				anims[c - '0'] = tx2;
				// max is the highest frame number plus one, not the number of textures found.
				// Frames 0 and 2 alone give max = 3, and the gap at slot 1 is then caught by the
				// check for missing frames.
				if (c - '0' + 1 > max)
					max = c - '0' + 1;
			}
			else if (prefix == '+' && c >= 'a' && c <= 'j')
			{
				altanims[c - 'a'] = tx2;
				if (c - 'a' + 1 > altmax)
					altmax = c - 'a' + 1;
			}
			else
			{
				if (prefix == '+')
					Mod_MapDesignError("Mod_LoadTextures: bad animating texture %s\n", tx2->name);
				else
					Mod_MapDesignError("Mod_LoadTextures: bad detail texture %s\n", tx2->name);
				// Nothing has been collected at this point, so max and altmax are still 0 and the
				// loops below do nothing. A bad character on a later member is only reported, and
				// the chain goes on without that texture.
				if (j == i)
					break; /* the chain has no valid first frame */
			}
		}

		for (j = 0; j < max; j++)
		{
			if (!anims[j])
			{
				Mod_MapDesignError("Mod_LoadTextures: missing frame %i of %s\n", j, tx->name);
				// Clearing both counts ends this loop and disables the alternate check and both
				// linking loops. A gap in either sequence thus leaves the primary and the
				// alternate frames unlinked together.
				max = altmax = 0;
			}
		}
		for (j = 0; j < altmax; j++)
		{
			if (!altanims[j])
			{
				Mod_MapDesignError("Mod_LoadTextures: missing frame %i of %s\n", j, tx->name);
				max = altmax = 0;
			}
		}

		// Each frame lasts two ticks of the cycle. With three '+' frames anim_total is 6, and
		// frame 1 covers anim_min 2 up to anim_max 4 and links to frame 2, while frame 2 wraps to
		// frame 0. For '-' the total is stored negative, here -6, which is what marks the sequence
		// as a random one.
		for (j = 0; j < max; j++)
		{
			texture_t *t = anims[j];
			t->anim_total = prefix == '+' ? max * 2 : -max * 2;
			t->anim_min = j * 2;
			t->anim_max = (j + 1) * 2;
			t->anim_next = anims[(j + 1) % max];
			if (altmax)
				t->alternate_anims = altanims[0];
		}
		// The alternate sequence has its own length and cycle. The two sequences refer to each
		// other only through their first frames, and only when both exist.
		for (j = 0; j < altmax; j++)
		{
			texture_t *t = altanims[j];
			t->anim_total = altmax * 2;
			t->anim_min = j * 2;
			t->anim_max = (j + 1) * 2;
			t->anim_next = altanims[(j + 1) % altmax];
			if (max)
				t->alternate_anims = anims[0];
		}
	}
}

static void Mod_LoadTextures(const dlump_t *l)
{
	bytereader_t r;
	int i, count;

	// has_mirrors has to be cleared here, before faces are loaded, because
	// Mod_SurfaceFlagsForTexture sets it while Mod_LoadSurfaces runs.
	if (world.loading)
	{
		world.texdatasize = l->filelen;
		world.has_mirrors = false;
		world.sky_sphere = false;
	}
	if (l->filelen <= 0)
		return;

	Mod_LumpReader(l, &r);
	// The lump begins with a count followed by that many 4-byte offsets. Checking the table
	// against the bytes left in the reader comes before the allocation, so a huge count cannot ask
	// for memory the lump could not back up.
	count = BR_ReadS32(&r);
	if (r.error || count < 0 || count > MAX_MAP_TEXTURES || (fs_offset_t)count * 4 > BR_Remaining(&r))
		Host_Error("Mod_LoadTextures: funny lump size in %s\n", loadmodel->name);

	loadmodel->textures = (texture_t **)Mod_Array(count, sizeof(texture_t *));
	loadmodel->numtextures = count;

	for (i = 0; i < count; i++)
	{
		texture_t *tx = (texture_t *)Mem_Alloc(loadmodel->mempool, sizeof(texture_t));
		bytereader_t mt;
		int ofs, j;

		loadmodel->textures[i] = tx;
		// Entry i sits behind the 4-byte count, so entry 3 is at byte 16. The offset it holds is
		// measured from the start of the lump, which is why the sub-reader is cut from r and not
		// from the file.
		BR_Seek(&r, 4 + (fs_offset_t)i * 4);
		ofs = BR_ReadS32(&r);
		// An offset of -1 marks a texture with no data in the map. It still gets a texture_t, so
		// texinfo numbers keep matching array slots; its width and height stay 0.
		if (ofs == -1)
		{
			Q_strncpy(tx->name, "*default", sizeof(tx->name));
			continue;
		}
		if (ofs < 0 || !BR_SubReader(&r, ofs, DMIPTEX_SIZE, &mt))
			Host_Error("Mod_LoadTextures: bad miptex offset in %s\n", loadmodel->name);

		BR_ReadName(&mt, 16, tx->name, sizeof(tx->name));
		tx->width = BR_ReadU32(&mt);
		tx->height = BR_ReadU32(&mt);
		if (!tx->name[0])
		{
			MsgDev(D_WARN, "unnamed texture in %s\n", loadmodel->name);
			Q_snprintf(tx->name, sizeof(tx->name), "miptex_%i", i);
		}
		// Names are lowered before the sequences are built, because the frame letters are compared
		// against 'a' to 'j' and the later prefix tests such as "sky" are case-sensitive.
		for (j = 0; tx->name[j]; j++)
			tx->name[j] = Q_tolower(tx->name[j]);
	}

	Mod_SequenceTextures('+');
	Mod_SequenceTextures('-');
}

/* --- lighting, deluxe data, visibility ---------------------------------------------------- */

static void Mod_LoadDeluxemap(void)
{
	char path[MAX_STRING];
	fs_offset_t size = 0;
	bytereader_t r;
	byte *file;

	if (!(com.features & FEATURE_DELUXEMAPS))
		return;

	Q_snprintf(path, sizeof(path), "maps/%s.dlit", modelname);
	// The map itself must also exist as a file, as its time is compared with that of the .dlit
	// file below. An older .dlit file is reported but still used.
	if (!FS_FileExists(loadmodel->name, false) || !FS_FileExists(path, false))
		return;
	if (FS_FileTime(path, false) < FS_FileTime(loadmodel->name, false))
		MsgDev(D_WARN, "Mod_LoadDeluxemap: %s is probably out of date\n", path);

	file = FS_LoadFile(path, &size, false);
	if (!file)
		return;

	BR_Init(&r, file, (size_t)size);
	// Both header fields are read before r.error is looked at, so a file too short to hold them
	// ends up in this branch as well.
	if (BR_ReadU32(&r) != IDDELUXEMAPHEADER || BR_ReadS32(&r) != DELUXEMAP_VERSION || r.error)
		MsgDev(D_ERROR, "Mod_LoadDeluxemap: %s is not a deluxemap file\n", path);
	else if (BR_Remaining(&r) != world.litdatasize)
		MsgDev(D_ERROR, "Mod_LoadDeluxemap: %s has mismatched size (%i should be %i)\n", path, (int)BR_Remaining(&r), world.litdatasize);
	else
	{
		world.deluxedata = (color24 *)Mem_Alloc(loadmodel->mempool, (size_t)world.litdatasize);
		BR_ReadBytes(&r, world.deluxedata, world.litdatasize);
		world.vecdatasize = world.litdatasize;
		MsgDev(D_INFO, "Mod_LoadDeluxemap: %s loaded\n", path);
	}
	Mem_Free(file);
}

static int mod_lightsamples; /* color24 entries at loadmodel->lightdata */

static void Mod_LoadLighting(const dlump_t *l)
{
	const byte *in = mod_base + l->fileofs;
	int i;

	// Reset before any return, so that a model without lighting does not keep the sample count of
	// the one loaded before it.
	mod_lightsamples = 0;
	if (world.loading)
	{
		world.deluxedata = NULL;
		world.vecdatasize = 0;
		world.litdatasize = 0;
	}
	if (l->filelen <= 0)
	{
		if (world.loading)
			MsgDev(D_WARN, "map ^2%s^7 has no lighting\n", loadmodel->name);
		return;
	}
	if (world.loading)
		world.litdatasize = l->filelen;

	// Version 29 stores one grey byte per sample, which is copied into r, g and b. The other
	// format stores three bytes per sample, so 3000 bytes are 3000 samples in the first case and
	// 1000 in the second. Mod_SetSurfaceLight has to convert face offsets by the same rule.
	if (bmodel_version == Q1BSP_VERSION)
	{
		mod_lightsamples = l->filelen;
		loadmodel->lightdata = (color24 *)Mod_Array(mod_lightsamples, sizeof(color24));
		for (i = 0; i < mod_lightsamples; i++)
			loadmodel->lightdata[i].r = loadmodel->lightdata[i].g = loadmodel->lightdata[i].b = in[i];
	}
	else
	{
		mod_lightsamples = l->filelen / 3;
		loadmodel->lightdata = (color24 *)Mem_Alloc(loadmodel->mempool, (size_t)l->filelen);
		memcpy(loadmodel->lightdata, in, (size_t)l->filelen);
	}

	if (world.loading)
		Mod_LoadDeluxemap();
}

static void Mod_LoadVisibility(const dlump_t *l)
{
	// Only the world gets visdata. For other models Mod_LoadLeafs finds it NULL and skips the
	// visibility offsets altogether.
	if (!world.loading)
		return;
	world.visdatasize = 0;
	if (l->filelen <= 0)
	{
		MsgDev(D_WARN, "map ^2%s^7 has no visibility\n", loadmodel->name);
		return;
	}
	loadmodel->visdata = (byte *)Mem_Alloc(loadmodel->mempool, (size_t)l->filelen);
	memcpy(loadmodel->visdata, mod_base + l->fileofs, (size_t)l->filelen);
	world.visdatasize = l->filelen;
}

/* --- texture projections and faces --------------------------------------------------------- */

static void Mod_LoadTexInfo(const dlump_t *l)
{
	bytereader_t r;
	int i, j, k, count;

	count = Mod_LumpCount(l, DTEXINFO_SIZE, "Mod_LoadTexInfo: funny lump size in %s\n");
	loadmodel->texinfo = (mtexinfo_t *)Mod_Array(count, sizeof(mtexinfo_t));
	loadmodel->numtexinfo = count;
	Mod_LumpReader(l, &r);
	for (i = 0; i < count; i++)
	{
		mtexinfo_t *out = &loadmodel->texinfo[i];
		float len1, len2, m;
		int miptex;

		for (j = 0; j < 2; j++)
			for (k = 0; k < 4; k++)
				out->vecs[j][k] = BR_ReadFloat(&r);

		len1 = VectorLength(out->vecs[0]);
		len2 = VectorLength(out->vecs[1]);
		m = (len1 + len2) * 0.5f;
		// The projection vectors get shorter as a texture is stretched. Stretched four times, both
		// have length 0.25, so m is 0.25 and the result is 4; at normal scale m is 1 and the
		// result is 1.
		out->mipadjust = m < 0.32f ? 4.0f : m < 0.49f ? 3.0f
			: m < 0.99f                               ? 2.0f
													  : 1.0f;

		miptex = BR_ReadS32(&r);
		if (miptex < 0 || miptex >= loadmodel->numtextures)
			Host_Error("Mod_LoadTexInfo: bad miptex number in '%s'\n", loadmodel->name);
		out->texture = loadmodel->textures[miptex];
		out->flags = BR_ReadS32(&r);
	}
}

/* the vertex a surfedge starts at, or NULL (and a design error) for a bad one */
static const float *Mod_SurfEdgeVertex(int e)
{
	int numedges = loadmodel->numedges;

	if (e <= -numedges || e >= numedges)
	{
		Mod_MapDesignError("Mod_CalcSurfaceBounds: bad edge\n");
		return NULL;
	}
	if (e >= 0)
		return loadmodel->vertexes[loadmodel->edges[e].v[0]].position;
	return loadmodel->vertexes[loadmodel->edges[-e].v[1]].position;
}

// Bad edges are left out, so the box covers only the vertexes that could be resolved.
// Mod_LoadSurfaces therefore has to call this before it rewrites bad surfedges to 0.
static void Mod_CalcSurfaceBounds(msurface_t *surf, mextrasurf_t *info)
{
	int i;

	ClearBounds(info->mins, info->maxs);
	for (i = 0; i < surf->numedges; i++)
	{
		const float *v = Mod_SurfEdgeVertex(loadmodel->surfedges[surf->firstedge + i]);
		if (v)
			AddPointToBounds(v, info->mins, info->maxs);
	}
	VectorAverage(info->mins, info->maxs, info->origin);
}

/* extents in world units, unclamped, for the light-sample check */
static void Mod_CalcSurfaceExtents(msurface_t *surf, int extents[2])
{
	const int S = world.lm_sample_size;
	const mtexinfo_t *tex = surf->texinfo;
	double mins[2] = { 999999.0, 999999.0 }, maxs[2] = { -999999.0, -999999.0 };
	int i, j;

	for (i = 0; i < surf->numedges; i++)
	{
		const float *v = Mod_SurfEdgeVertex(loadmodel->surfedges[surf->firstedge + i]);
		if (!v)
			continue;
		for (j = 0; j < 2; j++)
		{
			/* single precision, as the light tools computed it */
			float val = v[0] * tex->vecs[j][0] + v[1] * tex->vecs[j][1] + v[2] * tex->vecs[j][2] + tex->vecs[j][3];
			if (val < mins[j])
				mins[j] = val;
			if (val > maxs[j])
				maxs[j] = val;
		}
	}

	for (j = 0; j < 2; j++)
	{
		double lo, hi;

		if (mins[j] > maxs[j]) /* no usable vertex */
			mins[j] = maxs[j] = 0.0;
		/* far beyond any lightmap, but clear of integer overflow */
		lo = floor(fmax(mins[j], -1e7) / S);
		hi = ceil(fmin(maxs[j], 1e7) / S);
		extents[j] = (int)((hi - lo) * S);
		surf->texturemins[j] = (short)fmax(fmin(lo * S, 32767.0), -32768.0);
		// The field in the surface is a short and saturates, while the caller's extents keep the
		// full value. The light check needs the full value, or an oversized face would appear to
		// need fewer samples than it does.
		surf->extents[j] = (short)(extents[j] > 32767 ? 32767 : extents[j]);
		if (!(tex->flags & TEX_SPECIAL) && extents[j] > 4096)
			MsgDev(D_ERROR, "Bad surface extents %i\n", extents[j]);
	}
}

static int Mod_SurfaceFlagsForTexture(const texture_t *tx, const mtexinfo_t *tex)
{
	const char *n = tx->name;
	int flags = 0;

	if (!Q_strncmp(n, "sky", 3))
		flags |= SURF_DRAWSKY | SURF_DRAWTILED;
	// "*default" is the name Mod_LoadTextures gives to entries without data, so it must not be
	// taken for a liquid because of its leading '*'.
	if ((n[0] == '*' && Q_stricmp(n, "*default")) || n[0] == '!')
	{
		flags |= SURF_DRAWTURB | SURF_DRAWTILED;
		if (!(com.features & FEATURE_SURFMESHES))
			flags |= SURF_WATERCSG;
	}
	if (!Q_strncmp(n, "water", 5) || !Q_strncmp(n, "laser", 5))
		flags |= SURF_DRAWTURB | SURF_DRAWTILED | SURF_WATERCSG;
	if (!Q_strncmp(n, "scroll", 6))
		flags |= SURF_CONVEYOR;
	if (!Q_strncmp(n, "{scroll", 7))
		flags |= SURF_CONVEYOR | SURF_TRANSPARENT;
	if (!Q_strncmp(n, "reflect", 7) || !Q_strncmp(n, "!reflect", 8))
	{
		// This flag is provisional: Mod_LoadLeafs removes it again from faces listed by a leaf
		// whose contents are not empty.
		flags |= SURF_REFLECT;
		world.has_mirrors = true;
	}
	if (n[0] == '{')
		flags |= SURF_TRANSPARENT;
	if (tex->flags & TEX_SPECIAL)
		flags |= SURF_DRAWTILED;
	return flags;
}

/* points samples (and the deluxe data) at the face's light; a range outside the lump refuses the map */
static void Mod_SetSurfaceLight(msurface_t *surf, mextrasurf_t *info, int lightofs, const int extents[2])
{
	const int S = world.lm_sample_size;
	int64_t first, need, styles = 0;
	int i;

	if (lightofs == -1 || !loadmodel->lightdata)
		return;

	// A style of 255 marks an unused slot. Each slot in use has its own full block of samples,
	// stored one after another from the face's offset.
	for (i = 0; i < MAX_LIGHTMAPS; i++)
		if (surf->styles[i] != 255)
			styles++;
	// lightofs is a byte offset, so 300 means sample 300 with grey light and sample 100 with
	// colour light.
	first = bmodel_version == Q1BSP_VERSION ? lightofs : lightofs / 3;
	// A face has one sample more per axis than grid steps. Extents of 32 by 48 with S = 16 need 3
	// * 4 = 12 samples, and two styles make it 24. The 64-bit arithmetic keeps the sum from
	// wrapping around before it is compared with mod_lightsamples.
	need = (int64_t)(extents[0] / S + 1) * (extents[1] / S + 1) * styles;
	if (lightofs < 0 || first + need > mod_lightsamples)
		Host_Error("Mod_LoadSurfaces: bad light offset in '%s'\n", loadmodel->name);

	surf->samples = loadmodel->lightdata + first;
	// Direction data is optional, so a range that does not fit just leaves deluxemap unset,
	// whereas a bad range of light samples stops the load.
	if (world.deluxedata && (int64_t)(lightofs / 3) + need <= world.vecdatasize / 3)
		info->deluxemap = world.deluxedata + lightofs / 3;
}

static void Mod_LoadSurfaces(const dlump_t *l)
{
	bytereader_t r;
	mextrasurf_t *info;
	int i, j, count;

	count = Mod_LumpCount(l, DFACE_SIZE, "Mod_LoadSurfaces: funny lump size in '%s'\n");
	loadmodel->surfaces = (msurface_t *)Mod_Array(count, sizeof(msurface_t));
	loadmodel->numsurfaces = count;
	// The extra data runs parallel to surfaces, one record per face at the same index.
	// Mod_SetupSubmodelFlags relies on this when it finds a face's bounds through cache.data, so
	// info must advance even for faces that are skipped.
	info = (mextrasurf_t *)Mod_Array(count, sizeof(mextrasurf_t));
	loadmodel->cache.data = info;
	Mod_LumpReader(l, &r);

	for (i = 0; i < count; i++, info++)
	{
		msurface_t *surf = &loadmodel->surfaces[i];
		int planenum, side, firstedge, numedges, texinfo, lightofs;
		int extents[2];

		BR_Seek(&r, (fs_offset_t)i * DFACE_SIZE);
		planenum = BR_ReadU16(&r);
		side = BR_ReadS16(&r);
		firstedge = BR_ReadS32(&r);
		numedges = BR_ReadS16(&r);
		texinfo = BR_ReadS16(&r);
		for (j = 0; j < MAX_LIGHTMAPS; j++)
			surf->styles[j] = BR_ReadU8(&r);
		lightofs = BR_ReadS32(&r);

		// The sum is made in 64 bits because firstedge can be close to the largest int, where
		// adding numedges would overflow and slip past the test.
		if (firstedge < 0 || numedges < 0 || (int64_t)firstedge + numedges > loadmodel->numsurfedges)
		{
			MsgDev(D_ERROR, "Bad surface %i from %i\n", i, count);
			memset(surf->styles, 0, sizeof(surf->styles));
			continue; /* stays empty: every walker skips faces without edges */
		}
		if (planenum >= loadmodel->numplanes)
			Host_Error("Mod_LoadSurfaces: bad plane number in '%s'\n", loadmodel->name);
		if (texinfo < 0 || texinfo >= loadmodel->numtexinfo)
			Host_Error("Mod_LoadSurfaces: bad texinfo number in '%s'\n", loadmodel->name);

		surf->firstedge = firstedge;
		surf->numedges = numedges;
		if (side)
			surf->flags |= SURF_PLANEBACK;
		surf->plane = &loadmodel->planes[planenum];
		surf->texinfo = &loadmodel->texinfo[texinfo];
		if (surf->texinfo->texture)
			surf->flags |= Mod_SurfaceFlagsForTexture(surf->texinfo->texture, surf->texinfo);

		// Bounds and extents are computed while bad surfedges still hold their original values, so
		// those edges are ignored. Once they are rewritten below they would count as edge 0 and
		// could pull a far-off vertex into the box.
		Mod_CalcSurfaceBounds(surf, info);
		Mod_CalcSurfaceExtents(surf, extents);

		/* a bad edge was reported; later walkers take edge 0 instead of reading outside */
		for (j = 0; j < numedges; j++)
		{
			int e = loadmodel->surfedges[firstedge + j];
			if (e <= -loadmodel->numedges || e >= loadmodel->numedges)
				loadmodel->surfedges[firstedge + j] = 0;
		}

		// The samples must be set before the mesh step, which builds polygons for faces that are
		// tiled or ended up without light.
		Mod_SetSurfaceLight(surf, info, lightofs, extents);

		if (com.features & FEATURE_SURFMESHES)
		{
			if ((surf->flags & SURF_DRAWTILED) || !surf->samples)
				Mod_BuildSurfacePolygons(surf, info);
		}
		if (surf->flags & SURF_DRAWTURB)
			GL_SubdivideSurface(surf);
	}
}

static void Mod_LoadMarkSurfaces(const dlump_t *l)
{
	bytereader_t r;
	int i, count;

	count = Mod_LumpCount(l, DMARKSURFACE_SIZE, "Mod_LoadMarkFaces: funny lump size in %s\n");
	loadmodel->marksurfaces = (msurface_t **)Mod_Array(count, sizeof(msurface_t *));
	loadmodel->nummarksurfaces = count;
	Mod_LumpReader(l, &r);
	for (i = 0; i < count; i++)
	{
		int j = BR_ReadU16(&r);
		if (j >= loadmodel->numsurfaces)
		{
			// The slot is kept so that the ranges in the leaves still line up. Code that walks
			// marksurfaces has to expect NULL, as Mod_LoadLeafs does.
			Mod_MapDesignError("Mod_LoadMarkFaces: bad surface number in '%s'\n", loadmodel->name);
			continue; /* stays NULL */
		}
		loadmodel->marksurfaces[i] = &loadmodel->surfaces[j];
	}
}

/* --- leaves, nodes, clip nodes and hulls -------------------------------------------------- */

static int mod_leafrecords; /* leaf records in the file; numleafs becomes the visible count */

static void Mod_LoadLeafs(const dlump_t *l)
{
	bytereader_t r;
	int i, j, count;

	count = Mod_LumpCount(l, DLEAF_SIZE, "Mod_LoadLeafs: funny lump size\n");
	if (count < 1)
		Host_Error("Map %s has no leafs\n", loadmodel->name);

	loadmodel->leafs = (mleaf_t *)Mod_Array(count, sizeof(mleaf_t));
	loadmodel->numleafs = mod_leafrecords = count;
	Mod_LumpReader(l, &r);

	for (i = 0; i < count; i++)
	{
		mleaf_t *out = &loadmodel->leafs[i];
		int visofs, first, num;

		out->contents = BR_ReadS32(&r);
		/* a leaf is told from a node by its negative contents, and hull 0 keeps them in 16 bits */
		if (out->contents >= 0 || out->contents < -32768)
			Host_Error("Mod_LoadLeafs: bad contents %i in %s\n", out->contents, loadmodel->name);
		visofs = BR_ReadS32(&r);
		for (j = 0; j < 6; j++)
			out->minmaxs[j] = BR_ReadS16(&r);
		first = BR_ReadU16(&r);
		num = BR_ReadU16(&r);
		for (j = 0; j < NUM_AMBIENTS; j++)
			out->ambient_sound_level[j] = BR_ReadU8(&r);

		if (visofs != -1 && loadmodel->visdata)
		{
			if (visofs < 0 || visofs >= world.visdatasize)
				Host_Error("Mod_LoadLeafs: bad visibility offset in %s\n", loadmodel->name);
			out->compressed_vis = loadmodel->visdata + visofs;
		}

		// With no marksurfaces this lets only first = 0 and num = 0 through, so the NULL
		// firstmarksurface set below is never read by the loop that follows.
		if (first + num > loadmodel->nummarksurfaces)
			Host_Error("Mod_LoadLeafs: bad mark surfaces in %s\n", loadmodel->name);
		out->firstmarksurface = loadmodel->marksurfaces ? loadmodel->marksurfaces + first : NULL;
		out->nummarksurfaces = num;

		// Faces are shared through marksurfaces, so one listing in a non-empty leaf is enough to
		// mark a face as underwater and take its reflection away, whatever other leaves list it.
		if (out->contents != CONTENTS_EMPTY)
		{
			for (j = 0; j < num; j++)
			{
				msurface_t *surf = out->firstmarksurface[j];
				if (!surf)
					continue;
				surf->flags |= SURF_UNDERWATER;
				surf->flags &= ~SURF_REFLECT;
			}
		}
	}

	if (loadmodel->leafs[0].contents != CONTENTS_SOLID)
		Mod_MapDesignError("Mod_LoadLeafs: Map %s has leaf 0 is not CONTENTS_SOLID\n", loadmodel->name);
}

/*
 * Refuses a tree with a cycle or a path longer than MAX_BSP_DEPTH. Children
 * may be shared (real clip hulls reuse subtrees), so each node is walked once
 * and its height kept; the walk uses its own stack, never recursion.
 */
static void Mod_CheckTree(const dclipnode_t *nodes, int count, const char *what)
{
	static byte state[MAX_MAP_TREE]; /* 0 unseen, 1 on the path, 2 done */
	static short height[MAX_MAP_TREE];
	static struct
	{
		int node, child;
	} stack[MAX_BSP_DEPTH];
	int root;

	memset(state, 0, (size_t)count);
	// Every node is tried as a root, so parts that node 0 does not reach are checked too. That
	// matters for clip nodes, where a submodel may name any node as its head.
	for (root = 0; root < count; root++)
	{
		int sp = 0;

		if (state[root])
			continue;
		state[root] = 1;
		stack[sp].node = root;
		stack[sp].child = 0;
		sp++;

		while (sp > 0)
		{
			int n = stack[sp - 1].node, c;

			if (stack[sp - 1].child == 2)
			{
				// Both children are finished by now, so their heights belong to this run even
				// though height is never cleared. The stack alone would miss some deep trees: if
				// node 1 leads to node 0, node 2 to node 1 and so on, each walk stops at a
				// finished child with one entry on the stack, while the height still grows by one
				// per node.
				int h = 0, k;
				for (k = 0; k < 2; k++)
				{
					c = nodes[n].children[k];
					if (c >= 0 && height[c] > h)
						h = height[c];
				}
				if (h + 1 > MAX_BSP_DEPTH)
					Host_Error("%s: tree deeper than %i in %s\n", what, MAX_BSP_DEPTH, loadmodel->name);
				height[n] = (short)(h + 1);
				state[n] = 2;
				sp--;
				continue;
			}

			c = nodes[n].children[stack[sp - 1].child++];
			if (c < 0 || state[c] == 2)
				continue;
			// A child that is still on the path is an ancestor of n, or n itself, so following it
			// would never end. A finished child is merely shared and was skipped above.
			if (state[c] == 1)
				Host_Error("%s: node %i leads back to itself in %s\n", what, c, loadmodel->name);
			if (sp == MAX_BSP_DEPTH)
				Host_Error("%s: tree deeper than %i in %s\n", what, MAX_BSP_DEPTH, loadmodel->name);
			state[c] = 1;
			stack[sp].node = c;
			stack[sp].child = 0;
			sp++;
		}
	}
}

/*
 * Parents from node 0 down, without recursion. The tree was checked acyclic
 * and bounded; a node shared by two parents keeps the first and is walked once.
 */
static void Mod_SetParents(void)
{
	static mnode_t *stack[MAX_MAP_TREE];
	static byte seen[MAX_MAP_TREE];
	int sp = 0;

	memset(seen, 0, (size_t)loadmodel->numnodes);
	loadmodel->nodes[0].parent = NULL;
	seen[0] = 1;
	stack[sp++] = loadmodel->nodes;
	while (sp > 0)
	{
		mnode_t *node = stack[--sp];
		int k;

		for (k = 0; k < 2; k++)
		{
			mnode_t *child = node->children[k];
			// Leaves and nodes are told apart by contents alone. Node records come zeroed from
			// Mod_Array and their contents are not filled in here, while Mod_LoadLeafs accepts
			// only negative values. A leaf reached from several nodes keeps the last parent
			// written.
			if (child->contents < 0)
			{
				child->parent = node;
				continue;
			}
			if (seen[child - loadmodel->nodes])
				continue;
			seen[child - loadmodel->nodes] = 1;
			child->parent = node;
			stack[sp++] = child; /* each node once: the stack never outgrows the node count */
		}
	}
}

static void Mod_LoadNodes(const dlump_t *l)
{
	bytereader_t r;
	dclipnode_t *hull0;
	int i, j, count;

	count = Mod_LumpCount(l, DNODE_SIZE, "Mod_LoadNodes: funny lump size\n");
	if (count < 1)
		Host_Error("Map %s has no nodes\n", loadmodel->name);
	if (count > MAX_MAP_TREE)
		Host_Error("Mod_LoadNodes: too many nodes in %s\n", loadmodel->name);

	loadmodel->nodes = (mnode_t *)Mod_Array(count, sizeof(mnode_t));
	loadmodel->numnodes = count;
	// The second array mirrors the node tree in clip node form. It also gives Mod_CheckTree one
	// input type for both kinds of tree.
	hull0 = (dclipnode_t *)Mod_Array(count, sizeof(dclipnode_t));
	Mod_LumpReader(l, &r);

	for (i = 0; i < count; i++)
	{
		mnode_t *out = &loadmodel->nodes[i];
		int planenum = BR_ReadS32(&r);

		if (planenum < 0 || planenum >= loadmodel->numplanes)
			Host_Error("Mod_LoadNodes: bad plane number in %s\n", loadmodel->name);
		out->plane = &loadmodel->planes[planenum];
		hull0[i].planenum = planenum;

		for (j = 0; j < 2; j++)
		{
			int c = BR_ReadS16(&r);
			if (c >= 0)
			{
				if (c >= count)
					Host_Error("Mod_LoadNodes: bad node number in %s\n", loadmodel->name);
				out->children[j] = &loadmodel->nodes[c];
				hull0[i].children[j] = (short)c;
			}
			else
			{
				// Negative children count leaves from -1, so -1 is leaf 0 and -5 is leaf 4. The
				// render tree points at the leaf, while hull 0 stores that leaf's contents, so the
				// leaves have to be loaded before this runs.
				if (-1 - c >= mod_leafrecords)
					Host_Error("Mod_LoadNodes: bad leaf number in %s\n", loadmodel->name);
				out->children[j] = (mnode_t *)&loadmodel->leafs[-1 - c];
				hull0[i].children[j] = (short)loadmodel->leafs[-1 - c].contents;
			}
		}
		for (j = 0; j < 6; j++)
			out->minmaxs[j] = BR_ReadS16(&r);
		out->firstsurface = BR_ReadU16(&r);
		out->numsurfaces = BR_ReadU16(&r);
		if (out->firstsurface + out->numsurfaces > loadmodel->numsurfaces)
			Host_Error("Mod_LoadNodes: bad face range in %s\n", loadmodel->name);
	}

	// Mod_SetParents has no cycle check of its own, so it must come after this call.
	Mod_CheckTree(hull0, count, "Mod_LoadNodes");
	Mod_SetParents();

	/* hull 0 is the node tree seen as clip nodes: a point against the map */
	loadmodel->hulls[0].clipnodes = hull0;
	loadmodel->hulls[0].planes = loadmodel->planes;
	loadmodel->hulls[0].firstclipnode = 0;
	loadmodel->hulls[0].lastclipnode = count - 1;
	VectorClear(loadmodel->hulls[0].clip_mins);
	VectorClear(loadmodel->hulls[0].clip_maxs);
}

static void Mod_LoadClipnodes(const dlump_t *l)
{
	bytereader_t r;
	int i, j, count;

	count = Mod_LumpCount(l, DCLIPNODE_SIZE, "Mod_LoadClipnodes: funny lump size\n");
	if (count > MAX_MAP_TREE)
		Host_Error("Mod_LoadClipnodes: too many clip nodes in %s\n", loadmodel->name);
	loadmodel->clipnodes = (dclipnode_t *)Mod_Array(count, sizeof(dclipnode_t));
	loadmodel->numclipnodes = count;
	Mod_LumpReader(l, &r);

	for (i = 0; i < count; i++)
	{
		dclipnode_t *out = &loadmodel->clipnodes[i];
		out->planenum = BR_ReadS32(&r);
		if (out->planenum < 0 || out->planenum >= loadmodel->numplanes)
			Host_Error("Mod_LoadClipnodes: bad plane number in %s\n", loadmodel->name);
		for (j = 0; j < 2; j++)
		{
			out->children[j] = BR_ReadS16(&r);
			// Only the upper end is tested, because a negative child is a contents value and not
			// an index.
			if (out->children[j] >= count)
				Host_Error("Mod_LoadClipnodes: bad clip node number in %s\n", loadmodel->name);
		}
	}
	Mod_CheckTree(loadmodel->clipnodes, count, "Mod_LoadClipnodes");

	// The remaining hulls share one clip node array and differ in their box and their first node.
	// The 0 set here is a placeholder until Mod_SetupSubmodels puts in each submodel's head node.
	// With an empty lump lastclipnode becomes -1.
	for (i = 1; i < MAX_MAP_HULLS; i++)
	{
		hull_t *hull = &loadmodel->hulls[i];

		hull->clipnodes = loadmodel->clipnodes;
		hull->planes = loadmodel->planes;
		hull->firstclipnode = 0;
		hull->lastclipnode = count - 1;
		if (SI.GameInfo)
		{
			VectorCopy(SI.GameInfo->client_mins[i], hull->clip_mins);
			VectorCopy(SI.GameInfo->client_maxs[i], hull->clip_maxs);
		}
		else
		{
			VectorClear(hull->clip_mins);
			VectorClear(hull->clip_maxs);
		}
		VectorSubtract(hull->clip_maxs, hull->clip_mins, world.hull_sizes[i]);
	}
}

/* --- submodels ------------------------------------------------------------------------ */

static void Mod_LoadSubmodels(const dlump_t *l)
{
	bytereader_t r;
	int i, j, count;

	count = Mod_LumpCount(l, DMODEL_SIZE, "Mod_LoadBModel: funny lump size\n");
	if (count < 1)
	{
		Mod_MapDesignError("Map %s without models\n", loadmodel->name);
		return;
	}
	if (count > MAX_MAP_MODELS)
	{
		Mod_MapDesignError("Map %s has too many models\n", loadmodel->name);
		count = MAX_MAP_MODELS;
	}

	loadmodel->submodels = (dmodel_t *)Mod_Array(count, sizeof(dmodel_t));
	loadmodel->numsubmodels = count;
	if (world.loading)
		world.max_surfaces = 0;
	Mod_LumpReader(l, &r);

	for (i = 0; i < count; i++)
	{
		dmodel_t *out = &loadmodel->submodels[i];

		// The box is widened by one unit on each side. Mod_SetupSubmodelFlags undoes this for its
		// height comparison, so the two amounts have to stay equal.
		for (j = 0; j < 3; j++)
			out->mins[j] = BR_ReadFloat(&r) - 1.0f;
		for (j = 0; j < 3; j++)
			out->maxs[j] = BR_ReadFloat(&r) + 1.0f;
		for (j = 0; j < 3; j++)
			out->origin[j] = BR_ReadFloat(&r);
		for (j = 0; j < MAX_MAP_HULLS; j++)
			out->headnode[j] = BR_ReadS32(&r);
		out->visleafs = BR_ReadS32(&r);
		out->firstface = BR_ReadS32(&r);
		out->numfaces = BR_ReadS32(&r);

		// Hull 0 must start at a real node, because its head node indexes the render tree. The
		// other hulls may have a negative head, which is the only kind accepted when the map has
		// no clip nodes.
		if (out->headnode[0] < 0 || out->headnode[0] >= loadmodel->numnodes)
			Host_Error("Mod_LoadBModel: bad head node in %s\n", loadmodel->name);
		for (j = 1; j < MAX_MAP_HULLS; j++)
		{
			/* a negative root is a contents value: the hull is that one volume */
			if (out->headnode[j] >= loadmodel->numclipnodes)
				Host_Error("Mod_LoadBModel: bad head node in %s\n", loadmodel->name);
		}
		if (out->firstface < 0 || out->numfaces < 0 || (int64_t)out->firstface + out->numfaces > loadmodel->numsurfaces)
			Host_Error("Mod_LoadBModel: bad face range in %s\n", loadmodel->name);
		// visleafs does not count leaf 0, the shared solid leaf, so it has to stay below the
		// number of records.
		if (out->visleafs < 0 || out->visleafs >= mod_leafrecords)
			Host_Error("Mod_LoadBModel: bad visible leaf count in %s\n", loadmodel->name);
		// A row takes one bit per visible leaf, rounded up to whole bytes: 1001 leaves need 126.
		// Only record 0 is tested, as it describes the world.
		if (i == 0 && (out->visleafs > MAX_MAP_LEAFS || (out->visleafs + 7) / 8 > MAX_VISROW))
			Host_Error("Mod_LoadBModel: %s has %i visible leaves, more than a visibility row holds\n", loadmodel->name, out->visleafs);

		if (world.loading && i > 0)
		{
			// A submodel without an origin of its own gets the centre of its box; a stored origin
			// is kept.
			if (VectorIsNull(out->origin))
				VectorAverage(out->mins, out->maxs, out->origin);
			// The largest submodel decides the size of world.draw_surfaces. The world's own faces
			// are not counted, so a map without submodels with faces gets a NULL array.
			if (out->numfaces > world.max_surfaces)
				world.max_surfaces = out->numfaces;
		}
	}

	if (world.loading)
		world.draw_surfaces = (msurface_t **)Mod_Array(world.max_surfaces, sizeof(msurface_t *));
}

/* step 19.2: origin and liquid flags of submodel i, whose record bm is */
static void Mod_SetupSubmodelFlags(model_t *mod, const dmodel_t *bm, int i, const char *entities)
{
	char name[8];
	vec3_t origin;
	int j;

	if (bm->origin[0] == 0.0f && bm->origin[1] == 0.0f)
		mod->flags |= MODEL_HAS_ORIGIN;

	Q_snprintf(name, sizeof(name), "*%i", i);
	Mod_FindModelOrigin(entities, name, origin);
	if (!VectorIsNull(origin))
		mod->flags |= MODEL_HAS_ORIGIN;

	for (j = 0; j < mod->nummodelsurfaces; j++)
	{
		msurface_t *surf = &mod->surfaces[mod->firstmodelsurface + j];
		const mextrasurf_t *info = (const mextrasurf_t *)mod->cache.data + mod->firstmodelsurface + j;

		if (surf->flags & SURF_CONVEYOR)
			mod->flags |= MODEL_CONVEYOR;
		if (surf->flags & SURF_DRAWTURB)
		{
			mod->flags |= MODEL_LIQUID;
			// Adding 1 takes off the padding from Mod_LoadSubmodels: a bottom at -64 is stored as
			// -65 and compared as -64. The flag thus goes to liquid faces whose plane type is not
			// 2, the Z axis, and to those whose lowest point is at the bottom of the model; flat
			// faces higher up do not get it.
			if ((surf->plane && surf->plane->type != 2) || info->mins[2] == bm->mins[2] + 1.0f)
				surf->flags |= SURF_DRAWTURB_QUADS;
		}
	}
}

// Record 0 is applied to the model being loaded, and each later record to a copy of the model
// before it. A copy shares all array pointers, so mod->submodels[i] stays valid as mod moves along
// the chain.
static void Mod_SetupSubmodels(model_t *mod)
{
	const char *entities = mod->entities;
	int count = mod->numsubmodels;
	int i, j;

	for (i = 0; i < count; i++)
	{
		const dmodel_t *bm = &mod->submodels[i];

		for (j = 0; j < MAX_MAP_HULLS; j++)
			mod->hulls[j].firstclipnode = bm->headnode[j];
		mod->firstmodelsurface = bm->firstface;
		mod->nummodelsurfaces = bm->numfaces;
		VectorCopy(bm->mins, mod->mins);
		VectorCopy(bm->maxs, mod->maxs);
		mod->radius = RadiusFromBounds(mod->mins, mod->maxs);
		// The copy carries the flags of the submodel before it, so they are cleared before this
		// one's are worked out.
		mod->flags = 0;
		// From here on numleafs is the count of visible leaves and no longer the number of
		// records, which is why range checks use mod_leafrecords.
		mod->numleafs = bm->visleafs;

		if (i > 0)
			Mod_SetupSubmodelFlags(mod, bm, i, entities);

		if (i < count - 1)
		{
			char name[8];
			model_t *sub;

			Q_snprintf(name, sizeof(name), "*%i", i + 1);
			sub = Mod_FindName(name, true);
			*sub = *mod;
			Q_strncpy(sub->name, name, sizeof(sub->name));
			sub->mempool = NULL; /* the arrays belong to the world's pool */
			// loadmodel moves along the chain too and ends at the last submodel;
			// Mod_LoadBrushModel sets it back afterwards.
			loadmodel = mod = sub;
		}
	}
}

/* --- the loader ------------------------------------------------------------------------ */

void Mod_LoadBrushModel(model_t *mod, const void *buffer, size_t size, qboolean *loaded)
{
	dlump_t entities, planes;
	int i;

	*loaded = false;
	loadmodel = mod;
	mod->type = mod_brush;
	mod_base = (const byte *)buffer;

	if (!BSP_ReadHeader(buffer, size, &mod_header))
		Host_Error("Mod_LoadBrushModel: %s is too short for a map\n", mod->name);

	/* 28 would read as 29, but the table never takes it for a map */
	if (mod_header.version != Q1BSP_VERSION && mod_header.version != HLBSP_VERSION)
	{
		MsgDev(D_ERROR, "%s has wrong version number (%i should be %i)\n", mod->name, mod_header.version, HLBSP_VERSION);
		return;
	}
	if (world.loading)
	{
		world.lm_sample_size = 16;
		world.version = mod_header.version;
	}
	else if (world.lm_sample_size != 16)
	{
		MsgDev(D_ERROR, "%s has wrong version number (%i should be %i)\n", mod->name, mod_header.version, world.version);
		return;
	}

	// All lumps are checked in one pass before the pool is created and before any loader forms a
	// pointer from an offset.
	for (i = 0; i < HEADER_LUMPS; i++)
	{
		if (!BSP_LumpInside(&mod_header, i, (fs_offset_t)size))
			Host_Error("Mod_LoadBrushModel: lump %i lies outside the file in %s\n", i, mod->name);
	}

	// Mod_LoadLighting and Mod_LoadSurfaces choose the sample layout by this value, so any change
	// to it, such as the one for mapversion 220 below, must come before they run.
	bmodel_version = mod_header.version;
	mod->mempool = Mem_AllocPool(va("^2%s^7", mod->name));

	// Some maps have the first two lumps exchanged, so when swapped is set each of the two is
	// taken from the other's directory entry.
	entities = Mod_Lump(mod_header.swapped ? LUMP_PLANES : LUMP_ENTITIES);
	planes = Mod_Lump(mod_header.swapped ? LUMP_ENTITIES : LUMP_PLANES);
	Mod_LoadEntities(&entities);
	Mod_LoadPlanes(&planes);

	/* a mapversion-220 map keeps colour light even in a version 29 file */
	if (world.version <= Q1BSP_VERSION && world.mapversion == 220 && (mod_header.filelen[LUMP_LIGHTING] % 3) == 0)
		bmodel_version = world.version = HLBSP_VERSION;

	// The order follows the references: edges need the vertex count, texinfo the textures, faces
	// the planes, surfedges, texinfo and light, marksurfaces the faces, leaves the marksurfaces
	// and visibility, nodes the leaves, and submodels the nodes, clip nodes and faces. A loader
	// moved ahead of something it checks against would compare with a count that is not set yet.
	dlump_t l;
	l = Mod_Lump(LUMP_VERTEXES);
	Mod_LoadVertexes(&l);
	l = Mod_Lump(LUMP_EDGES);
	Mod_LoadEdges(&l);
	l = Mod_Lump(LUMP_SURFEDGES);
	Mod_LoadSurfEdges(&l);
	l = Mod_Lump(LUMP_TEXTURES);
	Mod_LoadTextures(&l);
	l = Mod_Lump(LUMP_LIGHTING);
	Mod_LoadLighting(&l);
	l = Mod_Lump(LUMP_VISIBILITY);
	Mod_LoadVisibility(&l);
	l = Mod_Lump(LUMP_TEXINFO);
	Mod_LoadTexInfo(&l);
	l = Mod_Lump(LUMP_FACES);
	Mod_LoadSurfaces(&l);
	l = Mod_Lump(LUMP_MARKSURFACES);
	Mod_LoadMarkSurfaces(&l);
	l = Mod_Lump(LUMP_LEAFS);
	Mod_LoadLeafs(&l);
	l = Mod_Lump(LUMP_NODES);
	Mod_LoadNodes(&l);
	l = Mod_Lump(LUMP_CLIPNODES);
	Mod_LoadClipnodes(&l);
	l = Mod_Lump(LUMP_MODELS);
	Mod_LoadSubmodels(&l);

	mod->numframes = 2;
	Mod_SetupSubmodels(mod);

	// Mod_SetupSubmodels left loadmodel on the last submodel, so it is pointed back at the model
	// the caller asked for.
	loadmodel = mod;
	*loaded = true;
}
