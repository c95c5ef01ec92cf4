/*
 * test_mod_poly.cpp - polygons of brush faces: warped faces cut into 64-unit
 * fans, the refusals of faces with too many corners or too many pieces, and
 * the meshes of faces (fans, cut and merged pieces, another cut size), over
 * faces built by hand in a model of their own and over a generated map.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host_error_support.h"
#include "com_state.h"
#include "filesystem.h"
#include "filesystem_support.h"
#include "host_error.h"
#include "host_support.h"
#include "model.h"
#include "orvo_limits.h"
#include "print_capture.h"
#include "system.h"
#include "vis_local.h"
#include "zone.h"

namespace {

/* one face in a model of its own, its corners given in order */
struct FaceModel
{
	// Build links these members to each other by address, so a FaceModel must stay where it is
	// after Build: a copy would still point at the first one's plane, vertexes and info.
	model_t model;
	std::vector<mvertex_t> vertexes;
	std::vector<medge_t> edges;
	std::vector<int> surfedges;
	mplane_t plane;
	texture_t texture;
	mtexinfo_t texinfo;
	msurface_t surf;
	mextrasurf_t info;

	/* backwards: each corner is the second vertex of a negated edge */
	void Build(const std::vector<std::vector<float>> &corners, int flags, bool backwards = false)
	{
		// This also clears mempool, so the pool of an earlier Build has to be freed before Build
		// is called again, or its pointer is lost.
		memset(&model, 0, sizeof(model));
		memset(&plane, 0, sizeof(plane));
		memset(&texture, 0, sizeof(texture));
		memset(&texinfo, 0, sizeof(texinfo));
		memset(&surf, 0, sizeof(surf));
		memset(&info, 0, sizeof(info));
		int n = (int)corners.size();
		vertexes.assign(n, mvertex_t());
		// One edge more than corners: edge 0 stays unused, since a surfedge gives its direction by
		// its sign and 0 has none.
		edges.assign(n + 1, medge_t());
		surfedges.assign(n, 0);
		for (int i = 0; i < n; i++)
			for (int j = 0; j < 3; j++)
				vertexes[i].position[j] = corners[i][j];
		for (int k = 1; k <= n; k++)
		{
			// A negative surfedge walks its edge from v[1] to v[0], so both layouts give the same
			// corner order. For k = 1 the walk starts at vertex 0 either way.
			edges[k].v[backwards ? 1 : 0] = (unsigned short)(k - 1);
			// The modulo closes the outline: with four corners, edge 4 runs from vertex 3 back to
			// vertex 0.
			edges[k].v[backwards ? 0 : 1] = (unsigned short)(k % n);
			surfedges[k - 1] = backwards ? -k : k;
		}
		plane.normal[2] = 1.0f;
		plane.type = 2;
		strcpy(texture.name, "!water");
		texture.width = texture.height = 64;
		texinfo.vecs[0][0] = 1.0f;
		texinfo.vecs[1][1] = 1.0f;
		texinfo.vecs[0][3] = 8.0f; /* an offset: warped fans leave it out */
		texinfo.texture = &texture;
		surf.plane = &plane;
		surf.texinfo = &texinfo;
		surf.flags = flags;
		surf.firstedge = 0;
		surf.numedges = n;

		// The pointers are taken only after the vectors have their final size, because a later
		// assign could move their storage.
		model.vertexes = vertexes.data();
		model.numvertexes = n;
		model.edges = edges.data();
		model.numedges = n + 1;
		model.surfedges = surfedges.data();
		model.numsurfedges = n;
		model.surfaces = &surf;
		model.numsurfaces = 1;
		// The extra surface data hangs off cache.data as an array parallel to surfaces; with one
		// face a single record is enough.
		model.cache.data = &info;
		model.mempool = Mem_AllocPool("^2test face^7");
		// GL_SubdivideSurface is handed only the face, so the model has to be set as the one being
		// loaded before it is called.
		loadmodel = &model;
		memset(&world, 0, sizeof(world));
		world.lm_sample_size = 16;
		world.block_size = 128;
	}
};

std::vector<std::vector<float>> Rect(float x0, float y0, float x1, float y1)
{
	return { { x0, y0, 0 }, { x1, y0, 0 }, { x1, y1, 0 }, { x0, y1, 0 } };
}

/* the box of a fan's outer corners, as "x0 y0 x1 y1" */
std::string Box(const float (*verts)[VERTEXSIZE], int first, int count)
{
	// The start values lie far outside the test coordinates, so the first corner replaces them on
	// both axes.
	float lo[2] = { 1e9f, 1e9f }, hi[2] = { -1e9f, -1e9f };
	for (int i = first; i < first + count; i++)
		for (int j = 0; j < 2; j++)
		{
			lo[j] = std::min(lo[j], verts[i][j]);
			hi[j] = std::max(hi[j], verts[i][j]);
		}
	char text[64];
	// %g prints whole coordinates without decimals, which lets the expected boxes be written as
	// plain text such as "0 0 64 64".
	snprintf(text, sizeof(text), "%g %g %g %g", lo[0], lo[1], hi[0], hi[1]);
	return text;
}

// The lambdas given to RaisesHostError capture nothing, so they reach the fixture's face through
// this pointer, set in SetUp.
FaceModel *g_face;

class ModPoly : public ::testing::Test
{
  protected:
	FaceModel face;

	void SetUp() override
	{
		Sys_SetStartupDeveloper(D_ERROR);
		g_face = &face;
	}
	void TearDown() override
	{
		// Tests that free the pool inside their loops rely on Mem_FreePool clearing the pointer
		// passed by address; otherwise this would free it a second time.
		if (face.model.mempool)
			Mem_FreePool(&face.model.mempool);
		loadmodel = NULL;
		com.framecount = 0;
	}

	/* fans of the face, each checked for its centre and closing corner; returns their boxes, sorted */
	std::vector<std::string> Fans(const char *what)
	{
		std::vector<std::string> boxes;
		for (glpoly_t *p = face.surf.polys; p; p = p->next)
		{
			// A fan holds its centre at 0, the n outer corners at 1 to n and a copy of corner 1 at
			// n + 1, hence numverts is n + 2.
			int n = p->numverts - 2;
			EXPECT_EQ(p->flags, face.surf.flags) << what;
			EXPECT_EQ(memcmp(p->verts[n + 1], p->verts[1], sizeof(p->verts[0])), 0) << what << ": closing corner";
			for (int j = 0; j < VERTEXSIZE; j++)
			{
				// The average leaves out the closing copy, which would count the first corner
				// twice. It is taken over every attribute, so texture coordinates are averaged
				// like positions.
				float sum = 0;
				for (int i = 1; i <= n; i++)
					sum += p->verts[i][j];
				EXPECT_FLOAT_EQ(p->verts[0][j], sum / n) << what << ": centre, attribute " << j;
			}
			for (int i = 1; i <= n; i++)
			{
				/* warped: s and t are the axes' dot products, no offset; no lightmap */
				EXPECT_FLOAT_EQ(p->verts[i][3], p->verts[i][0]) << what;
				// With vecs[1] set to the y axis, t equals y. The s check works the same way with
				// x, and would be 8 too large if the offset of vecs[0] were added.
				EXPECT_FLOAT_EQ(p->verts[i][4], p->verts[i][1]) << what;
				EXPECT_EQ(p->verts[i][5], 0.0f) << what;
				EXPECT_EQ(p->verts[i][6], 0.0f) << what;
			}
			// A four-sided piece ends in "/6" and a triangle in "/5", so the text pins the corner
			// count as well as the extent.
			boxes.push_back(Box(p->verts, 1, n) + " /" + std::to_string(p->numverts));
		}
		// Sorting makes the comparison independent of the order in which the cuts link their fans.
		std::sort(boxes.begin(), boxes.end());
		return boxes;
	}
};

/* --- warped-face fans --------------------------------------------------------------------- */

TEST_F(ModPoly, WarpedFacesAreCutInto64UnitFans)
{
	struct Case
	{
		const char *what;
		std::vector<std::vector<float>> corners;
		bool backwards;
		std::vector<std::string> fans; /* "x0 y0 x1 y1 /vertex count" */
	};
	// The triangle shows a cut through a sloped side: the long edge from (128, 0) to (0, 32) meets
	// x = 64 at y = 16. This leaves a four-cornered piece on the left and a triangle 16 high on
	// the right.
	const Case cases[] = {
		{ "a 128 square: at x = 64, then each half at y = 64", Rect(0, 0, 128, 128), false,
			{ "0 0 64 64 /6", "0 64 64 128 /6", "64 0 128 64 /6", "64 64 128 128 /6" } },
		{ "the same walked through negated edges", Rect(0, 0, 128, 128), true,
			{ "0 0 64 64 /6", "0 64 64 128 /6", "64 0 128 64 /6", "64 64 128 128 /6" } },
		{ "x 60..130 snaps to 64, too near 60: y is cut instead", Rect(60, 0, 130, 128), false,
			{ "60 0 130 64 /6", "60 64 130 128 /6" } },
		{ "under 8 past the line on both axes: one fan", Rect(0, 0, 70, 70), false, { "0 0 70 70 /6" } },
		{ "a triangle across x = 64", { { 0, 0, 0 }, { 128, 0, 0 }, { 0, 32, 0 } }, false,
			{ "0 0 64 32 /6", "64 0 128 16 /5" } },
	};
	for (const Case &c : cases)
	{
		face.Build(c.corners, SURF_DRAWTURB | SURF_WATERCSG, c.backwards);
		GL_SubdivideSurface(&face.surf);
		EXPECT_EQ(Fans(c.what), c.fans) << c.what;
		Mem_FreePool(&face.model.mempool);
	}
}

TEST_F(ModPoly, FacesWithTooManyCornersOrPiecesAreRefused)
{
	/* 60 corners zigzagging across x = 64: the front piece gets 30 of them
	   and 60 crossings */
	std::vector<std::vector<float>> zigzag;
	// All 60 sides cross x = 64, the closing one too, as it joins a corner at 108 to one at 20.
	// The face itself passes the corner limit, so the refusal names the 90 corners of the cut
	// piece and not 60.
	for (int i = 0; i < 60; i++)
		zigzag.push_back({ i % 2 ? 108.0f : 20.0f, (float)i * 4, 0 });
	std::vector<std::vector<float>> many;
	// The last corner is at 60 * 0.103 = 6.18 radians, just short of a full turn, so the 61
	// corners stay distinct. That is one more than the zigzag has.
	for (int i = 0; i < 61; i++)
		many.push_back({ 30 * cosf(i * 0.103f), 30 * sinf(i * 0.103f), 0 });

	struct Case
	{
		const char *what;
		std::vector<std::vector<float>> corners;
		const char *message;
	};
	const Case cases[] = {
		{ "61 corners", many, "Mod_SubdividePolygon: too many vertexes on face ( 61 )\n" },
		{ "a cut piece of 90 corners", zigzag, "Mod_SubdividePolygon: too many vertexes on face ( 90 )\n" },
		{ "an 8192 square: 16384 fans", Rect(0, 0, 8192, 8192),
			"Mod_SubdividePolygon: face 0 is cut into more than 4096 fans\n" },
	};
	for (const Case &c : cases)
	{
		face.Build(c.corners, SURF_DRAWTURB);
		// A fresh capture for each case keeps the message of an earlier refusal from satisfying
		// this one.
		PrintCapture capture;
		EXPECT_TRUE(RaisesHostError([] { GL_SubdivideSurface(&g_face->surf); })) << c.what;
		EXPECT_NE(capture.plain().find(c.message), std::string::npos) << c.what << ": " << capture.plain();
		// The host error leaves the pool in place, so it is freed here before the next Build
		// clears its pointer.
		Mem_FreePool(&face.model.mempool);
	}

	/* a 4096 square is just within the limit */
	face.Build(Rect(0, 0, 4096, 4096), SURF_DRAWTURB);
	GL_SubdivideSurface(&face.surf);
	int fans = 0;
	for (glpoly_t *p = face.surf.polys; p; p = p->next)
		fans++;
	// 4096 / 64 gives 64 pieces along each axis, and 64 * 64 = 4096 fans: the limit itself is
	// accepted.
	EXPECT_EQ(fans, MAX_WARP_FANS);
}

/* --- meshes -------------------------------------------------------------------------------- */

TEST_F(ModPoly, AFaceWithoutLightmapBecomesOneFanMesh)
{
	face.Build(Rect(0, 0, 128, 64), SURF_DRAWTILED | SURF_PLANEBACK);
	// Build resets texinfo, so the stretched axis has to be set after it. A doubled s axis tells a
	// normalized tangent, still 1, from a copied one, which would be 2.
	face.texinfo.vecs[0][0] = 2.0f; /* the tangent is made unit length */
	Mod_BuildSurfacePolygons(&face.surf, &face.info);

	msurfmesh_t *mesh = face.info.mesh;
	ASSERT_NE(mesh, nullptr);
	EXPECT_EQ(mesh->next, nullptr);
	EXPECT_EQ(mesh->surf, &face.surf);
	// The counts are asserted, not just expected, because the checks below index the vertex and
	// element arrays by them.
	ASSERT_EQ(mesh->numVerts, 4);
	ASSERT_EQ(mesh->numElems, 6);
	// An uncut face has no centre vertex: both triangles start at corner 0, giving (4 - 2) * 3 = 6
	// elements.
	EXPECT_EQ(std::vector<unsigned short>(mesh->elems, mesh->elems + 6),
		(std::vector<unsigned short>{ 0, 1, 2, 0, 2, 3 }));
	for (int i = 0; i < 4; i++)
	{
		const glvert_t &v = mesh->verts[i];
		EXPECT_EQ(v.normal[2], -1.0f) << "a back-side face's normal is turned";
		EXPECT_FLOAT_EQ(v.tangent[0], 1.0f);
		EXPECT_FLOAT_EQ(v.binormal[1], -1.0f);
		// Unlike a warped fan, the mesh includes the offset and divides by the texture size: x =
		// 128 gives (256 + 8) / 64 = 4.125.
		EXPECT_FLOAT_EQ(v.stcoord[0], (2.0f * v.vertex[0] + 8.0f) / 64.0f);
		EXPECT_FLOAT_EQ(v.stcoord[1], v.vertex[1] / 64.0f);
		// The AND of the four bytes is 255 only if each of them is 255.
		EXPECT_EQ(v.color[0] & v.color[1] & v.color[2] & v.color[3], 255);
	}

	/* a mesh already there is kept */
	Mod_BuildSurfacePolygons(&face.surf, &face.info);
	// Comparing the pointer shows that the second call built nothing new; equal contents alone
	// would not.
	EXPECT_EQ(face.info.mesh, mesh);
}

TEST_F(ModPoly, WarpedFacesAreCutIntoOneMergedMesh)
{
	struct Case
	{
		const char *what;
		float tess; /* 0: Mod_BuildSurfacePolygons at 64 */
		int pieces;
	};
	// The counts follow from the 128 square: 128 / 32 = 4 per axis makes 16 pieces, the lower
	// bound of 8 gives 16 per axis and 256 pieces, and a size of 256 leaves the face whole.
	const Case cases[] = {
		{ "built at 64", 0, 4 },
		{ "tesselated at 32", 32, 16 },
		{ "tesselated at 4: held to 8", 4, 256 },
		{ "tesselated at 1000: held to 256", 1000, 1 },
	};
	for (const Case &c : cases)
	{
		face.Build(Rect(0, 0, 128, 128), SURF_DRAWTURB);
		if (c.tess == 0)
			Mod_BuildSurfacePolygons(&face.surf, &face.info);
		else
			Mod_TesselatePolygon(&face.surf, &face.model, c.tess);

		msurfmesh_t *mesh = face.info.mesh;
		ASSERT_NE(mesh, nullptr) << c.what;
		EXPECT_EQ(mesh->next, nullptr) << c.what;
		EXPECT_EQ(mesh->surf, &face.surf) << c.what;
		// Each piece brings a centre, four corners and a closing copy, so 6 vertexes, and four
		// triangles, so 12 elements. At 256 pieces that is 1536 vertexes in a single mesh.
		ASSERT_EQ(mesh->numVerts, c.pieces * 6) << c.what;
		ASSERT_EQ(mesh->numElems, c.pieces * 12) << c.what;
		for (int p = 0; p < c.pieces; p++)
		{
			const glvert_t *v = mesh->verts + p * 6;
			EXPECT_EQ(memcmp(&v[5], &v[1], sizeof(glvert_t)), 0) << c.what << ": piece " << p;
			EXPECT_FLOAT_EQ(v[0].vertex[0], (v[1].vertex[0] + v[2].vertex[0] + v[3].vertex[0] + v[4].vertex[0]) / 4)
				<< c.what << ": piece " << p;
			for (int i = 0; i < 4; i++)
			{
				// Elements index the merged vertex array, so each piece's triangles are shifted by
				// its first vertex: piece 1 starts with 6, 7, 8. The fourth triangle ends at the
				// closing copy, p * 6 + 5.
				const unsigned short *e = mesh->elems + p * 12 + i * 3;
				EXPECT_EQ(e[0], p * 6) << c.what;
				EXPECT_EQ(e[1], p * 6 + 1 + i) << c.what;
				EXPECT_EQ(e[2], p * 6 + 2 + i) << c.what;
			}
		}
		Mem_FreePool(&face.model.mempool);
	}
}

TEST_F(ModPoly, MeshLimits)
{
	/* over 512 corners: the first 512 make the mesh */
	std::vector<std::vector<float>> round;
	// The last corner is at 599 * 0.0104 = 6.23 radians, still within one turn, so no corner
	// repeats.
	for (int i = 0; i < 600; i++)
		round.push_back({ 100 * cosf(i * 0.0104f), 100 * sinf(i * 0.0104f), 0 });
	face.Build(round, SURF_DRAWTILED);
	{
		// The inner block ends this capture before the second one starts.
		PrintCapture capture;
		Mod_BuildSurfacePolygons(&face.surf, &face.info);
		EXPECT_NE(capture.plain().find("BuildSurfMesh: poly 0 exceeded 512 vertexes!\n"), std::string::npos)
			<< capture.plain();
		ASSERT_NE(face.info.mesh, nullptr);
		// Too many corners are only reported here: the mesh is still built from the corners that
		// fit, whereas the warped case below raises a host error.
		EXPECT_EQ(face.info.mesh->numVerts, 512);
	}
	Mem_FreePool(&face.model.mempool);

	/* 2048 square at 8: 65536 pieces, far beyond one mesh */
	face.Build(Rect(0, 0, 2048, 2048), SURF_DRAWTURB);
	PrintCapture capture;
	EXPECT_TRUE(RaisesHostError([] { Mod_TesselatePolygon(&g_face->surf, &g_face->model, 8); }));
	// Elements are unsigned shorts, which bounds the vertex count at 65535. With 6 vertexes a
	// piece, 10922 pieces give 65532 and still fit; the next one makes 65538, so the error comes
	// long before all 65536 pieces are merged.
	EXPECT_NE(capture.plain().find("Mod_ConvertSurface: vertex count 65538 exceeds 65535\n"), std::string::npos)
		<< capture.plain();
}


/* --- a generated map ---------------------------------------------------------------------- */

class ModPolyMap : public ::testing::Test
{
  protected:
	FsScratchDir dir;
	std::unique_ptr<FsStarted> fs;

	void SetUp() override
	{
		HostTest_StartConsole("3");
		fs.reset(new FsStarted());
		Mod_Init();
		// The generator writes into maps, so the directory has to exist before the test runs it.
		mkdir((dir / "maps").c_str(), 0777);
		FS_AddGameDirectory((dir.path + "/").c_str(), 0);
	}
	void TearDown() override
	{
		// The models are shut down while the filesystem is still up, the reverse of the order in
		// SetUp.
		Mod_Shutdown();
		fs.reset();
		com.features = 0;
		memset(&world, 0, sizeof(world));
	}
};

/* two 128-unit cells walled in "!water": ten 128 squares, each cut into four fans */
TEST_F(ModPolyMap, EveryWarpedFaceOfAMapIsCutIntoFans)
{
	const char *src = getenv("ORVO_SOURCE_DIR");
	std::string cmd = "python3 '" + std::string(src ? src : ".") + "/tests/tools/bspgen.py' spec '" +
		(dir / "maps/water.bsp") + "' '{\"cells\": [[0,0,0],[1,0,0]], \"textures\": [\"!water\"]}'";
	ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

	for (int meshes = 0; meshes < 2; meshes++)
	{
		// The feature is set before the load because the meshes are built during it; both rounds
		// must still give the same fans.
		com.features = meshes ? FEATURE_SURFMESHES : 0;
		Mod_LoadWorld("maps/water.bsp", NULL, false);
		ASSERT_NE(worldmodel, nullptr);
		// Two cells have 12 sides, and the two where they touch are open, which leaves 10 faces.
		ASSERT_EQ(worldmodel->numsurfaces, 10);
		// The extra data runs parallel to surfaces, so the same index serves both arrays.
		const mextrasurf_t *info = (const mextrasurf_t *)worldmodel->cache.data;
		for (int i = 0; i < worldmodel->numsurfaces; i++)
		{
			const msurface_t *surf = &worldmodel->surfaces[i];
			ASSERT_TRUE(surf->flags & SURF_DRAWTURB) << "face " << i;
			int fans = 0;
			for (const glpoly_t *p = surf->polys; p; p = p->next, fans++)
				EXPECT_EQ(p->numverts, 6) << "face " << i;
			EXPECT_EQ(fans, 4) << "face " << i;
			if (meshes)
			{
				ASSERT_NE(info[i].mesh, nullptr) << "face " << i;
				// The four fans of 6 vertexes are merged into one mesh of 24.
				EXPECT_EQ(info[i].mesh->numVerts, 24) << "face " << i;
			}
			else
				EXPECT_EQ(info[i].mesh, nullptr) << "face " << i;
		}
		Mod_ClearAll(false); /* the second round loads the map afresh */
	}
}

} // namespace
