/*
 * sv_light.cpp - light styles and the light of an entity. sv.lightstyles
 * lives with the level; a style's value is recomputed every physics frame
 * from its pattern and its own clock. Entity light samples the world's
 * lightmap under the entity; every sample read lies inside the light lump.
 */
#include "server.h"
#include "sv_game.h"
#include "system.h"
#include "host_error.h"
#include "com_state.h"
#include "crtlib.h"
#include "mathlib.h"
#include "cvar.h"
#include "const.h"
#include "model.h"
#include "net_buffer.h"
#include "protocol.h"

#include <math.h>
#include <string.h>

vec3_t sv_pointColor;

/* letters outside 'a'..'z' are held to the nearest end, so no value is negative */
static float StyleLevel(char letter)
{
	const int level = (int)(unsigned char)letter - 'a';
	return (float)(level < 0 ? 0 : level > 25 ? 25
											  : level);
}

void SV_SetLightStyle(int style, const char *s, float f)
{
	if (style < 0 || style >= MAX_LIGHTSTYLES)
	{
		MsgDev(D_ERROR, "SV_SetLightStyle: style %i out of range\n", style);
		return;
	}

	lightstyle_t *ls = &sv.lightstyles[style];
	ls->time = f;
	if (s)
	{
		Q_strncpy(ls->pattern, s, sizeof(ls->pattern));
		ls->length = (int)Q_strlen(ls->pattern);
		for (int i = 0; i < ls->length; i++)
			ls->map[i] = StyleLevel(ls->pattern[i]);
	}
	else
		ls->length = 0; /* the text stays for the sign-on lists */

	if (sv.state != ss_active)
		return; /* clients get the table at sign-on */

	MSG_WriteByte(&sv.reliable_datagram, svc_lightstyle);
	MSG_WriteByte(&sv.reliable_datagram, style);
	BF_WriteString(&sv.reliable_datagram, ls->pattern);
	BF_WriteFloat(&sv.reliable_datagram, ls->time);
}

const char *SV_GetLightStyle(int style)
{
	if (style < 0)
		style = 0;
	if (style >= MAX_LIGHTSTYLES)
		Host_Error("SV_GetLightStyle: style: %i >= %d\n", style, MAX_LIGHTSTYLES);
	return sv.lightstyles[style].pattern;
}

void pfnLightStyle(int style, const char *val)
{
	if (style < 0)
		style = 0;
	if (style >= MAX_LIGHTSTYLES)
		Host_Error("SV_LightStyle: style: %i >= %d\n", style, MAX_LIGHTSTYLES);
	SV_SetLightStyle(style, val, 0.0f);
}

void SV_RunLightStyles(void)
{
	const float scale = sv_lighting_modulate ? sv_lighting_modulate->value : 0.6f;

	for (int i = 0; i < MAX_LIGHTSTYLES; i++)
	{
		lightstyle_t *ls = &sv.lightstyles[i];

		ls->time += (float)com.frametime;
		if (!isfinite(ls->time))
			ls->time = 0.0f; /* a restored clock could be anything */

		if (ls->length <= 0)
			ls->value = scale;
		else if (ls->length == 1)
			ls->value = ls->map[0] / 12.0f * scale;
		else
		{
			/* ten letters a second; a clock set before zero counts back through the pattern */
			int frame = (int)fmod(trunc((double)ls->time * 10.0), (double)ls->length);
			if (frame < 0)
				frame += ls->length;
			ls->value = ls->map[frame] / 12.0f * scale;
		}
	}
}

/* samples of the world's light lump, as the loader stored them */
static int64_t LightSampleCount(void)
{
	return world.version == Q1BSP_VERSION ? world.litdatasize : world.litdatasize / 3;
}

/* the colour of surf at (s, t), summed over its styles; false when it has no lightmap there */
static qboolean SampleSurface(const model_t *model, const msurface_t *surf, int s, int t)
{
	const int size = world.lm_sample_size;

	if (!surf->samples)
		return true; /* lit but without samples: the colour stays as it was */
	if (size <= 0 || !model->lightdata)
		return true;

	const int64_t smax = surf->extents[0] / size + 1;
	const int64_t tmax = surf->extents[1] / size + 1;
	const int64_t block = smax * tmax;
	const int64_t limit = LightSampleCount();
	int64_t at = (int64_t)(surf->samples - model->lightdata) + (t / size) * smax + s / size;

	VectorClear(sv_pointColor);
	for (int map = 0; map < MAX_LIGHTMAPS && surf->styles[map] != 255; map++, at += block)
	{
		if (at < 0 || at >= limit)
			break; /* a style's block past the lump is not read */
		const color24 *c = &model->lightdata[at];
		const float scale = sv.lightstyles[surf->styles[map]].value;
		sv_pointColor[0] += c->r * scale;
		sv_pointColor[1] += c->g * scale;
		sv_pointColor[2] += c->b * scale;
	}
	return true;
}

/* the lit surface of node that mid lies on, if any */
static qboolean LightSurfaces(const model_t *model, const mnode_t *node, const vec3_t mid)
{
	for (int i = 0; i < node->numsurfaces; i++)
	{
		const int index = node->firstsurface + i;
		if (index >= model->numsurfaces)
			break;
		const msurface_t *surf = &model->surfaces[index];
		const mtexinfo_t *tex = surf->texinfo;
		if ((surf->flags & SURF_DRAWTILED) || !tex)
			continue;

		const float ds = DotProduct(mid, tex->vecs[0]) + tex->vecs[0][3] - surf->texturemins[0];
		const float dt = DotProduct(mid, tex->vecs[1]) + tex->vecs[1][3] - surf->texturemins[1];
		/* cut toward zero and then held to 0..extents; NaN fails both tests */
		if (!(ds > -1.0f && ds < surf->extents[0] + 1.0f) || !(dt > -1.0f && dt < surf->extents[1] + 1.0f))
			continue;
		return SampleSurface(model, surf, (int)ds, (int)dt);
	}
	return false;
}

qboolean SV_RecursiveLightPoint(model_t *model, mnode_t *node, const vec3_t start, const vec3_t end)
{
	vec3_t from, to, mid;

	if (!model)
		return false;
	VectorCopy(start, from);
	VectorCopy(end, to);

	/* the far side is walked in this loop, only the near side recurses */
	while (node && node->contents >= 0)
	{
		const mplane_t *plane = node->plane;
		float front, back;

		if (plane->type < 3)
		{
			front = from[plane->type] - plane->dist;
			back = to[plane->type] - plane->dist;
		}
		else
		{
			front = DotProduct(from, plane->normal) - plane->dist;
			back = DotProduct(to, plane->normal) - plane->dist;
		}

		const int side = front < 0.0f;
		if ((back < 0.0f) == side)
		{
			node = node->children[side];
			continue;
		}

		const float frac = front / (front - back);
		VectorLerp(from, frac, to, mid);

		if (SV_RecursiveLightPoint(model, node->children[side], from, mid))
			return true;
		if (LightSurfaces(model, node, mid))
			return true;

		node = node->children[side ^ 1];
		VectorCopy(mid, from);
	}
	return false;
}

int SV_LightForEntity(edict_t *pEdict)
{
	vec3_t start, end;

	if (!pEdict)
		return 0;
	if ((unsigned)pEdict->v.effects & EFFECT_FULLBRIGHT)
		return 255;
	if (!sv.worldmodel || !sv.worldmodel->lightdata || !sv.worldmodel->nodes)
		return 255;
	if ((unsigned)pEdict->v.flags & ENTFLAG_CLIENT)
	{
		const int level = pEdict->v.light_level; /* kept by the game's player code */
		return level < 0 ? 0 : level > 255 ? 255
										   : level;
	}

	VectorCopy(pEdict->v.origin, start);
	VectorCopy(pEdict->v.origin, end);
	if ((unsigned)pEdict->v.effects & EFFECT_INVLIGHT)
		end[2] += world.size[2];
	else
		end[2] -= world.size[2];

	VectorSet(sv_pointColor, 1.0f, 1.0f, 1.0f);
	SV_RecursiveLightPoint(sv.worldmodel, sv.worldmodel->nodes, start, end);

	const float light = (sv_pointColor[0] + sv_pointColor[1] + sv_pointColor[2]) / 3.0f;
	if (!(light > 0.0f))
		return 0; /* NaN included */
	return light >= 255.0f ? 255 : (int)light;
}

int pfnGetEntityIllum(edict_t *pEnt)
{
	if (!SV_IsValidEdict(pEnt))
	{
		MsgDev(D_WARN, "SV_GetEntityIllum: invalid entity %s\n", pEnt ? "freed" : "(null)");
		return 0;
	}
	return SV_LightForEntity(pEnt);
}
