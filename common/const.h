/*
 * const.h - the numbers engine and game library agree on for entity
 * variables: the flag bits the engine tests, movement and solid types, the
 * effect bits, and the range of the entity-variable byte arrays. Compiles as C.
 */
#ifndef CONST_H
#define CONST_H

/* entvars_t.flags */
#define ENTFLAG_FLY            (1U << 0)
#define ENTFLAG_SWIM           (1U << 1)
#define ENTFLAG_CONVEYOR       (1U << 2) /* a ground entity that carries what stands on it */
#define ENTFLAG_CLIENT         (1U << 3)
#define ENTFLAG_INWATER        (1U << 4)
#define ENTFLAG_MONSTER        (1U << 5)
#define ENTFLAG_GODMODE        (1U << 6)
#define ENTFLAG_NOTARGET       (1U << 7)
#define ENTFLAG_ON_GROUND      (1U << 9)
#define ENTFLAG_PARTIAL_GROUND (1U << 10)
#define ENTFLAG_WATERJUMP      (1U << 11)
#define ENTFLAG_FAKE_CLIENT    (1U << 13) /* a bot */
#define ENTFLAG_DUCKING        (1U << 14)
#define ENTFLAG_FLOAT          (1U << 15)
#define ENTFLAG_WATER_IMMUNE   (1U << 17)
#define ENTFLAG_SLIME_IMMUNE   (1U << 18)
#define ENTFLAG_LAVA_IMMUNE    (1U << 19)
#define ENTFLAG_PROXY          (1U << 20)
#define ENTFLAG_ALWAYS_THINK   (1U << 21)
#define ENTFLAG_ON_CONVEYOR    (1U << 22)
#define ENTFLAG_MONSTERCLIP    (1U << 23) /* a brush that stops only movers carrying the same bit */
#define ENTFLAG_PART_OF_WORLD  (1U << 25)
#define ENTFLAG_CUSTOM_ENTITY  (1U << 29)
#define ENTFLAG_REMOVE         (1U << 30) /* freed by the engine after its mover ran */
#define ENTFLAG_DORMANT        (1U << 31)

/* entvars_t.movetype; the unnamed ones are told by number */
#define MOVETYPE_NONE     0
#define MOVETYPE_PUSH     7
#define MOVETYPE_BOUNCE   10
#define MOVETYPE_FOLLOW   12
#define MOVETYPE_PUSHSTEP 13
#define MOVETYPE_COMPOUND 14

/* entvars_t.solid */
#define SOLID_NOT      0
#define SOLID_TRIGGER  1
#define SOLID_BBOX     2
#define SOLID_SLIDEBOX 3
#define SOLID_BSP      4 /* a brush entity, possibly rotated */
#define SOLID_CUSTOM   5 /* collision decided by the library's physics interface */

/* entvars_t.effects */
#define EFFECT_INVLIGHT   (1U << 4)
#define EFFECT_NOINTERP   (1U << 5)
#define EFFECT_NODRAW     (1U << 7)
#define EFFECT_FULLBRIGHT (1U << 27)

#endif
