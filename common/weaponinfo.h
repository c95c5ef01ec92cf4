/*
 * weaponinfo.h - the predicted state of one weapon, filled by the game library
 * (pfnGetWeaponData) and delta-coded as table "weapon_data_t". Compiles as C.
 */
#ifndef WEAPONINFO_H
#define WEAPONINFO_H

#include "orvond_types.h"

typedef struct weapon_data_s
{
	int m_iId;
	int m_iClip;
	float m_flNextPrimaryAttack;
	float m_flNextSecondaryAttack;
	float m_flTimeWeaponIdle;
	int m_fInReload;
	int m_fInSpecialReload;
	float m_flNextReload;
	float m_flPumpTime;
	float m_fReloadTime;
	float m_fAimedDamage;
	float m_fNextAimBonus;
	int m_fInZoom;
	int m_iWeaponState;
	int iuser1;
	int iuser2;
	int iuser3;
	int iuser4;
	float fuser1;
	float fuser2;
	float fuser3;
	float fuser4;
} weapon_data_t;

#endif
