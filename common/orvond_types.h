/*
 * orvond_types.h - the scalar and vector types of every interface, shared with
 * the game library (compiles as C and C++). Sizes are fixed by the 64-bit
 * interface rules: qboolean is 32 bits, string_t a signed 32-bit offset.
 */
#ifndef ORVOND_TYPES_H
#define ORVOND_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

typedef unsigned char byte;
typedef uint16_t word;
typedef uint32_t dword;
typedef int qboolean; /* false 0, true 1 */

#define MAX_STRING 256 /* the text buffer of names, paths and messages in every interface */
typedef char string[MAX_STRING];

typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];
typedef vec_t matrix3x4[3][4];
typedef vec_t matrix4x4[4][4];

typedef int32_t string_t; /* distance from pStringBase, 0 is the empty string */

/*
 * Everything is compiled with hidden visibility: only a name declared
 * ORVO_EXPORT reaches the dynamic symbol table, under its plain C name.
 */
#if defined(__GNUC__)
#define ORVO_VISIBLE __attribute__((visibility("default")))
#else
#define ORVO_VISIBLE
#endif
#ifdef __cplusplus
#define ORVO_EXPORT extern "C" ORVO_VISIBLE
#else
#define ORVO_EXPORT ORVO_VISIBLE
#endif

/* format checking of printf-style functions: a wrong argument is a warning */
#if defined(__GNUC__)
#define ORVO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ORVO_PRINTF(fmt, args)
#endif

#endif
