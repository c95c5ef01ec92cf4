/*
 * mod_poly.cpp - drawable polygons of brush faces, made while a brush model
 * loads: warped faces cut into 64-unit fans (msurface_t.polys) and, with
 * FEATURE_SURFMESHES, triangle meshes in the face's extra record. Everything
 * lives in the pool of the model being loaded (loadmodel); nothing else in
 * the server reads it. Face, edge and vertex indices come checked by the
 * loader; a bad one is skipped here as well.
 */
#include "vis_local.h"
#include "host_error.h"
#include "mathlib.h"
#include "orvo_limits.h"
#include "system.h"
#include "zone.h"

#include <math.h>
#include <string.h>

#define SUBDIVIDE_MARGIN 8 /* a cut that leaves less than this on a side is not made */

/* the pieces of one face being cut, and what becomes of each */
typedef struct cutter_s
{
	msurface_t *surf;
	mextrasurf_t *info; /* meshes only */
	float size;
	int maxverts;  /* a piece's storage */
	int pieces;    /* finished so far */
	int meshverts; /* vertexes of the finished mesh pieces */
	void (*emit)(struct cutter_s *c, float (*verts)[3], int numverts);
} cutter_t;

/* inline submodels keep their arrays in the world's pool */
static byte *PoolOf(const model_t *mod)
{
	return mod->mempool ? mod->mempool : worldmodel->mempool;
}

/* gathers the positions of a face's corners; returns how many, at most maxverts */
static int GatherFaceVerts(const msurface_t *surf, float (*verts)[3], int maxverts)
{
	const model_t *mod = loadmodel;
	int count = 0;

	for (int i = 0; i < surf->numedges && count < maxverts; i++)
	{
		int64_t se = (int64_t)surf->firstedge + i;
		if (se < 0 || se >= mod->numsurfedges)
			break;
		int e = mod->surfedges[se];
		int vert;
		if (e > 0)
		{
			if (e >= mod->numedges)
				continue;
			vert = mod->edges[e].v[0];
		}
		else
		{
			if (e <= -mod->numedges)
				continue;
			vert = mod->edges[-e].v[1];
		}
		if (vert >= mod->numvertexes)
			continue;
		VectorCopy(mod->vertexes[vert].position, verts[count]);
		count++;
	}
	return count;
}

static int FaceIndex(const msurface_t *surf)
{
	return loadmodel && loadmodel->surfaces ? (int)(surf - loadmodel->surfaces) : -1;
}

/* texture and lightmap coordinates of a face that is not warped */
static void FaceCoords(const msurface_t *surf, const float *v, float *st, float *lm)
{
	const mtexinfo_t *tex = surf->texinfo;
	float width = 1.0f, height = 1.0f;
	if (tex->texture && tex->texture->width > 0 && tex->texture->height > 0)
	{
		width = (float)tex->texture->width;
		height = (float)tex->texture->height;
	}

	float s = DotProduct(v, tex->vecs[0]) + tex->vecs[0][3];
	float t = DotProduct(v, tex->vecs[1]) + tex->vecs[1][3];
	st[0] = s / width;
	st[1] = t / height;

	float sample = (float)world.lm_sample_size;
	float block = (float)world.block_size * sample;
	if (block <= 0.0f)
		block = 1.0f;
	lm[0] = (s - surf->texturemins[0] + surf->light_s * sample + sample * 0.5f) / block;
	lm[1] = (t - surf->texturemins[1] + surf->light_t * sample + sample * 0.5f) / block;
}

/*
 * Cuts the polygon at the first axis where the snapped centre leaves at
 * least SUBDIVIDE_MARGIN on both sides, and hands every piece that needs
 * no cut to c->emit. A vertex on the cut line goes into both pieces.
 */
static void CutPolygon_r(cutter_t *c, float (*verts)[3], int numverts, int depth)
{
	if (numverts < 3)
		return; /* what is left of a degenerate face draws nothing */
	if (c->info)
	{
		/* a mesh past its limit is refused when merged; no need to cut on */
		if (c->meshverts > MAX_MESH_TOTAL || depth > MAX_SUBDIVIDE_DEPTH)
			return;
	}
	else if (numverts > MAX_WARP_VERTS)
	{
		Host_Error("Mod_SubdividePolygon: too many vertexes on face ( %i )\n", numverts);
		return;
	}
	else if (depth > MAX_SUBDIVIDE_DEPTH)
	{
		Host_Error("Mod_SubdividePolygon: face %i is cut into more than %i fans\n", FaceIndex(c->surf), MAX_WARP_FANS);
		return;
	}

	vec3_t mins, maxs;
	VectorSet(mins, 99999, 99999, 99999);
	VectorSet(maxs, -99999, -99999, -99999);
	for (int i = 0; i < numverts; i++)
	{
		for (int j = 0; j < 3; j++)
		{
			if (verts[i][j] < mins[j])
				mins[j] = verts[i][j];
			if (verts[i][j] > maxs[j])
				maxs[j] = verts[i][j];
		}
	}

	for (int axis = 0; axis < 3; axis++)
	{
		float m = (mins[axis] + maxs[axis]) * 0.5f;
		m = c->size * floorf(m / c->size + 0.5f);
		if (!(maxs[axis] - m >= SUBDIVIDE_MARGIN) || !(m - mins[axis] >= SUBDIVIDE_MARGIN))
			continue; /* also for a coordinate that is not a number */

		float(*front)[3] = (float(*)[3])Mem_Alloc(PoolOf(loadmodel), sizeof(float) * 3 * (size_t)c->maxverts * 2);
		float(*back)[3] = front + c->maxverts;
		int f = 0, b = 0;

		for (int i = 0; i < numverts; i++)
		{
			const float *v = verts[i];
			const float *next = verts[(i + 1) % numverts];
			float d = v[axis] - m;
			float dnext = next[axis] - m;

			/* the counts go on past the storage: a fan piece too large is
			   refused with its size before anything reads it */
			if (d >= 0 && f++ < c->maxverts)
				VectorCopy(v, front[f - 1]);
			if (d <= 0 && b++ < c->maxverts)
				VectorCopy(v, back[b - 1]);
			if (d == 0 || dnext == 0 || ((d > 0) == (dnext > 0)))
				continue;

			float frac = d / (d - dnext);
			vec3_t mid;
			for (int j = 0; j < 3; j++)
				mid[j] = v[j] + frac * (next[j] - v[j]);
			if (f++ < c->maxverts)
				VectorCopy(mid, front[f - 1]);
			if (b++ < c->maxverts)
				VectorCopy(mid, back[b - 1]);
		}
		if (c->info)
		{
			/* a mesh piece keeps what fitted */
			f = f < c->maxverts ? f : c->maxverts;
			b = b < c->maxverts ? b : c->maxverts;
		}

		CutPolygon_r(c, front, f, depth + 1);
		CutPolygon_r(c, back, b, depth + 1);
		Mem_Free(front);
		return;
	}

	c->pieces++;
	c->emit(c, verts, numverts);
}

/* --- warped-face fans ------------------------------------------------------------ */

static void EmitFan(cutter_t *c, float (*verts)[3], int numverts)
{
	msurface_t *warpface = c->surf;
	if (c->pieces > MAX_WARP_FANS)
	{
		Host_Error("Mod_SubdividePolygon: face %i is cut into more than %i fans\n", FaceIndex(warpface), MAX_WARP_FANS);
		return;
	}
	size_t size = sizeof(glpoly_t) + ((size_t)numverts + 2 - 4) * VERTEXSIZE * sizeof(float);
	glpoly_t *poly = (glpoly_t *)Mem_Alloc(PoolOf(loadmodel), size);
	poly->next = warpface->polys;
	poly->flags = warpface->flags;
	poly->numverts = numverts + 2;
	warpface->polys = poly;

	const mtexinfo_t *tex = warpface->texinfo;
	float total[VERTEXSIZE] = { 0 };
	for (int i = 0; i < numverts; i++)
	{
		float *out = poly->verts[i + 1];
		VectorCopy(verts[i], out);
		if (warpface->flags & SURF_DRAWTURB)
		{
			out[3] = DotProduct(verts[i], tex->vecs[0]);
			out[4] = DotProduct(verts[i], tex->vecs[1]);
			out[5] = out[6] = 0.0f;
		}
		else
			FaceCoords(warpface, verts[i], out + 3, out + 5);
		for (int j = 0; j < VERTEXSIZE; j++)
			total[j] += out[j];
	}
	for (int j = 0; j < VERTEXSIZE; j++)
		poly->verts[0][j] = total[j] / numverts;
	memcpy(poly->verts[numverts + 1], poly->verts[1], sizeof(poly->verts[0]));
}

void SubdividePolygon_r(msurface_t *warpface, int numverts, float *verts)
{
	cutter_t c;
	memset(&c, 0, sizeof(c));
	c.surf = warpface;
	c.size = SUBDIVIDE_SIZE;
	c.maxverts = MAX_WARP_VERTS;
	c.emit = EmitFan;
	CutPolygon_r(&c, (float(*)[3])verts, numverts, 0);
}

void GL_SubdivideSurface(msurface_t *fa)
{
	float verts[MAX_WARP_VERTS][3];

	if (fa->numedges > MAX_WARP_VERTS)
	{
		Host_Error("Mod_SubdividePolygon: too many vertexes on face ( %i )\n", fa->numedges);
		return;
	}
	if (!fa->texinfo)
		return;
	int numverts = GatherFaceVerts(fa, verts, MAX_WARP_VERTS);
	SubdividePolygon_r(fa, numverts, verts[0]);
}

/* --- meshes --------------------------------------------------------------------------- */

/* one vertex of a mesh: position, the face's frame and its coordinates; a
   cut piece of a tiled face (size > 0) repeats its texture every size units */
static void MeshVertex(const msurface_t *surf, const float *v, float size, glvert_t *out)
{
	const mtexinfo_t *tex = surf->texinfo;

	VectorCopy(v, out->vertex);
	VectorCopy(surf->plane->normal, out->normal);
	if (surf->flags & SURF_PLANEBACK)
		VectorNegate(out->normal, out->normal);
	VectorNormalize(out->normal);
	VectorCopy(tex->vecs[0], out->tangent);
	VectorNormalize(out->tangent);
	VectorNegate(tex->vecs[1], out->binormal);
	VectorNormalize(out->binormal);

	if (size > 0.0f && (surf->flags & SURF_DRAWTILED))
	{
		out->stcoord[0] = DotProduct(v, tex->vecs[0]) / size;
		out->stcoord[1] = DotProduct(v, tex->vecs[1]) / size;
		out->lmcoord[0] = out->lmcoord[1] = 0.0f;
	}
	else
		FaceCoords(surf, v, out->stcoord, out->lmcoord);
	memset(out->color, 255, sizeof(out->color));
}

static msurfmesh_t *AllocMesh(int numverts, int numelems)
{
	size_t size = sizeof(msurfmesh_t) + (size_t)numverts * sizeof(glvert_t) + (size_t)numelems * sizeof(word);
	msurfmesh_t *mesh = (msurfmesh_t *)Mem_Alloc(PoolOf(loadmodel), size);
	mesh->numVerts = (word)numverts;
	mesh->numElems = (word)numelems;
	mesh->verts = (glvert_t *)(mesh + 1);
	mesh->elems = (word *)(mesh->verts + numverts);
	return mesh;
}

static void EmitMeshPiece(cutter_t *c, float (*verts)[3], int numverts)
{
	/* pieces past the merged mesh's limit are not kept: the merge refuses the face anyway */
	if (c->meshverts > MAX_MESH_TOTAL)
		return;
	c->meshverts += numverts + 2;

	msurfmesh_t *mesh = AllocMesh(numverts + 2, numverts * 3);
	glvert_t *center = &mesh->verts[0];
	for (int i = 0; i < numverts; i++)
	{
		glvert_t *out = &mesh->verts[i + 1];
		MeshVertex(c->surf, verts[i], c->size, out);
		for (int j = 0; j < 3; j++)
		{
			center->vertex[j] += out->vertex[j];
			center->normal[j] += out->normal[j];
			center->tangent[j] += out->tangent[j];
			center->binormal[j] += out->binormal[j];
		}
		for (int j = 0; j < 2; j++)
		{
			center->stcoord[j] += out->stcoord[j];
			center->lmcoord[j] += out->lmcoord[j];
		}
	}
	VectorScale(center->vertex, 1.0f / numverts, center->vertex);
	for (int j = 0; j < 2; j++)
	{
		center->stcoord[j] /= numverts;
		center->lmcoord[j] /= numverts;
	}
	VectorNormalize(center->normal);
	VectorNormalize(center->tangent);
	VectorNormalize(center->binormal);
	memset(center->color, 255, sizeof(center->color));
	mesh->verts[numverts + 1] = mesh->verts[1];

	for (int i = 0; i < numverts; i++)
	{
		mesh->elems[i * 3 + 0] = 0;
		mesh->elems[i * 3 + 1] = (word)(i + 1);
		mesh->elems[i * 3 + 2] = (word)(i + 2);
	}
	mesh->surf = c->surf;
	mesh->next = c->info->mesh;
	c->info->mesh = mesh;
}

void Mod_SubdividePolygon(mextrasurf_t *info, msurface_t *surf, int numVerts, float *verts, float tessSize)
{
	cutter_t c;
	memset(&c, 0, sizeof(c));
	c.surf = surf;
	c.info = info;
	c.size = tessSize;
	c.maxverts = MAX_MESH_VERTS;
	c.emit = EmitMeshPiece;
	CutPolygon_r(&c, (float(*)[3])verts, numVerts, 0);
}

void Mod_ConvertSurface(mextrasurf_t *info, msurface_t *surf)
{
	int64_t numverts = 0, numelems = 0;
	for (msurfmesh_t *m = info->mesh; m; m = m->next)
	{
		numverts += m->numVerts;
		numelems += (m->numVerts - 2) * 3;
	}
	if (!info->mesh)
		return;
	if (numverts > MAX_MESH_TOTAL)
	{
		Host_Error("Mod_ConvertSurface: vertex count %i exceeds 65535\n", (int)numverts);
		return;
	}
	if (numelems > MAX_MESH_TOTAL)
	{
		Host_Error("Mod_ConvertSurface: index count %i exceeds 65535\n", (int)numelems);
		return;
	}

	msurfmesh_t *merged = AllocMesh((int)numverts, (int)numelems);
	int base = 0, elem = 0;
	msurfmesh_t *next;
	for (msurfmesh_t *m = info->mesh; m; m = next)
	{
		next = m->next;
		memcpy(merged->verts + base, m->verts, m->numVerts * sizeof(glvert_t));
		for (int i = 0; i < m->numVerts - 2; i++)
		{
			merged->elems[elem++] = (word)base;
			merged->elems[elem++] = (word)(base + 1 + i);
			merged->elems[elem++] = (word)(base + 2 + i);
		}
		base += m->numVerts;
		Mem_Free(m);
	}
	merged->surf = surf;
	info->mesh = merged;
}

/* gathers the face's corners into verts (MAX_MESH_VERTS of room) and says when some are left out */
static int GatherMeshVerts(msurface_t *surf, float (*verts)[3])
{
	if (surf->numedges > MAX_MESH_VERTS)
		MsgDev(D_ERROR, "BuildSurfMesh: poly %i exceeded %i vertexes!\n", FaceIndex(surf), MAX_MESH_VERTS);
	return GatherFaceVerts(surf, verts, MAX_MESH_VERTS);
}

static void ReportNoMesh(const msurface_t *surf, const mextrasurf_t *info)
{
	if (info->mesh)
		return;
	const texture_t *tx = surf->texinfo ? surf->texinfo->texture : NULL;
	MsgDev(D_ERROR, "BuildSurfMesh: surface %i (%s) failed to build surfmesh\n", FaceIndex(surf),
		tx ? tx->name : "notexture");
}

void Mod_BuildSurfacePolygons(msurface_t *surf, mextrasurf_t *info)
{
	if (info->mesh)
		return;

	float(*verts)[3] = (float(*)[3])Mem_Alloc(PoolOf(loadmodel), sizeof(float) * 3 * MAX_MESH_VERTS);
	int numverts = GatherMeshVerts(surf, verts);

	qboolean warped = (surf->flags & SURF_DRAWTURB) && !(surf->flags & SURF_REFLECT);
	if (warped || ((surf->flags & SURF_DRAWSKY) && world.sky_sphere))
	{
		Mod_SubdividePolygon(info, surf, numverts, verts[0], SUBDIVIDE_SIZE);
		Mod_ConvertSurface(info, surf);
		ReportNoMesh(surf, info);
		Mem_Free(verts);
		return;
	}

	if (numverts >= 3)
	{
		msurfmesh_t *mesh = AllocMesh(numverts, (numverts - 2) * 3);
		for (int i = 0; i < numverts; i++)
			MeshVertex(surf, verts[i], 0.0f, &mesh->verts[i]);
		for (int i = 0; i < numverts - 2; i++)
		{
			mesh->elems[i * 3 + 0] = 0;
			mesh->elems[i * 3 + 1] = (word)(i + 1);
			mesh->elems[i * 3 + 2] = (word)(i + 2);
		}
		mesh->surf = surf;
		info->mesh = mesh;
	}
	Mem_Free(verts);
}

void Mod_TesselatePolygon(msurface_t *surf, model_t *mod, float tessSize)
{
	if (!surf || !mod || !mod->surfaces || !mod->cache.data || surf < mod->surfaces ||
		surf >= mod->surfaces + mod->numsurfaces)
		return;

	if (!(tessSize >= 8.0f))
		tessSize = 8.0f; /* also for a size that is not a number */
	else if (tessSize > 256.0f)
		tessSize = 256.0f;

	model_t *saved = loadmodel;
	loadmodel = mod;
	mextrasurf_t *info = (mextrasurf_t *)mod->cache.data + (surf - mod->surfaces);
	if (info->mesh)
	{
		Mem_Free(info->mesh);
		info->mesh = NULL;
	}

	float(*verts)[3] = (float(*)[3])Mem_Alloc(PoolOf(mod), sizeof(float) * 3 * MAX_MESH_VERTS);
	int numverts = GatherMeshVerts(surf, verts);
	Mod_SubdividePolygon(info, surf, numverts, verts[0], tessSize);
	Mod_ConvertSurface(info, surf);
	ReportNoMesh(surf, info);
	Mem_Free(verts);
	loadmodel = saved;
}
