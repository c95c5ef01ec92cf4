/*
 * sys_con.h - the server console window (sys_con.cpp): a line editor on a
 * terminal, plain line reading of standard input otherwise; typed lines are
 * handed to the frame loop whole. "-nowcon" leaves it out.
 */
#ifndef SYS_CON_H
#define SYS_CON_H

#include "orvond_types.h"

void Wcon_Init(void);
void Wcon_CreateConsole(void);
void Wcon_DestroyConsole(void);
void Wcon_Print(const char *pMsg);
void Wcon_ReadInput(void); /* once per frame: what standard input holds now */
char *Wcon_Input(void);    /* complete lines taken so far, once, or NULL */
void Wcon_ShowConsole(qboolean show);
void Wcon_DisableInput(void);
void Wcon_HideInput(void); /* before output: the input line is erased, redrawn after */
void Wcon_Clear(void);     /* "clear": empties the terminal's screen, if any */

#endif
