// The BSP map loader on maps written by tests/tools/bspgen.py: record sizes and
// refusals, broken maps, the swapped layout, lighting, texture chains,
// submodels and hulls, the entity keys and "mapstats".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_support.h"
#include "mod_local.h"
#include "com_state.h"
#include "cmd.h"
#include "zone.h"

using BspLoad = ModelTest;

namespace {

// Two open cells side by side along x, for tests where the contents of the map hardly matter.
const char *kCell = "{\"cells\": [[0, 0, 0], [1, 0, 0]]}";

// Returns the first texture whose name matches exactly, case included, or null, so it also serves
// as an existence check. Empty slots in the array are skipped.
texture_t *TextureNamed(const model_t *mod, const char *name)
{
	for (int i = 0; i < mod->numtextures; i++)
		if (mod->textures[i] && !strcmp(mod->textures[i]->name, name))
			return mod->textures[i];
	return nullptr;
}

} // namespace

// ------------------------------------------------------------ what loads ---

TEST_F(BspLoad, RecordCountsFollowTheLumpSizes)
{
	// WorldLoadRaises is true when the load ended in a host error. The streamed Printed() runs
	// just on failure, so on success the output stays there for a later check.
	ASSERT_FALSE(WorldLoadRaises(MapNamed("box", "box"))) << Printed();
	// The world takes slot 0 of the model table.
	ASSERT_EQ(worldmodel, &cm_models[0]);
	EXPECT_EQ(worldmodel->type, mod_brush);
	EXPECT_STREQ(worldmodel->name, "maps/box.bsp");
	EXPECT_NE(worldmodel->mempool, nullptr);
	EXPECT_EQ(worldmodel->numframes, 2);

	/* the box room is 4 x 4 x 2 open cells: 32 visible leaves besides leaf 0 */
	EXPECT_EQ(worldmodel->numleafs, 32);
	EXPECT_EQ(worldmodel->leafs[0].contents, CONTENTS_SOLID);
	// The world itself and the door.
	EXPECT_EQ(worldmodel->numsubmodels, 2);
	EXPECT_GT(worldmodel->numplanes, 0);
	EXPECT_GT(worldmodel->numsurfaces, 0);
	EXPECT_GT(worldmodel->numclipnodes, 0);

	/* every array reference lands inside its array */
	for (int i = 0; i < worldmodel->numnodes; i++)
	{
		// Nodes carry contents 0 and leaves a negative value; code walking the tree tells the two
		// apart by this field alone.
		const mnode_t *n = &worldmodel->nodes[i];
		EXPECT_EQ(n->contents, 0);
		EXPECT_TRUE(n->plane >= worldmodel->planes && n->plane < worldmodel->planes + worldmodel->numplanes);
		if (i && i < worldmodel->numnodes - 6) /* the door's own 6 nodes hang below no world node */
		{
			EXPECT_NE(n->parent, nullptr) << "node " << i;
		}
	}
	// The root has no parent, which is what ends a walk up the tree.
	EXPECT_EQ(worldmodel->nodes[0].parent, nullptr);
	for (int i = 0; i < worldmodel->numsurfaces; i++)
	{
		const msurface_t *s = &worldmodel->surfaces[i];
		ASSERT_NE(s->texinfo, nullptr) << "face " << i;
		EXPECT_EQ(s->numedges, 4) << "face " << i;
		EXPECT_NE(s->samples, nullptr) << "face " << i;
	}

	/* world bounds: the vertexes widened by 1, the size unwidened */
	EXPECT_FLOAT_EQ(world.size[0], 512.0f);
	EXPECT_FLOAT_EQ(world.size[2], 256.0f);
	EXPECT_FLOAT_EQ(world.maxs[0] - world.mins[0], 514.0f);
	EXPECT_EQ(world.lm_sample_size, 16);
	EXPECT_EQ(world.version, 30);
	// This comes from the worldspawn key, while version above is the number of the file format.
	EXPECT_EQ(world.mapversion, 220);
	EXPECT_STREQ(world.message, "Box");
	// The flag must be down again once the load is over.
	EXPECT_FALSE(world.loading);
}

TEST_F(BspLoad, HullsTakeTheGameDescriptionsBoxes)
{
	ASSERT_FALSE(WorldLoadRaises(MapFromSpec("m", kCell))) << Printed();
	// Full widths per hull, with hull 0 a point. The clip corners tested below are half of these
	// on either side: 72 high gives -36, and 36 high gives 18.
	const float sizes[4][3] = { { 0, 0, 0 }, { 32, 32, 72 }, { 64, 64, 64 }, { 32, 32, 36 } };
	for (int h = 0; h < 4; h++)
		for (int j = 0; j < 3; j++)
			EXPECT_FLOAT_EQ(world.hull_sizes[h][j], sizes[h][j]) << "hull " << h << " axis " << j;

	// The last index is inclusive. Hull 0 is bounded by the node count and hull 1 by the clipnode
	// count, since they walk different arrays.
	EXPECT_EQ(worldmodel->hulls[0].lastclipnode, worldmodel->numnodes - 1);
	EXPECT_EQ(worldmodel->hulls[1].lastclipnode, worldmodel->numclipnodes - 1);
	EXPECT_EQ(worldmodel->hulls[1].clipnodes, worldmodel->clipnodes);
	EXPECT_FLOAT_EQ(worldmodel->hulls[1].clip_mins[2], -36.0f);
	EXPECT_FLOAT_EQ(worldmodel->hulls[3].clip_maxs[2], 18.0f);
	EXPECT_FLOAT_EQ(worldmodel->hulls[0].clip_maxs[2], 0.0f);

	/* hull 0 is the node tree: a leaf child stands as its contents */
	const dclipnode_t *h0 = worldmodel->hulls[0].clipnodes;
	for (int i = 0; i < worldmodel->numnodes; i++)
		for (int k = 0; k < 2; k++)
		{
			// Children are pointers here but numbers in the hull: a pointer to nodes[5] must stand
			// as 5, and a solid leaf as CONTENTS_SOLID.
			const mnode_t *child = worldmodel->nodes[i].children[k];
			if (child->contents < 0)
				EXPECT_EQ(h0[i].children[k], child->contents);
			else
				EXPECT_EQ(h0[i].children[k], child - worldmodel->nodes);
		}
}

TEST_F(BspLoad, SwappedLayoutReadsPlanesFromLumpZero)
{
	ASSERT_FALSE(WorldLoadRaises(MapNamed("plain", "box"))) << Printed();
	int planes = worldmodel->numplanes;
	// Copied as a value, like the count and distance around it, because the second load replaces
	// the world that owns the text.
	std::string ents = worldmodel->entities;
	float dist = worldmodel->planes[planes - 1].dist;

	ASSERT_FALSE(WorldLoadRaises(MapNamed("swapped", "box", "--swapped"))) << Printed();
	EXPECT_EQ(worldmodel->numplanes, planes);
	EXPECT_EQ(std::string(worldmodel->entities), ents);
	// The last plane is compared as well as the count, so a lump read from the wrong place or with
	// shifted records is noticed.
	EXPECT_FLOAT_EQ(worldmodel->planes[planes - 1].dist, dist);
	EXPECT_STREQ(world.message, "Box");
}

// -------------------------------------------------------------- refusals ---

TEST_F(BspLoad, BrokenMapsAreRefusedAndTheNextMapLoads)
{
	// Most rows damage one thing in the same box map and expect the message of the loader that
	// meets it. Some messages carry the map's name and some don't, so the text doubles as a
	// format.
	struct
	{
		const char *mutation;
		const char *message; /* printed by the refusal; "%s" is the map's name */
	} rows[] = {
		{ "funny_planes", "Mod_LoadPlanes: funny lump size\n" },
		{ "funny_vertexes", "Mod_LoadVertexes: funny lump size in %s\n" },
		{ "funny_edges", "Mod_LoadEdges: funny lump size in %s\n" },
		{ "funny_surfedges", "Mod_LoadSurfEdges: funny lump size in %s\n" },
		{ "funny_texinfo", "Mod_LoadTexInfo: funny lump size in %s\n" },
		{ "funny_faces", "Mod_LoadSurfaces: funny lump size in '%s'\n" },
		{ "funny_marksurfaces", "Mod_LoadMarkFaces: funny lump size in %s\n" },
		{ "funny_leafs", "Mod_LoadLeafs: funny lump size\n" },
		{ "funny_nodes", "Mod_LoadNodes: funny lump size\n" },
		{ "funny_clipnodes", "Mod_LoadClipnodes: funny lump size\n" },
		{ "funny_models", "Mod_LoadBModel: funny lump size\n" },
		{ "no_planes", "Map %s has no planes\n" },
		{ "no_leafs", "Map %s has no leafs\n" },
		{ "no_nodes", "Map %s has no nodes\n" },
		{ "bad_miptex", "Mod_LoadTexInfo: bad miptex number in '%s'\n" },
		{ "truncated", "lies outside the file in %s\n" },
		{ "truncated_header", "Mod_LoadBrushModel: %s is too short for a map\n" },
		{ "lump_past_end", "Mod_LoadBrushModel: lump 7 lies outside the file in %s\n" },
		{ "lump_negative_offset", "Mod_LoadBrushModel: lump 7 lies outside the file in %s\n" },
		{ "negative_lump_length", "Mod_LoadBrushModel: lump 7 lies outside the file in %s\n" },
		{ "huge_lump_length", "Mod_LoadBrushModel: lump 7 lies outside the file in %s\n" },
		{ "huge_texture_count", "Mod_LoadTextures: funny lump size in %s\n" },
		{ "bad_texture_offset", "Mod_LoadTextures: bad miptex offset in %s\n" },
		{ "node_cycle", "Mod_LoadNodes: node 0 leads back to itself in %s\n" },
		{ "clipnode_cycle", "Mod_LoadClipnodes: node 0 leads back to itself in %s\n" },
		{ "bad_node_child", "Mod_LoadNodes: bad node number in %s\n" },
		{ "bad_leaf_child", "Mod_LoadNodes: bad leaf number in %s\n" },
		{ "bad_node_plane", "Mod_LoadNodes: bad plane number in %s\n" },
		{ "bad_node_faces", "Mod_LoadNodes: bad face range in %s\n" },
		{ "bad_clip_child", "Mod_LoadClipnodes: bad clip node number in %s\n" },
		{ "bad_clip_plane", "Mod_LoadClipnodes: bad plane number in %s\n" },
		{ "bad_headnode", "Mod_LoadBModel: bad head node in %s\n" },
		{ "bad_clip_headnode", "Mod_LoadBModel: bad head node in %s\n" },
		{ "bad_model_faces", "Mod_LoadBModel: bad face range in %s\n" },
		{ "bad_face_plane", "Mod_LoadSurfaces: bad plane number in '%s'\n" },
		{ "bad_texinfo", "Mod_LoadSurfaces: bad texinfo number in '%s'\n" },
		{ "bad_vertex", "Mod_LoadEdges: bad vertex number in %s\n" },
		{ "bad_visofs", "Mod_LoadLeafs: bad visibility offset in %s\n" },
		{ "bad_visofs_negative", "Mod_LoadLeafs: bad visibility offset in %s\n" },
		{ "bad_leaf_marks", "Mod_LoadLeafs: bad mark surfaces in %s\n" },
		{ "huge_leaf_marks", "Mod_LoadLeafs: bad mark surfaces in %s\n" },
		{ "bad_lightofs", "Mod_LoadSurfaces: bad light offset in '%s'\n" },
		/* map design errors, fatal by default */
		{ "leaf0_not_solid", "Map Design Error: Mod_LoadLeafs: Map %s has leaf 0 is not CONTENTS_SOLID\n" },
		{ "bad_edge", "Map Design Error: Mod_CalcSurfaceBounds: bad edge\n" },
		{ "bad_edge_negative", "Map Design Error: Mod_CalcSurfaceBounds: bad edge\n" },
		{ "bad_marksurface", "Map Design Error: Mod_LoadMarkFaces: bad surface number in '%s'\n" },
		{ "no_models", "Map Design Error: Map %s without models\n" },
		{ "many_models", "Map Design Error: Map %s has too many models\n" },
		/* not a map to the table: 28 would read as 29 but is an unknown format here */
		{ "version28", "Map Design Error: Mod_ForName: %s unknown format\n" },
		{ "bad_version", "Map Design Error: Mod_ForName: %s unknown format\n" },
	};

	for (const auto &row : rows)
	{
		// The map is named after its mutation, so no row can be answered by a world already loaded
		// under the same name.
		std::string map = MapNamed(row.mutation, "box", std::string("--mutate ") + row.mutation);
		char expected[256];
		// Rows without a %s simply ignore the extra argument.
		snprintf(expected, sizeof(expected), row.message, map.c_str());
		// Empties the captured output, so the search below sees what this load printed and nothing
		// older.
		Printed();
		EXPECT_TRUE(WorldLoadRaises(map)) << row.mutation;
		std::string out = Printed();
		// A search, not a comparison, because other lines may be printed around the message. The
		// "truncated" row gives just the tail, leaving open which lump is reported first.
		EXPECT_NE(out.find(expected), std::string::npos) << row.mutation << " printed:\n"
														 << out;
		// A refused world leaves no half-built model behind: the pointer is null and the table is
		// empty.
		EXPECT_EQ(worldmodel, nullptr) << row.mutation;
		EXPECT_EQ(cm_nummodels, 0) << row.mutation;
	}

	/* the process goes on: a sound map loads after all of them */
	ASSERT_FALSE(WorldLoadRaises(MapNamed("good", "box"))) << Printed();
	EXPECT_EQ(worldmodel->numleafs, 32);
}

TEST_F(BspLoad, DesignErrorsThatOnlyPrintLetTheMapLoad)
{
	// From here on a design error is printed with colour codes and the loader carries on with a
	// substitute, where the default setting would end the load.
	SetDesignErrorsFatal(false);
	struct
	{
		const char *mutation;
		const char *message;
	} rows[] = {
		{ "leaf0_not_solid", "^1Map Design Error: ^3Mod_LoadLeafs: Map %s has leaf 0 is not CONTENTS_SOLID\n" },
		{ "bad_edge", "^1Map Design Error: ^3Mod_CalcSurfaceBounds: bad edge\n" },
		{ "bad_marksurface", "^1Map Design Error: ^3Mod_LoadMarkFaces: bad surface number in '%s'\n" },
		{ "many_models", "^1Map Design Error: ^3Map %s has too many models\n" },
	};
	for (const auto &row : rows)
	{
		std::string map = MapNamed(row.mutation, "box", std::string("--mutate ") + row.mutation);
		char expected[256];
		snprintf(expected, sizeof(expected), row.message, map.c_str());
		Printed();
		// ASSERT, because the checks that follow read the loaded world.
		ASSERT_FALSE(WorldLoadRaises(map)) << row.mutation << ":\n"
										   << Printed();
		std::string out = Printed();
		EXPECT_NE(out.find(expected), std::string::npos) << row.mutation << " printed:\n"
														 << out;
		EXPECT_EQ(worldmodel, &cm_models[0]) << row.mutation;
	}

	/* 1025 models: the first 1024 are read, 1023 of them become slots after the world */
	EXPECT_EQ(worldmodel->numsubmodels, MAX_MAP_MODELS);
	EXPECT_EQ(cm_nummodels, MAX_MAP_MODELS);
	// Submodel n sits in slot n, as the world holds slot 0; the last slot is therefore 1023.
	EXPECT_STREQ(cm_models[MAX_MAP_MODELS - 1].name, "*1023");

	/* a refused mark stays empty, and the leaves that list it skip it */
	ASSERT_FALSE(WorldLoadRaises(MapNamed("marks", "box", "--mutate bad_marksurface")));
	// Code going through marksurfaces has to expect null entries like this one.
	EXPECT_EQ(worldmodel->marksurfaces[0], nullptr);

	/* a bad edge is skipped in the bounds and no walker reads it afterwards */
	ASSERT_FALSE(WorldLoadRaises(MapNamed("edge", "box", "--mutate bad_edge")));
	// The bad reference is replaced by edge 0, the unused edge, so later readers find a valid
	// index.
	EXPECT_EQ(worldmodel->surfedges[0], 0);

	/* the unknown format stays refused: a world that did not load never stays in use */
	Printed();
	// Even with design errors set to print, the world loader itself raises the error when no model
	// comes back.
	EXPECT_TRUE(WorldLoadRaises(MapNamed("v31", "box", "--mutate bad_version")));
	EXPECT_NE(Printed().find("Mod_LoadWorld: maps/v31.bsp couldn't load"), std::string::npos);
	EXPECT_EQ(worldmodel, nullptr);
}

TEST_F(BspLoad, FacesOutsideTheSurfedgesStayEmpty)
{
	// One edge range that runs outside the surfedges and one of huge size, which the range check
	// must handle as well.
	for (const char *mutation : { "bad_face_edges", "huge_face_edges" })
	{
		std::string map = MapNamed(mutation, "box", std::string("--mutate ") + mutation);
		Printed();
		ASSERT_FALSE(WorldLoadRaises(map)) << mutation << ":\n"
										   << Printed();
		char expected[64];
		// The message holds the face count, so it can be built just after the load.
		snprintf(expected, sizeof(expected), "Bad surface 0 from %i\n", worldmodel->numsurfaces);
		EXPECT_NE(Printed().find(expected), std::string::npos) << mutation;
		const msurface_t *s = &worldmodel->surfaces[0];
		// The face keeps its place in the array, so the numbers of later faces still hold, but it
		// has no edges, texinfo or light. Code that visits surfaces must allow for the null
		// texinfo.
		EXPECT_EQ(s->numedges, 0) << mutation;
		EXPECT_EQ(s->texinfo, nullptr) << mutation;
		EXPECT_EQ(s->samples, nullptr) << mutation;
		EXPECT_EQ(worldmodel->surfaces[1].numedges, 4) << mutation; /* the next face loads */
	}
}

TEST_F(BspLoad, BrushModelBeforeAnyWorldIsRefused)
{
	std::string map = MapFromSpec("m", kCell);
	Printed();
	// A brush model must match the version of the current world. With no world loaded that version
	// is 0, so even a sound version 30 map is turned down.
	EXPECT_EQ(Mod_ForName(map.c_str(), false), nullptr);
	std::string out = Printed();
	EXPECT_NE(out.find("maps/m.bsp has wrong version number (30 should be 0)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Mod_ForName: maps/m.bsp couldn't load\n"), std::string::npos) << out;
	// With false as its second argument the lookup finds names without adding them, so null means
	// the failed load gave its slot back.
	EXPECT_EQ(Mod_FindName(map.c_str(), false), nullptr); /* the slot is free again */
}

// -------------------------------------------------------------- lighting ---

TEST_F(BspLoad, LightingByVersionAndMapVersion)
{
	/* face 0, style slot 0: grey 16, RGB (16, 16 ^ 0x55, 255 - 16) */
	struct
	{
		const char *name;
		const char *spec;
		int version;
		color24 first;
	} rows[] = {
		{ "v29", "{\"cells\": [[0,0,0]], \"version\": 29, \"lighting\": [0]}", 29, { 16, 16, 16 } },
		{ "v30", "{\"cells\": [[0,0,0]], \"version\": 30, \"lighting\": [0]}", 30, { 16, 69, 239 } },
		{ "v29_220",
			"{\"cells\": [[0,0,0]], \"version\": 29, \"lighting\": [0], \"light_rgb\": true,"
			" \"entities\": [{\"classname\": \"worldspawn\", \"mapversion\": \"220\"}]}",
			30, { 16, 69, 239 } },
		{ "v29_220_odd",
			"{\"cells\": [[0,0,0]], \"version\": 29, \"lighting\": [0], \"light_rgb\": true,"
			" \"entities\": [{\"classname\": \"worldspawn\", \"mapversion\": \"220\"}], \"mutate\": \"lighting_extra_byte\"}",
			29, { 16, 16, 16 } },
		{ "v29_mono_220",
			"{\"cells\": [[0,0,0]], \"version\": 29, \"lighting\": [0],"
			" \"entities\": [{\"classname\": \"worldspawn\", \"mapversion\": \"100\"}]}",
			29, { 16, 16, 16 } },
	};

	for (const auto &row : rows)
	{
		ASSERT_FALSE(WorldLoadRaises(MapFromSpec(row.name, row.spec))) << row.name << ":\n"
																	   << Printed();
		// The version kept is the one the light was read by, which can differ from the number in
		// the file.
		EXPECT_EQ(world.version, row.version) << row.name;
		const color24 *s = worldmodel->surfaces[0].samples;
		// ASSERT guards the reads of the first sample below.
		ASSERT_NE(s, nullptr) << row.name;
		EXPECT_EQ(s->r, row.first.r) << row.name;
		EXPECT_EQ(s->g, row.first.g) << row.name;
		EXPECT_EQ(s->b, row.first.b) << row.name;
		EXPECT_GT(world.litdatasize, 0) << row.name;
	}
}

TEST_F(BspLoad, NoLightingAndNoVisibilityAreWarnings)
{
	// The spec has no lighting key and turns visibility off, so both lumps are empty. Either one
	// may be absent without stopping the load.
	std::string map = MapFromSpec("dark", "{\"cells\": [[0,0,0]], \"vis\": null}");
	Printed();
	ASSERT_FALSE(WorldLoadRaises(map)) << Printed();
	std::string out = Printed();
	EXPECT_NE(out.find("map ^2maps/dark.bsp^7 has no lighting\n"), std::string::npos) << out;
	EXPECT_NE(out.find("map ^2maps/dark.bsp^7 has no visibility\n"), std::string::npos) << out;
	EXPECT_EQ(worldmodel->lightdata, nullptr);
	EXPECT_EQ(worldmodel->visdata, nullptr);
	// Faces and leaves hold null rather than pointers into data that isn't there; readers have to
	// test for it.
	EXPECT_EQ(worldmodel->surfaces[0].samples, nullptr);
	EXPECT_EQ(world.visdatasize, 0);
	EXPECT_EQ(worldmodel->leafs[1].compressed_vis, nullptr);
}

TEST_F(BspLoad, DeluxeMapCompanion)
{
	// Has to be set before the load, because the companion is read along with the map.
	com.features = FEATURE_DELUXEMAPS;
	std::string map = MapFromSpec("lit", "{\"cells\": [[0,0,0]], \"lighting\": [0]}");
	ASSERT_FALSE(WorldLoadRaises(map)) << Printed();
	// The first load exists to learn the light size; a companion is accepted when the data after
	// its header has just that many bytes.
	const int lit = world.litdatasize;
	ASSERT_GT(lit, 0);
	const std::string body(lit, '\x7f');

	// The header is four letters and a 32-bit version, low byte first. The explicit length 8 is
	// needed because the literal contains NUL bytes, and a string built from it without a length
	// would end after the version's first byte.
	struct
	{
		const char *name;
		std::string file;
		bool loaded;
		const char *message;
	} rows[] = {
		{ "good", std::string("QLIT\1\0\0\0", 8) + body, true, "Mod_LoadDeluxemap: maps/lit.dlit loaded\n" },
		{ "magic", std::string("QLIX\1\0\0\0", 8) + body, false, "Mod_LoadDeluxemap: maps/lit.dlit is not a deluxemap file\n" },
		{ "version", std::string("QLIT\2\0\0\0", 8) + body, false, "Mod_LoadDeluxemap: maps/lit.dlit is not a deluxemap file\n" },
		{ "short", std::string("QLIT\1\0\0\0", 8) + body.substr(1), false, "has mismatched size (" },
		{ "header", std::string("QLI", 3), false, "Mod_LoadDeluxemap: maps/lit.dlit is not a deluxemap file\n" },
	};
	for (const auto &row : rows)
	{
		// The companion has the map's name with another extension, so each row overwrites the same
		// file.
		WriteGameFile("maps/lit.dlit", row.file);
		Mod_ClearAll(false); /* the same name would keep the loaded world */
		Printed();
		// A bad companion costs the map its deluxe data and nothing more: the load succeeds in all
		// rows.
		ASSERT_FALSE(WorldLoadRaises(map)) << row.name;
		std::string out = Printed();
		EXPECT_NE(out.find(row.message), std::string::npos) << row.name << " printed:\n"
															<< out;
		EXPECT_EQ(world.deluxedata != nullptr, row.loaded) << row.name;
		EXPECT_EQ(world.vecdatasize, row.loaded ? lit : 0) << row.name;
		// The cache holds one extra record per surface in surface order, so info[0] belongs to
		// face 0.
		const mextrasurf_t *info = (const mextrasurf_t *)worldmodel->cache.data;
		EXPECT_EQ(info[0].deluxemap != nullptr, row.loaded) << row.name;
	}

	/* without the feature bit the companion is not read */
	com.features = 0;
	// The valid file is put back, so the missing data can be due to the feature bit alone.
	WriteGameFile("maps/lit.dlit", rows[0].file);
	Mod_ClearAll(false);
	ASSERT_FALSE(WorldLoadRaises(map));
	EXPECT_EQ(world.deluxedata, nullptr);
}

// -------------------------------------------------------------- textures ---

TEST_F(BspLoad, AnimationChains)
{
	// Positions matter below: entry 6 has an empty name, entry 7 has no texture at all, and entry
	// 8 is in upper case.
	std::string map = MapFromSpec("anim", "{\"cells\": [[0,0,0]], \"textures\": [\"+0lava\", \"+1lava\", \"+alava\", "
										  "\"-0rock\", \"-1rock\", \"-2rock\", \"\", null, \"WALL\"]}");
	Printed();
	ASSERT_FALSE(WorldLoadRaises(map)) << Printed();
	EXPECT_NE(Printed().find("unnamed texture in maps/anim.bsp\n"), std::string::npos);

	texture_t *f0 = TextureNamed(worldmodel, "+0lava"), *f1 = TextureNamed(worldmodel, "+1lava");
	texture_t *alt = TextureNamed(worldmodel, "+alava");
	ASSERT_TRUE(f0 && f1 && alt);
	// Each frame lasts two ticks: two frames give a total of 4, with ranges 0 to 2 and 2 to 4. The
	// next pointers form a ring, so a lone frame points to itself. Digit and letter chains refer
	// to each other's first frame. The "-" chains store their total negated, -6 for three frames,
	// and have no alternates.
	struct
	{
		texture_t *tx;
		int total, min, max;
		texture_t *next, *alternate;
	} rows[] = {
		{ f0, 4, 0, 2, f1, alt },
		{ f1, 4, 2, 4, f0, alt },
		{ alt, 2, 0, 2, alt, f0 },
		{ TextureNamed(worldmodel, "-0rock"), -6, 0, 2, TextureNamed(worldmodel, "-1rock"), nullptr },
		{ TextureNamed(worldmodel, "-2rock"), -6, 4, 6, TextureNamed(worldmodel, "-0rock"), nullptr },
	};
	for (const auto &row : rows)
	{
		// The rows look up names that may be absent, and a null here would crash the checks below.
		ASSERT_NE(row.tx, nullptr);
		EXPECT_EQ(row.tx->anim_total, row.total) << row.tx->name;
		EXPECT_EQ(row.tx->anim_min, row.min) << row.tx->name;
		EXPECT_EQ(row.tx->anim_max, row.max) << row.tx->name;
		EXPECT_EQ(row.tx->anim_next, row.next) << row.tx->name;
		EXPECT_EQ(row.tx->alternate_anims, row.alternate) << row.tx->name;
	}

	/* names: the unnamed entry by its index, the missing one "*default", lower case */
	EXPECT_NE(TextureNamed(worldmodel, "miptex_6"), nullptr);
	EXPECT_STREQ(worldmodel->textures[7]->name, "*default");
	EXPECT_NE(TextureNamed(worldmodel, "wall"), nullptr);
	// A plain texture has no next frame, which tells it from a chain of one.
	EXPECT_EQ(worldmodel->textures[8]->anim_next, nullptr);
}

TEST_F(BspLoad, BrokenAnimationChains)
{
	// A gap is reported under the first texture of the chain in directory order, so the second row
	// names +1y although +0y exists. After "+", letters as far along as k or z are rejected; after
	// "-", the letter a is rejected too.
	struct
	{
		const char *textures;
		const char *message;
	} rows[] = {
		{ "[\"+0x\", \"+2x\"]", "Mod_LoadTextures: missing frame 1 of +0x\n" },
		{ "[\"wall\", \"+1y\", \"+0y\", \"+3y\"]", "Mod_LoadTextures: missing frame 2 of +1y\n" },
		{ "[\"+zfoo\"]", "Mod_LoadTextures: bad animating texture +zfoo\n" },
		{ "[\"+0foo\", \"+kfoo\"]", "Mod_LoadTextures: bad animating texture +kfoo\n" },
		{ "[\"-afoo\"]", "Mod_LoadTextures: bad detail texture -afoo\n" },
	};
	for (const auto &row : rows)
	{
		std::string map = MapFromSpec("chain", std::string("{\"cells\": [[0,0,0]], \"textures\": ") + row.textures + "}");
		Printed();
		// The map name can be reused from row to row, because a refused world is not kept.
		EXPECT_TRUE(WorldLoadRaises(map)) << row.textures;
		std::string out = Printed();
		EXPECT_NE(out.find(std::string("Map Design Error: ") + row.message), std::string::npos) << row.textures << ":\n"
																								<< out;
	}

	/* printed only: the broken chain stays unlinked and the map loads */
	SetDesignErrorsFatal(false);
	ASSERT_FALSE(WorldLoadRaises(MapFromSpec("gap", "{\"cells\": [[0,0,0]], \"textures\": [\"+0x\", \"+2x\"]}")));
	// Neither frame is linked, so nothing can follow a ring that has a hole in it.
	EXPECT_EQ(worldmodel->textures[0]->anim_next, nullptr);
	EXPECT_EQ(worldmodel->textures[1]->anim_next, nullptr);
}

TEST_F(BspLoad, SurfaceFlagsFromTextureNames)
{
	// The start of the name decides: "*", "!", "water" and "laser" give a liquid, "scroll" a
	// conveyor and "{" transparency, and "{scroll" gives both. "*default" is an exception to the
	// star. SURF_WATERCSG is left out when FEATURE_SURFMESHES is on.
	struct
	{
		const char *texture;
		int features;
		int flags; /* the texture-name flags every wall of the map gets */
	} rows[] = {
		{ "wall", 0, 0 },
		{ "sky", 0, SURF_DRAWSKY | SURF_DRAWTILED },
		{ "*water", 0, SURF_DRAWTURB | SURF_DRAWTILED | SURF_WATERCSG },
		{ "*water", FEATURE_SURFMESHES, SURF_DRAWTURB | SURF_DRAWTILED },
		{ "!slime", 0, SURF_DRAWTURB | SURF_DRAWTILED | SURF_WATERCSG },
		{ "water1", 0, SURF_DRAWTURB | SURF_DRAWTILED | SURF_WATERCSG },
		{ "laserbeam", 0, SURF_DRAWTURB | SURF_DRAWTILED | SURF_WATERCSG },
		{ "scrollbelt", 0, SURF_CONVEYOR },
		{ "{scrollgrate", 0, SURF_CONVEYOR | SURF_TRANSPARENT },
		{ "{fence", 0, SURF_TRANSPARENT },
		{ "reflect1", 0, (int)SURF_REFLECT },
		{ "*default", 0, 0 },
	};
	for (const auto &row : rows)
	{
		// The flags are worked out during the load, so the features must be in place first.
		com.features = row.features;
		std::string map = MapFromSpec("flags", std::string("{\"cells\": [[0,0,0]], \"lighting\": [0], \"textures\": [\"") + row.texture + "\"]}");
		// The rows share one map name, and without this the previous row's world would be kept.
		Mod_ClearAll(false);
		ASSERT_FALSE(WorldLoadRaises(map)) << row.texture << ":\n"
										   << Printed();
		// These two bits depend on which side of its plane a face lies and on where it is, not on
		// its texture.
		const int mask = ~(SURF_PLANEBACK | SURF_UNDERWATER);
		for (int i = 0; i < worldmodel->numsurfaces; i++)
			EXPECT_EQ(worldmodel->surfaces[i].flags & mask, row.flags) << row.texture << " face " << i;
		// The row after "reflect1" also shows that the mirror mark is reset by a new load.
		EXPECT_EQ(world.has_mirrors, (row.flags & SURF_REFLECT) != 0) << row.texture;
	}

	/* a missing directory entry: "*default", neither liquid nor warped */
	com.features = 0;
	ASSERT_FALSE(WorldLoadRaises(MapFromSpec("default", "{\"cells\": [[0,0,0]], \"textures\": [null]}")));
	EXPECT_STREQ(worldmodel->surfaces[0].texinfo->texture->name, "*default");
	EXPECT_EQ(worldmodel->surfaces[0].flags & (SURF_DRAWTURB | SURF_WATERCSG), 0);
}

// ------------------------------------------------------------- submodels ---

TEST_F(BspLoad, SubmodelSlotsAndOrigins)
{
	// Three boxes 16 units wide inside the two cells. The last entity names a model that doesn't
	// exist, and its origin must not reach *2.
	std::string map = MapFromSpec("subs", "{\"cells\": [[0,0,0], [1,0,0]],"
										  " \"submodels\": [[[8,8,8], [24,24,24]], [[40,8,8], [56,24,24]], [[0,0,8], [0,0,24]]],"
										  " \"entities\": [{\"classname\": \"worldspawn\"},"
										  " {\"classname\": \"func_door\", \"model\": \"*1\", \"origin\": \"1 2 3\"},"
										  " {\"classname\": \"func_wall\", \"model\": \"*9\", \"origin\": \"7 7 7\"}]}");
	ASSERT_FALSE(WorldLoadRaises(map)) << Printed();
	// The world plus three boxes, with one slot each.
	ASSERT_EQ(worldmodel->numsubmodels, 4);
	EXPECT_EQ(cm_nummodels, 4);

	// Bounds are the box widened by 1 on each side: 8 to 24 becomes 7 to 25. The origin flag comes
	// from an entity with an origin or from a box centred on the z axis.
	struct
	{
		const char *name;
		int flags;
		vec3_t mins, maxs;
	} rows[] = {
		{ "*1", MODEL_HAS_ORIGIN, { 7, 7, 7 }, { 25, 25, 25 } }, /* its entity names an origin */
		{ "*2", 0, { 39, 7, 7 }, { 57, 25, 25 } },               /* used by no entity: no origin, whatever the last block says */
		{ "*3", MODEL_HAS_ORIGIN, { -1, -1, 7 }, { 1, 1, 25 } }, /* centred on the z axis: its origin has zero x and y */
	};
	for (const auto &row : rows)
	{
		model_t *sub = Mod_FindName(row.name, false);
		ASSERT_NE(sub, nullptr) << row.name;
		EXPECT_EQ(sub->type, mod_brush) << row.name;
		// A submodel borrows the world's arrays and has no pool of its own, so it must not be used
		// once the world is gone.
		EXPECT_EQ(sub->mempool, nullptr) << row.name; /* its arrays are the world's */
		EXPECT_EQ(sub->planes, worldmodel->planes) << row.name;
		EXPECT_EQ(sub->flags, row.flags) << row.name;
		for (int j = 0; j < 3; j++)
		{
			EXPECT_FLOAT_EQ(sub->mins[j], row.mins[j]) << row.name;
			EXPECT_FLOAT_EQ(sub->maxs[j], row.maxs[j]) << row.name;
		}
		// Leaf counts belong to the world; a submodel is drawn from its range of surfaces.
		EXPECT_EQ(sub->numleafs, 0) << row.name;
		EXPECT_GT(sub->nummodelsurfaces, 0) << row.name;
	}
	EXPECT_EQ(worldmodel->flags, 0);
	EXPECT_STREQ(worldmodel->name, "maps/subs.bsp");
	// Six is the number of faces of one submodel box, and the drawing list is allocated alongside.
	EXPECT_EQ(world.max_surfaces, 6);
	EXPECT_NE(world.draw_surfaces, nullptr);

	/* a record origin of zero becomes the centre of the widened box */
	EXPECT_FLOAT_EQ(worldmodel->submodels[1].origin[0], 16.0f);
	EXPECT_FLOAT_EQ(worldmodel->submodels[2].origin[0], 48.0f);

	vec3_t origin;
	// The origin is taken from the entity that uses the model name, here "1 2 3", so y is 2.
	Mod_FindModelOrigin(worldmodel->entities, "*1", origin);
	EXPECT_FLOAT_EQ(origin[1], 2.0f);
	// The same variable is passed again, so the zeros show that the call clears what the first
	// search left.
	Mod_FindModelOrigin(worldmodel->entities, "*2", origin);
	EXPECT_TRUE(origin[0] == 0.0f && origin[1] == 0.0f && origin[2] == 0.0f);
}

TEST_F(BspLoad, LiquidAndConveyorSubmodels)
{
	std::string map = MapFromSpec("liquid", "{\"cells\": [[0,0,0]], \"textures\": [\"*lava\"], \"submodels\": [[[8,8,8], [24,24,24]]]}");
	ASSERT_FALSE(WorldLoadRaises(map)) << Printed();
	model_t *sub = Mod_FindName("*1", false);
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->flags & MODEL_LIQUID, MODEL_LIQUID);
	int quads = 0;
	// The surfaces pointer is the world's whole array, so a submodel's faces start at
	// firstmodelsurface.
	for (int i = 0; i < sub->nummodelsurfaces; i++)
		quads += (sub->surfaces[sub->firstmodelsurface + i].flags & SURF_DRAWTURB_QUADS) != 0;
	/* the four sides are not level and the bottom lies at the box's floor; only the top is neither */
	EXPECT_EQ(quads, sub->nummodelsurfaces - 1);
}

// ---------------------------------------------------------- entity keys ---

TEST_F(BspLoad, WorldKeysFromEveryBlock)
{
	// The wad list mixes backslashes, forward slashes and a bare name; folders and extension are
	// both dropped. "MapVersion" shows that keys match in any case, and "_compiler" is taken like
	// "compiler".
	std::string map = MapFromSpec("keys", "{\"cells\": [[0,0,0]], \"entities\": ["
										  "{\"classname\": \"worldspawn\", \"wad\": \"\\\\half\\\\one.wad;c:/x/y/two.wad;three\","
										  " \"message\": \"First\", \"_compiler\": \"tool 1\", \"MapVersion\": \"220\"},"
										  " {\"classname\": \"info\", \"message\": \"Second\", \"generator\": \"gen 2\"}]}");
	ASSERT_FALSE(WorldLoadRaises(map)) << Printed();
	wadlist_t *wads = Mod_WadList();
	ASSERT_EQ(wads->count, 3);
	EXPECT_STREQ(wads->wadnames[0], "one");
	EXPECT_STREQ(wads->wadnames[1], "two");
	EXPECT_STREQ(wads->wadnames[2], "three");
	EXPECT_STREQ(world.message, "Second"); /* a later block overrides */
	EXPECT_STREQ(world.compiler, "tool 1");
	EXPECT_STREQ(world.generator, "gen 2");
	EXPECT_EQ(world.mapversion, 220);
	// The count includes the closing NUL, one more than strlen reports.
	EXPECT_EQ(world.entdatasize, (int)strlen(worldmodel->entities) + 1); /* the lump ends in its NUL */

	/* the next world without the keys starts from nothing */
	ASSERT_FALSE(WorldLoadRaises(MapFromSpec("bare", kCell)));
	// kCell names none of these keys, so anything left here would have come from the previous map.
	EXPECT_EQ(world.mapversion, 0);
	EXPECT_EQ(Mod_WadList()->count, 0);
	EXPECT_STREQ(world.message, "");
}

namespace {

// Shared by the two functions below, because RaisesHostError is given a function without arguments
// and the text has to reach it another way.
char ent_text[256];

// Presents ent_text as a map whose entity lump starts at offset 0 and ends before the NUL. When
// the text is broken the error leaves Mod_LoadEntities early, and the line that lowers the loading
// flag is not reached.
void LoadEntText()
{
	dlump_t l = { 0, (int32_t)strlen(ent_text) };
	mod_base = (const byte *)ent_text;
	world.loading = true;
	Mod_LoadEntities(&l);
	world.loading = false;
}

// The origin is thrown away; what counts is whether the search raises an error.
void FindOriginInText()
{
	vec3_t origin;
	Mod_FindModelOrigin(ent_text, "*1", origin);
}

} // namespace

TEST_F(BspLoad, BrokenEntityTextIsRefused)
{
	// Both readers give the same message after their own names, so one table serves the two.
	struct
	{
		const char *text;
		const char *message; /* after the reader's name */
	} rows[] = {
		{ "\"classname\" \"worldspawn\" }", ": found classname when expecting {\n" },
		{ "{ \"classname\" \"worldspawn\"", ": EOF without closing brace\n" },
		{ "{ \"classname\" }", ": closing brace without data\n" },
		{ "{ \"classname\"", ": EOF without closing brace\n" },
		{ "{ \"model\" \"*1\" } x", ": found x when expecting {\n" },
	};
	// Stands in for the model being loaded, with a pool of its own for what the entity loader
	// allocates.
	model_t scratch;
	memset(&scratch, 0, sizeof(scratch));
	scratch.mempool = Mem_AllocPool("entity test");
	loadmodel = &scratch;

	for (const auto &row : rows)
	{
		snprintf(ent_text, sizeof(ent_text), "%s", row.text);
		Printed();
		EXPECT_TRUE(RaisesHostError(LoadEntText)) << row.text;
		EXPECT_NE(Printed().find(std::string("Mod_LoadEntities") + row.message), std::string::npos) << row.text;
		// The raised error skipped the reset in LoadEntText, so it is done here before the next
		// row.
		world.loading = false;
		if (strstr(row.text, "\"*1\" } x"))
			continue; /* the origin search stops at the block that uses the name */
		EXPECT_TRUE(RaisesHostError(FindOriginInText)) << row.text;
		EXPECT_NE(Printed().find(std::string("Mod_FindModelOrigin") + row.message), std::string::npos) << row.text;
	}
	// loadmodel points at a local variable and must be cleared before the test returns.
	loadmodel = nullptr;
	Mem_FreePool(&scratch.mempool);
}

// -------------------------------------------------------------- mapstats ---

TEST_F(BspLoad, MapstatsLines)
{
	Printed();
	// Without a world the command prints one line and no table.
	EXPECT_EQ(Run("mapstats\n"), "No map loaded\n");

	// Light for one 128 unit wall is sampled every 16 units, 9 x 9 samples of 3 bytes, 243 bytes;
	// six walls give the 1458 in the table. Likewise 6 faces of 4 edges give 24 surfedges, and 27
	// clipnodes of 8 bytes give 216.
	ASSERT_FALSE(WorldLoadRaises(MapFromSpec("stats", "{\"cells\": [[0,0,0]], \"lighting\": [0],"
													  " \"entities\": [{\"classname\": \"worldspawn\", \"message\": \"Stats\", \"compiler\": \"c\"}]}")))
		<< Printed();
	/* one open cell: its 6 walls, 8 corners and 12 edges besides the unused edge 0 */
	const char *expected = "\n"
						   "Object names  Objects/Maxobjs  Memory / Maxmem  Fullness\n"
						   "------------  ---------------  ---------------  --------\n"
						   "models              1/1024          64/65536    ( 0.1%)\n"
						   "planes             27/65536        540/1310720  ( 0.0%)\n"
						   "vertexes            8/65535         96/786420   ( 0.0%)\n"
						   "nodes               6/32767        144/786408   ( 0.0%)\n"
						   "texinfos            3/65535        120/2621400  ( 0.0%)\n"
						   "faces               6/65535        120/1310700  ( 0.0%)\n"
						   "clipnodes          27/32767        216/262136   ( 0.1%)\n"
						   "leaves              1/32767         28/917476   ( 0.0%)\n"
						   "marksurfaces        6/65535         12/131070   ( 0.0%)\n"
						   "surfedges          24/2097152       96/8388608  ( 0.0%)\n"
						   "edges              13/1048576       52/4194304  ( 0.0%)\n"
						   "texdata          [variable]         48/33554432  ( 0.0%)\n"
						   "lightdata        [variable]       1458/33554432  ( 0.0%)\n"
						   "deluxemap        [variable]          0/33554432  ( 0.0%)\n"
						   "visdata          [variable]          1/8388608  ( 0.0%)\n"
						   "entdata          [variable]         63/524288   ( 0.0%)\n"
						   "=== Total BSP file data space used: 2.99 Kb ===\n"
						   "World size ( 128 128 128 ) units\n"
						   "Original name: ^1maps/stats.bsp\n"
						   "Internal name: ^2Stats\n"
						   "Map compiler: ^3c\n"
						   "Map generator: unknown\n";
	// Drops the messages of the load, so what follows is the command's output alone.
	Printed();
	// Compared as a whole, so column widths and spacing are part of what is checked.
	EXPECT_EQ(Run("mapstats\n"), expected);
}

TEST_F(BspLoad, FullnessMarks)
{
	// The marks step up with the share used: none at 0.3%, then one each at 91.6%, 95.2% and 100%.
	// Reaching the limit already counts as overflow, although 32767 of 32767 still fit.
	struct
	{
		int count;
		const char *line;
	} rows[] = {
		{ 100, "clipnodes         100/32767        800/262136   ( 0.3%)\n" },
		{ 30000, "clipnodes       30000/32767     240000/262136   (91.6%)^2VERY FULL!^7\n" },
		{ 31200, "clipnodes       31200/32767     249600/262136   (95.2%)^3SIZE DANGER!^7\n" },
		{ 32767, "clipnodes       32767/32767     262136/262136   (100.0%)^1SIZE OVERFLOW!!!^7\n" },
	};
	for (const auto &row : rows)
	{
		Printed();
		// The return value is the size in bytes, 8 per clipnode, while the line is printed on the
		// side.
		EXPECT_EQ(Mod_ArrayUsage("clipnodes", row.count, MAX_MAP_CLIPNODES, DCLIPNODE_SIZE), row.count * 8);
		EXPECT_EQ(Printed(), row.line);
	}
	Printed();
	// A maximum of 0 must not be divided by: the share prints as 0.0% and the size is still 5 x 4
	// = 20.
	EXPECT_EQ(Mod_ArrayUsage("none", 5, 0, 4), 20);
	EXPECT_EQ(Printed(), "none                5/0             20/0        ( 0.0%)\n");
	// This one takes bytes instead of records, so the count column reads [variable]; 8000000 of
	// 8388608 is 95.4%.
	EXPECT_EQ(Mod_GlobUsage("visdata", 8000000, MAX_MAP_VISIBILITY), 8000000);
	EXPECT_EQ(Printed(), "visdata          [variable]    8000000/8388608  (95.4%)^3SIZE DANGER!^7\n");
}

// ------------------------------------------------- faults no writer makes ---

namespace {

/* the offset of lump n in a map image */
uint32_t LumpOffset(const std::string &data, int n)
{
	uint32_t v;
	memcpy(&v, data.data() + 4 + 8 * n, 4);
	return v;
}

// Overwrites four bytes in place and leaves the length alone; at + 4 must not pass the end of the
// data.
void Put32(std::string &data, size_t at, uint32_t v)
{
	memcpy(&data[at], &v, 4);
}

} // namespace

TEST_F(BspLoad, PatchedFaults)
{
	std::string map = MapFromSpec("p", "{\"cells\": [[0,0,0], [1,0,0]], \"lighting\": [0]}");
	// The sound image is kept, and each row patches a fresh copy, so faults don't add up.
	const std::string good = ReadGameFile(map);
	// The table holds 32-bit integers, so the float goes in by its bit pattern; converting the
	// value would store a different number.
	float huge = 1e30f;
	uint32_t hugebits;
	memcpy(&hugebits, &huge, 4);

	// DLEAF_SIZE is the start of leaf 1, whose contents come first. In a model record the bounds
	// and origin take 36 bytes and four head nodes 16 more, so 40 is the head of hull 1 and 52 the
	// visible leaf count. Two cells and leaf 0 make 3 leaves, so a count of 3 is one too many.
	struct
	{
		const char *what;
		int lump;
		size_t at; /* within the lump */
		uint32_t value;
		bool refused;
		const char *message;
	} rows[] = {
		/* a leaf of contents 0 or more would be walked as a node */
		{ "leaf 1 contents 5", LUMP_LEAFS, DLEAF_SIZE, 5, true, "Mod_LoadLeafs: bad contents 5 in maps/p.bsp\n" },
		{ "leaf 1 contents -40000", LUMP_LEAFS, DLEAF_SIZE, (uint32_t)-40000, true, "Mod_LoadLeafs: bad contents -40000 in maps/p.bsp\n" },
		/* far-off texture axes: the extents are reported, and the light they would need lies outside the lump */
		{ "texinfo 0 s axis 1e30", LUMP_TEXINFO, 0, hugebits, true, "Mod_LoadSurfaces: bad light offset in 'maps/p.bsp'\n" },
		{ "model 0 visleafs = leaf count", LUMP_MODELS, 52, 3, true, "Mod_LoadBModel: bad visible leaf count in maps/p.bsp\n" },
		{ "model 0 visleafs -1", LUMP_MODELS, 52, (uint32_t)-1, true, "Mod_LoadBModel: bad visible leaf count in maps/p.bsp\n" },
		{ "model 0 hull 1 head -1", LUMP_MODELS, 40, (uint32_t)-1, false, "" }, /* a contents value: one volume */
	};
	for (const auto &row : rows)
	{
		std::string data = good;
		// The offset is looked up in the copy, since the writer decides where a lump lies.
		Put32(data, LumpOffset(data, row.lump) + row.at, row.value);
		WriteGameFile(map, data);
		Printed();
		EXPECT_EQ(WorldLoadRaises(map), row.refused) << row.what;
		std::string out = Printed();
		EXPECT_NE(out.find(row.message), std::string::npos) << row.what << " printed:\n"
															<< out;
		// The next row writes the same map name, and a world still loaded under it would be kept
		// instead of the new file being read.
		Mod_ClearAll(false);
	}
}
