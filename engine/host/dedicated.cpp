/*
 * dedicated.cpp - the client, renderer, mixer, menu, console and video entry
 * points that shared engine code calls. A dedicated server has none of them:
 * each answers "no", "none" or (CL_IsInGame) "in game" and does nothing else.
 */
#include "dedicated.h"
#include "system.h"
#include "cmd.h"

// Each signature from here down must match its declaration in dedicated.h. Changing parameter
// types here alone would define a separate C++ overload and leave the declared function undefined
// at link time.
qboolean CL_Active(void) { return false; }
qboolean CL_IsInGame(void) { return true; }
qboolean CL_IsInMenu(void) { return false; }
qboolean CL_IsInConsole(void) { return false; }
qboolean CL_IsIntermission(void) { return false; }
qboolean CL_IsPlaybackDemo(void) { return false; }
qboolean CL_DisableVisibility(void) { return false; }
qboolean CL_IsBackgroundDemo(void) { return false; }
qboolean CL_IsBackgroundMap(void) { return false; }
// A loop bounded by this count runs zero times, but the value cannot serve as a divisor.
int CL_GetMaxClients(void) { return 0; }
// Host_AbortWork calls this after SV_Shutdown and before Mod_ClearAll when a recoverable error
// abandons a frame.
void CL_Drop(void) {}
void CL_ClearEdicts(void) {}
void CL_Disconnect(void) {}
void CL_Crashed(void) {}
void CL_WarnLostSplitPacket(void) {}
void CL_WriteMessageHistory(void) {}
// Host_Main hands this to HTTP_SetProcessHook before HTTP_Init, so its signature has to stay the
// one that hook takes.
void CL_ProcessFile(qboolean successfully_received, const char *filename)
{
	(void)successfully_received; /* finished downloads are not processed further */
	(void)filename;
}

void Con_Print(const char *txt) { (void)txt; }
// The variable arguments are never read, so no va_list is needed.
void Con_NPrintf(int idx, const char *fmt, ...)
{
	(void)idx;
	(void)fmt;
}
void Con_NXPrintf(struct con_nprint_s *info, const char *fmt, ...)
{
	(void)info;
	(void)fmt;
}

void Key_Init(void) {}
void IN_Init(void) {}
void Key_SetKeyDest(int key_dest) { (void)key_dest; }
void UI_SetActiveMenu(qboolean fActive) { (void)fActive; }
qboolean UI_CreditsActive(void) { return false; }

void Host_ClientFrame(void) {}
void Host_Credits(void) {}
// Host_Frame calls this on accepted frames, before Host_GetConsoleCommands and Host_ServerFrame,
// so text queued earlier runs ahead of typed lines and the server's work. For example, a
// "stuffcmds" that Host_Main queues after its last Cbuf_Execute first runs here. Emptying this
// like its neighbours would delay such text until something else executes the buffer.
void Host_InputFrame(void) { Cbuf_Execute(); }

void R_ClearAllDecals(void) {}
void R_ClearStaticEntities(void) {}
int R_CreateDecalList(struct decallist_s *pList, qboolean changelevel)
{
	(void)pList;
	(void)changelevel;
	// Zero entries: pList is left as it was, so a caller must go by the count and not read the
	// array.
	return 0;
}
struct ref_texfilter_s *R_FindTexFilter(const char *texname)
{
	(void)texname;
	return NULL;
}

void S_StopSound(int entnum, int channel, const char *soundname)
{
	(void)entnum;
	(void)channel;
	(void)soundname;
}
// The returned count is the only result, since pout is not written even when size is positive.
int S_GetCurrentStaticSounds(soundlist_t *pout, int size)
{
	(void)pout;
	(void)size;
	return 0;
}
int S_GetCurrentDynamicSounds(soundlist_t *pout, int size)
{
	(void)pout;
	(void)size;
	return 0;
}
// Neither track name nor the position is written, so callers have to test the result before
// reading them.
qboolean S_StreamGetCurrentState(char *currentTrack, char *loopTrack, fs_offset_t *position)
{
	(void)currentTrack;
	(void)loopTrack;
	(void)position;
	return false;
}
void S_StopBackgroundTrack(void) {}
void S_StopAllSounds(void) {}

void GL_FreeImage(const char *name) { (void)name; }
void *GL_TextureData(uint32_t texnum)
{
	(void)texnum;
	return NULL;
}
void SCR_BeginLoadingPlaque(qboolean is_background) { (void)is_background; }
void SCR_CheckStartupVids(void) {}
void Touch_InitConfig(void) {}

int pfnDrawConsoleString(int x, int y, char *string)
{
	(void)x;
	(void)y;
	(void)string;
	return 0;
}
void pfnDrawSetTextColor(float r, float g, float b)
{
	(void)r;
	(void)g;
	(void)b;
}
// A caller that reads length or height afterwards must have set them itself.
void pfnDrawConsoleStringLen(const char *pText, int *length, int *height)
{
	(void)pText; /* the outputs stay unwritten */
	(void)length;
	(void)height;
}

// The spelling is part of the interface: dedicated.h declares the same name, so both have to
// change together.
qboolean AVI_Initailize(void)
{
	MsgDev(D_INFO, "AVI: Not supported\n");
	return false;
}
void AVI_Shutdown(void) {}
// No movie is ever created, so callers get NULL as the handle. The functions below ignore their
// Avi argument and accept that NULL.
movie_state_t *AVI_LoadVideo(const char *filename, qboolean load_audio, qboolean ignore_hwgamma)
{
	(void)filename;
	(void)load_audio;
	(void)ignore_hwgamma;
	return NULL;
}
movie_state_t *AVI_LoadVideoNoSound(const char *filename, qboolean ignore_hwgamma)
{
	(void)filename;
	(void)ignore_hwgamma;
	return NULL;
}
movie_state_t *AVI_GetState(int num)
{
	(void)num;
	return NULL;
}
void AVI_OpenVideo(movie_state_t *Avi, const char *filename, qboolean load_audio, qboolean ignore_hwgamma, int quiet)
{
	(void)Avi;
	(void)filename;
	(void)load_audio;
	(void)ignore_hwgamma;
	(void)quiet;
}
void AVI_CloseVideo(movie_state_t *Avi) { (void)Avi; }
void AVI_FreeVideo(movie_state_t *Avi) { (void)Avi; }
qboolean AVI_IsActive(movie_state_t *Avi)
{
	(void)Avi;
	return false;
}
qboolean AVI_GetVideoInfo(movie_state_t *Avi, long *xres, long *yres, float *duration)
{
	(void)Avi;
	(void)xres;
	(void)yres;
	(void)duration;
	// With false, xres, yres and duration keep whatever the caller had in them.
	return false;
}
long AVI_GetVideoFrameNumber(movie_state_t *Avi, float time)
{
	(void)Avi;
	(void)time;
	// Zero could also be a real frame number, so it does not signal failure.
	return 0;
}
byte *AVI_GetVideoFrame(movie_state_t *Avi, long frame)
{
	(void)Avi;
	(void)frame;
	return NULL;
}
qboolean AVI_GetAudioInfo(movie_state_t *Avi, struct wavdata_s *snd_info)
{
	(void)Avi;
	(void)snd_info;
	return false;
}
fs_offset_t AVI_GetAudioChunk(movie_state_t *Avi, char *audiodata, long offset, long length)
{
	(void)Avi;
	(void)audiodata;
	(void)offset;
	(void)length;
	// No bytes were produced and audiodata is untouched; a loop that reads until length is reached
	// must stop on zero.
	return 0;
}
qboolean AVI_SeekPosition(movie_state_t *Avi, dword offset)
{
	(void)Avi;
	(void)offset;
	return false;
}
qboolean AVI_ACMConvertAudio(movie_state_t *Avi)
{
	(void)Avi;
	return false;
}
