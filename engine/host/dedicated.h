/*
 * dedicated.h - the client, renderer, mixer, menu, console and video entry
 * points that shared code calls, with the decal and sound records the
 * renderer and the mixer keep over a level change. In the dedicated server
 * (dedicated.cpp) they answer no, none or "in game" and do nothing.
 */
#ifndef DEDICATED_H
#define DEDICATED_H

#include "orvond_types.h"
#include "fs_int.h"

#define FDECAL_STUDIO 0x40 /* decallist_t.flags: decal on a studio model */

/* the renderer's decal record, as kept over a level change */
typedef struct decallist_s
{
	vec3_t position;
	char name[64];
	int16_t entityIndex;
	byte depth;
	byte flags;
	float scale;
	vec3_t impactPlaneNormal;
	byte studio_state[64]; /* the model's pose; opaque to the host */
} decallist_t;

/* the mixer's sound record, as kept over a level change */
typedef struct soundlist_s
{
	char name[64];
	int16_t entnum;
	vec3_t origin;
	float volume;
	float attenuation;
	qboolean looping;
	byte channel;
	byte pitch;
	byte wordIndex;
	double samplePos;
	double forcedEnd;
} soundlist_t;

struct con_nprint_s;
struct movie_state_s;
struct wavdata_s;
typedef struct movie_state_s movie_state_t;

qboolean CL_Active(void);
qboolean CL_IsInGame(void); /* true: shared code treats the server as in game */
qboolean CL_IsInMenu(void);
qboolean CL_IsInConsole(void);
qboolean CL_IsIntermission(void);
qboolean CL_IsPlaybackDemo(void);
qboolean CL_DisableVisibility(void);
qboolean CL_IsBackgroundDemo(void);
qboolean CL_IsBackgroundMap(void);
int CL_GetMaxClients(void);
void CL_Drop(void);
void CL_ClearEdicts(void);
void CL_Disconnect(void);
void CL_Crashed(void);
void CL_WarnLostSplitPacket(void);
void CL_WriteMessageHistory(void);
void CL_ProcessFile(qboolean successfully_received, const char *filename);

void Con_Print(const char *txt);
void Con_NPrintf(int idx, const char *fmt, ...) ORVO_PRINTF(2, 3);
void Con_NXPrintf(struct con_nprint_s *info, const char *fmt, ...) ORVO_PRINTF(2, 3);

void Key_Init(void);
void IN_Init(void);
void Key_SetKeyDest(int key_dest);
void UI_SetActiveMenu(qboolean fActive);
qboolean UI_CreditsActive(void);

void Host_ClientFrame(void);
void Host_Credits(void);
void Host_InputFrame(void); /* runs the command buffer */

void R_ClearAllDecals(void);
void R_ClearStaticEntities(void);
int R_CreateDecalList(struct decallist_s *pList, qboolean changelevel);
struct ref_texfilter_s *R_FindTexFilter(const char *texname);

void S_StopSound(int entnum, int channel, const char *soundname);
int S_GetCurrentStaticSounds(soundlist_t *pout, int size);
int S_GetCurrentDynamicSounds(soundlist_t *pout, int size);
qboolean S_StreamGetCurrentState(char *currentTrack, char *loopTrack, fs_offset_t *position);
void S_StopBackgroundTrack(void);
void S_StopAllSounds(void);

void GL_FreeImage(const char *name);
void *GL_TextureData(uint32_t texnum);
void SCR_BeginLoadingPlaque(qboolean is_background);
void SCR_CheckStartupVids(void);
void Touch_InitConfig(void);

int pfnDrawConsoleString(int x, int y, char *string);
void pfnDrawSetTextColor(float r, float g, float b);
void pfnDrawConsoleStringLen(const char *pText, int *length, int *height);

/* video player: nothing in the server calls these */
qboolean AVI_Initailize(void);
void AVI_Shutdown(void);
movie_state_t *AVI_LoadVideo(const char *filename, qboolean load_audio, qboolean ignore_hwgamma);
movie_state_t *AVI_LoadVideoNoSound(const char *filename, qboolean ignore_hwgamma);
movie_state_t *AVI_GetState(int num);
void AVI_OpenVideo(movie_state_t *Avi, const char *filename, qboolean load_audio, qboolean ignore_hwgamma, int quiet);
void AVI_CloseVideo(movie_state_t *Avi);
void AVI_FreeVideo(movie_state_t *Avi);
qboolean AVI_IsActive(movie_state_t *Avi);
qboolean AVI_GetVideoInfo(movie_state_t *Avi, long *xres, long *yres, float *duration);
long AVI_GetVideoFrameNumber(movie_state_t *Avi, float time);
byte *AVI_GetVideoFrame(movie_state_t *Avi, long frame);
qboolean AVI_GetAudioInfo(movie_state_t *Avi, struct wavdata_s *snd_info);
fs_offset_t AVI_GetAudioChunk(movie_state_t *Avi, char *audiodata, long offset, long length);
qboolean AVI_SeekPosition(movie_state_t *Avi, dword offset);
qboolean AVI_ACMConvertAudio(movie_state_t *Avi);

#endif
