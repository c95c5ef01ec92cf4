/*
 * mod_studio.h - the server's view of studio models: bone setup, hitbox hulls
 * with their cache, attachments, bone positions, file bounds and the blending
 * handshake with the game library. Every result lives in static storage and
 * is overwritten by the next request of its kind: use or copy it first.
 */
#ifndef MOD_STUDIO_H
#define MOD_STUDIO_H

#include "orvond_types.h"
#include "com_model.h"
#include "studio.h"

struct edict_s;
struct convar_s;

/*
 * The bone matrices (world space) and entity transform of the last setup.
 * The game library's bone setup, when it replaced the engine's, writes them.
 */
extern matrix3x4 studio_bones[MAXSTUDIOBONES];
extern matrix3x4 studio_transform;

/* the bone setup in use: the engine's own, or the game library's after the handshake */
extern sv_blending_interface_t *pBlendAPI;
extern server_studio_api_t gStudioAPI;

/*
 * The server's variables "sv_skipshield" and "sv_allow_studio_attachment_angles":
 * the server hands them over once it registered them. Until then both read as 0.
 */
void Mod_SetStudioServerVariables(struct convar_s *skipshield, struct convar_s *attachment_angles);

/* the blending handshake: getBlendingInterface is the library's export, or NULL */
void Mod_InitStudioAPI(SV_BLENDING_INTERFACE_FUNC getBlendingInterface);
void Mod_ResetStudioAPI(void);

/* the engine's own bone setup; iBone -1 poses every bone */
void SV_StudioSetupBones(model_t *pModel, float frame, int sequence, const vec3_t angles, const vec3_t origin,
	const byte *pcontroller, const byte *pblending, int iBone, const struct edict_s *pEdict);

/*
 * One hull per hitbox in world space, widened by size (the moving box's half
 * extent); NULL without a file image. *numhitboxes is always set.
 */
hull_t *Mod_HullForStudio(model_t *model, float frame, int sequence, const vec3_t angles, const vec3_t origin,
	const vec3_t size, const byte *pcontroller, const byte *pblending, int *numhitboxes, const struct edict_s *pEdict);
int Mod_HitgroupForStudioHull(int index); /* of the last Mod_HullForStudio */

void Mod_StudioGetAttachment(const struct edict_s *e, int iAttachment, float *origin, float *angles);
void Mod_GetBonePosition(const struct edict_s *e, int iBone, float *origin, float *angles);
qboolean Mod_GetStudioBounds(const char *name, vec3_t mins, vec3_t maxs);

/* forgets every cached hitbox hull */
void Mod_ClearStudioCache(void);

#endif
