/*
 * com_model.h - the in-memory model records: one model_t per slot of the
 * model table, and the brush arrays the BSP loader builds in the model's
 * pool (planes, nodes, leaves, faces, texture projections, clipping hulls).
 * Compiles as C too. A node child is a leaf when its contents is negative:
 * mnode_t and mleaf_t begin with the same four fields for that reason.
 */
#ifndef COM_MODEL_H
#define COM_MODEL_H

#include "orvond_types.h"
#include "bspfile.h"
#include "entity_state.h" /* color24 */
#include <assert.h> /* static_assert */

#define MAX_MODELS     2048 /* slots of the table and handles of com_models */
#define MAX_MAP_WADS   256  /* names the world's "wad" key may list */
#define MAX_WAD_NAME   32
#define VERTEXSIZE     7 /* x, y, z, s, t, lightmap s, lightmap t */
#define SUBDIVIDE_SIZE 64

/* surface flags (msurface_t.flags) */
#define SURF_PLANEBACK      0x02
#define SURF_DRAWSKY        0x04
#define SURF_DRAWTURB_QUADS 0x08 /* liquid of a submodel that is not level, or lies at its bottom */
#define SURF_DRAWTURB       0x10
#define SURF_DRAWTILED      0x20
#define SURF_CONVEYOR       0x40
#define SURF_UNDERWATER     0x80 /* lies in a non-empty leaf */
#define SURF_TRANSPARENT    0x100
#define SURF_WATERCSG       0x01 /* liquid faces of the kinds the loader names */
#define SURF_REFLECT        0x80000000

/* brush model flags (model_t.flags of a submodel) */
#define MODEL_CONVEYOR   0x01
#define MODEL_HAS_ORIGIN 0x02
#define MODEL_LIQUID     0x04

/* the studio cache handle of the game interface: data is a pool block or NULL */
#ifndef CACHE_USER_T_DEFINED
#define CACHE_USER_T_DEFINED
typedef struct cache_user_s
{
	void *data;
} cache_user_t;
#endif

typedef enum
{
	mod_bad = -1, /* name known, nothing loaded */
	mod_brush,
	mod_sprite,
	mod_alias, /* never produced by this server */
	mod_studio
} modtype_t;


typedef struct mplane_s
{
	vec3_t normal;
	float dist;
	byte type;     /* 0-2 axial on x, y, z; other values general */
	byte signbits; /* bit j: normal[j] < 0 */
	byte pad[2];
} mplane_t;

typedef struct
{
	vec3_t position;
} mvertex_t;

typedef struct
{
	unsigned short v[2];
	unsigned int cachededgeoffset; /* unused on the server */
} medge_t;

typedef struct texture_s
{
	char name[16];
	unsigned int width, height;
	int gl_texturenum;
	struct msurface_s *texturechain;
	int anim_total; /* frames x 2; negative for a random (detail) sequence */
	int anim_min, anim_max;
	struct texture_s *anim_next;       /* the next frame of the cycle */
	struct texture_s *alternate_anims; /* frame 0 of the other sequence */
	unsigned short fb_texturenum;
	unsigned short dt_texturenum;
	unsigned int unused[2];
	int unused1;
	int nm_texturenum;
} texture_t;

typedef struct
{
	float vecs[2][4]; /* s and t axes with their offsets */
	float mipadjust;
	texture_t *texture; /* NULL when the map had none for it */
	int flags;          /* TEX_SPECIAL */
} mtexinfo_t;

typedef struct glpoly_s
{
	struct glpoly_s *next; /* the next polygon of the same face */
	struct glpoly_s *chain;
	int numverts;
	int flags;                  /* the face's flags */
	float verts[4][VERTEXSIZE]; /* allocated with room for numverts */
} glpoly_t;

typedef struct glvert_s
{
	vec3_t vertex;
	vec3_t normal;
	vec2_t stcoord;
	vec2_t lmcoord;
	vec2_t sccoord; /* left zero */
	vec3_t tangent;
	vec3_t binormal;
	byte color[4]; /* always opaque white */
} glvert_t;

typedef struct msurfmesh_s
{
	unsigned short numVerts;
	unsigned short numElems;
	unsigned int startVert; /* unused on the server */
	unsigned int startElem;
	glvert_t *verts;
	unsigned short *elems; /* three per triangle */
	struct msurface_s *surf;
	struct msurfmesh_s *next;
} msurfmesh_t;

struct decal_s;

/* one per face; a face left empty by a bad edge range has numedges 0 */
typedef struct msurface_s
{
	int visframe;
	mplane_t *plane;
	int flags; /* SURF_* */
	int firstedge;
	int numedges;
	short texturemins[2];
	short extents[2];
	int light_s, light_t;
	glpoly_t *polys;
	struct msurface_s *texturechain;
	mtexinfo_t *texinfo;
	int dlightframe;
	int dlightbits;
	int lightmaptexturenum;
	byte styles[MAX_LIGHTMAPS];
	int cached_light[MAX_LIGHTMAPS];
	struct msurface_s *lightmapchain;
	color24 *samples; /* into the model's lighting, or NULL */
	struct decal_s *pdecals;
} msurface_t;

/* the parallel array of per-face extras; a brush model's cache.data points at it */
typedef struct mextrasurf_s
{
	vec3_t mins, maxs;
	vec3_t origin; /* the centre of the face's bounds */
	msurfmesh_t *mesh;
	int dlight_s, dlight_t;
	int mirrortexturenum;
	matrix4x4 mirrormatrix;
	struct msurface_s *mirrorchain;
	struct msurface_s *detailchain;
	color24 *deluxemap; /* into world.deluxedata, or NULL */
	int reserved[32];
} mextrasurf_t;

typedef struct mnode_s
{
	/* common with mleaf_t */
	int contents; /* 0 for every node */
	int visframe;
	float minmaxs[6];
	struct mnode_s *parent;

	mplane_t *plane;
	struct mnode_s *children[2]; /* a node or, with negative contents, a leaf */
	unsigned short firstsurface;
	unsigned short numsurfaces;
} mnode_t;

struct efrag_s;

typedef struct mleaf_s
{
	/* common with mnode_t */
	int contents; /* negative: CONTENTS_* */
	int visframe;
	float minmaxs[6];
	struct mnode_s *parent;

	byte *compressed_vis; /* into the model's visdata, or NULL */
	struct efrag_s *efrags;
	msurface_t **firstmarksurface;
	int nummarksurfaces;
	byte *compressed_pas;
	byte ambient_sound_level[NUM_AMBIENTS];
} mleaf_t;

/* a clip node in memory, also hull 0 made from the nodes */
typedef struct
{
	int planenum;
	short children[2]; /* 0 or more: node index; negative: contents */
} dclipnode_t;

/*
 * A clipping hull: the tree of clipnodes from firstclipnode, over planes,
 * never walking past lastclipnode; the planes were pushed out by the box
 * clip_mins..clip_maxs (zero for hull 0 and box hulls).
 */
typedef struct hull_s
{
	dclipnode_t *clipnodes;
	mplane_t *planes;
	int firstclipnode;
	int lastclipnode;
	vec3_t clip_mins;
	vec3_t clip_maxs;
} hull_t;

/*
 * A slot of the model table; free when name is empty. A loaded model owns
 * mempool; an inline brush submodel ("*%i") has none and points into the
 * world's pool, so it is freed with the world.
 */
typedef struct model_s
{
	char name[64];     /* at most 63 characters, lower case, '/' only */
	qboolean needload; /* world.load_sequence when last found or loaded */

	modtype_t type;
	int numframes;
	byte *mempool;
	int flags; /* studio: the header's flags; brush submodels: MODEL_* */

	vec3_t mins, maxs;
	float radius;

	/* brush models */
	int firstmodelsurface, nummodelsurfaces;

	int numsubmodels;
	dmodel_t *submodels; /* studio: the sequence-group cache of the bone setup */

	int numplanes;
	mplane_t *planes;

	int numleafs; /* visible leaves, leaf 0 not counted */
	mleaf_t *leafs;

	int numvertexes;
	mvertex_t *vertexes;

	int numedges;
	medge_t *edges;

	int numnodes;
	mnode_t *nodes;

	int numtexinfo;
	mtexinfo_t *texinfo;

	int numsurfaces;
	msurface_t *surfaces;

	int numsurfedges;
	int *surfedges;

	int numclipnodes;
	dclipnode_t *clipnodes;

	int nummarksurfaces;
	msurface_t **marksurfaces; /* NULL entries: marks refused at load */

	hull_t hulls[MAX_MAP_HULLS];

	int numtextures;
	texture_t **textures;

	byte *visdata;
	color24 *lightdata;
	char *entities; /* the entity lump, NUL-terminated */

	cache_user_t cache; /* studio: file image; sprite: msprite_t; brush: mextrasurf_t[] */
} model_t;

/* the wad files the world's "wad" key names, base names in order */
typedef struct
{
	char wadnames[MAX_MAP_WADS][MAX_WAD_NAME];
	int count;
} wadlist_t;

/*
 * The loaded world map, cleared field by field while it loads (loading set);
 * the server reads it for spawning, hull choice and light sampling.
 */
typedef struct world_static_s
{
	qboolean loading;  /* only while the world file is being loaded */
	int block_size;    /* 1024 with FEATURE_LARGE_LIGHTMAPS, else 128 */
	int version;       /* 30 after the map-version lighting rule */
	int mapversion;    /* the worldspawn "mapversion" key */
	int load_sequence; /* one more per fresh world load */
	dword checksum;    /* unfinished CRC-32 of the map's lumps */

	char message[2048];
	char compiler[256];
	char generator[256];

	color24 *deluxedata; /* in the world's pool, or NULL */
	msurface_t **draw_surfaces;
	int max_surfaces; /* the largest face count of a submodel other than 0 */

	int visdatasize;
	int litdatasize;
	int vecdatasize;
	int entdatasize;
	int texdatasize;

	float hull_sizes[MAX_MAP_HULLS][3]; /* hulls 1-3: maxs - mins of the box; hull 0 zero */

	qboolean sky_sphere; /* never set on the server */
	qboolean has_mirrors;
	int lm_sample_size; /* 16 once a world has loaded; 0 before */

	vec3_t mins, maxs; /* all vertexes, widened by 1 */
	vec3_t size;       /* the unwidened box */
} world_static_t;

/* records whose layout a file fixes, or that the game library's meshes rely on */
static_assert(sizeof(dmodel_t) == DMODEL_SIZE, "dmodel_t is kept in the file's layout");
static_assert(sizeof(dclipnode_t) == DCLIPNODE_SIZE, "dclipnode_t is kept in the file's layout");
static_assert(sizeof(glvert_t) == 76, "glvert_t is 76 bytes");

#endif
