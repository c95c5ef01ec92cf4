/*
 * sys_con.h - the server console window (sys_con.cpp): plain line reading of
 * standard input, handed to the frame loop whole.
 */
#ifndef SYS_CON_H
#define SYS_CON_H

#include "orvond_types.h"

void  Wcon_Init(void);
void  Wcon_CreateConsole(void);
void  Wcon_DestroyConsole(void);
void  Wcon_Print(const char *pMsg);
void  Wcon_ReadInput(void);     /* once per frame: what standard input holds now */
char *Wcon_Input(void);         /* complete lines taken so far, once, or NULL */
void  Wcon_ShowConsole(qboolean show);
void  Wcon_DisableInput(void);
void  Wcon_Clear(void);         /* "clear": empties the terminal's screen, if any */

#endif
