/*
 * mathlib.h - vectors, angles, bounds, quaternions and 3x4 / 4x4 matrices.
 * Angles are degrees (pitch, yaw, roll); AngleVectors and the entity matrices
 * take a positive pitch as looking down, VectorAngles returns a pitch that is
 * positive for a direction pointing up. Quaternions are (x, y, z, w).
 * A matrix3x4 row-major: columns 0-2 are forward, left, up, column 3 the origin.
 */
#ifndef MATHLIB_H
#define MATHLIB_H

#include <math.h>
#include "orvond_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef M_PI
/* Some math.h versions leave M_PI out unless asked, hence the guard. */
#define M_PI 3.14159265358979323846
#endif
/* The float form keeps float expressions from being promoted to double. */
#define M_PI_F ((float)M_PI)

#define DEG2RAD_F  0.017453292f /* degrees to radians */
#define RAD2DEG_F  57.29578f    /* radians to degrees */
/* The argument is bracketed, so a sum such as DEG2RAD(a + b) converts as a whole. */
#define DEG2RAD(a) ((a)*DEG2RAD_F)
#define RAD2DEG(a) ((a)*RAD2DEG_F)

/* The empty box is inside out, with mins above maxs, so the first point added replaces both. This
   holds only for coordinates between -999999 and 999999. */
#define EMPTY_BOUNDS_MIN 999999.0f
#define EMPTY_BOUNDS_MAX -999999.0f

/* These macros evaluate their arguments several times, so an argument must not have side effects
   such as i++. */
#define DotProduct(x, y)      ((x)[0] * (y)[0] + (x)[1] * (y)[1] + (x)[2] * (y)[2])
/* Components of c are written while a and b are still being read, so c must be a separate array. */
#define CrossProduct(a, b, c) ((c)[0] = (a)[1] * (b)[2] - (a)[2] * (b)[1], \
	(c)[1] = (a)[2] * (b)[0] - (a)[0] * (b)[2], (c)[2] = (a)[0] * (b)[1] - (a)[1] * (b)[0])
/* Each component depends only on the same component of the inputs, so c may be a or b. */
#define VectorSubtract(a, b, c) ((c)[0] = (a)[0] - (b)[0], (c)[1] = (a)[1] - (b)[1], (c)[2] = (a)[2] - (b)[2])
#define VectorAdd(a, b, c)      ((c)[0] = (a)[0] + (b)[0], (c)[1] = (a)[1] + (b)[1], (c)[2] = (a)[2] + (b)[2])
#define VectorCopy(a, b)        ((b)[0] = (a)[0], (b)[1] = (a)[1], (b)[2] = (a)[2])
#define Vector4Copy(a, b)       ((b)[0] = (a)[0], (b)[1] = (a)[1], (b)[2] = (a)[2], (b)[3] = (a)[3])
/* The factor s is evaluated once per component; pass a variable rather than a costly call. */
#define VectorScale(in, s, out) ((out)[0] = (in)[0] * (s), (out)[1] = (in)[1] * (s), (out)[2] = (in)[2] * (s))
/* Computes a + s * b. The output may be a, which is how VectorVectors removes the part along
   forward. */
#define VectorMA(a, s, b, c)    ((c)[0] = (a)[0] + (s) * (b)[0], (c)[1] = (a)[1] + (s) * (b)[1], (c)[2] = (a)[2] + (s) * (b)[2])
#define VectorSet(v, x, y, z)   ((v)[0] = (x), (v)[1] = (y), (v)[2] = (z))
#define VectorClear(v)          ((v)[0] = (v)[1] = (v)[2] = 0.0f)
#define VectorNegate(a, b)      ((b)[0] = -(a)[0], (b)[1] = -(a)[1], (b)[2] = -(a)[2])
/* Exact comparison without a tolerance: values that differ by rounding are unequal, and a NaN
   equals nothing. */
#define VectorCompare(a, b)     ((a)[0] == (b)[0] && (a)[1] == (b)[1] && (a)[2] == (b)[2])
#define VectorIsNull(v)         ((v)[0] == 0.0f && (v)[1] == 0.0f && (v)[2] == 0.0f)
#define VectorAverage(a, b, o)  ((o)[0] = ((a)[0] + (b)[0]) * 0.5f, (o)[1] = ((a)[1] + (b)[1]) * 0.5f, (o)[2] = ((a)[2] + (b)[2]) * 0.5f)
/* A fraction of 0 gives a and 1 gives b; values outside that range extrapolate. */
#define VectorLerp(a, f, b, c)  ((c)[0] = (a)[0] + (f) * ((b)[0] - (a)[0]), \
	(c)[1] = (a)[1] + (f) * ((b)[1] - (a)[1]), (c)[2] = (a)[2] + (f) * ((b)[2] - (a)[2]))
/* The sum of squares is formed in the vector's own type and only the root is taken in double. */
#define VectorLength(a)      ((float)sqrt((double)DotProduct(a, a)))
/* The squared length saves the root when lengths are only compared; compare it with a squared
   limit. */
#define VectorLength2(a)     (DotProduct(a, a))
#define VectorDistance(a, b) ((float)sqrt((double)(((a)[0] - (b)[0]) * ((a)[0] - (b)[0]) + \
	((a)[1] - (b)[1]) * ((a)[1] - (b)[1]) + ((a)[2] - (b)[2]) * ((a)[2] - (b)[2]))))
/* Normalises in place and yields the old length, so a caller can get direction and distance from
   one call. */
#define VectorNormalize(v)        VectorNormalizeLength2((v), (v))
#define VectorNormalize2(v, dest) VectorNormalizeLength2((v), (dest))

/* A namespace-scope const is local to its file in C++ unless declared extern first, so the sources
   defining these three must include this header. */
extern const vec3_t vec3_origin;
extern const matrix3x4 matrix3x4_identity;
extern const matrix4x4 matrix4x4_identity;

/* scalars and angles */
float anglemod(float a);   /* quantised to 1/65536 turn, in [0, 360) */
/* Meant for places where a small relative error does not matter; VectorNormalize takes the exact
   root. */
float rsqrt(float number); /* approximate 1/sqrt, 0 for 0 */
void SinCos(float radians, float *sine, float *cosine);
/* Half floats hold about three decimal digits, so a round trip through both functions can change
   the value slightly. */
word FloatToHalf(float v);
float HalfToFloat(word h);
/* The result is 0 to 7 and can index a table of eight cases. */
int SignbitsForPlane(const vec3_t normal);
/* Returns at least 1, also for zero and negative values. */
int NearestPOW(int value, qboolean roundDown);
float RemapVal(float val, float A, float B, float C, float D);
float ApproachVal(float target, float value, float speed);
/* Degrees in all three components, each blended on its own. Out may be start or end. */
void InterpolateAngles(const vec3_t start, const vec3_t end, vec3_t out, float frac);

/* vectors and bounds */
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up); /* outputs may be NULL */
/* A null angles does nothing, and a null forward clears angles. Negate the pitch before giving the
   result to AngleVectors, which takes the opposite sign. */
void VectorAngles(const float *forward, float *angles);
/* Expects the unit, mutually perpendicular axes that AngleVectors produces and uses its pitch
   sign. */
void VectorsAngles(const vec3_t forward, const vec3_t right, const vec3_t up, vec3_t angles);
void VectorVectors(const vec3_t forward, vec3_t right, vec3_t up);
float VectorNormalizeLength2(const vec3_t v, vec3_t out); /* out untouched for a zero v */
/* Degrees, counter-clockwise when dir points at the viewer. */
void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees);
/* Call this before the first AddPointToBounds, otherwise old limits stay in the box. */
void ClearBounds(vec3_t mins, vec3_t maxs);
void AddPointToBounds(const vec3_t v, vec3_t mins, vec3_t maxs);
/* inline: the clipping walks test every linked entity's box against the move's */
static inline qboolean BoundsIntersect(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2)
{
	for (int i = 0; i < 3; i++)
	{
		/* One separated axis is enough to rule out contact. The comparisons are strict, so boxes
		   that only share a face still intersect. */
		if (mins1[i] > maxs2[i] || maxs1[i] < mins2[i])
			return false;
	}
	return true;
}
qboolean BoundsAndSphereIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t origin, float radius);
/* For a box of -16..16 by -16..16 by -36..36 the radius is about 42.5. */
float RadiusFromBounds(const vec3_t mins, const vec3_t maxs);

/* quaternions */
void AngleQuaternion(const vec3_t angles, vec4_t q, qboolean studio); /* studio: radians roll, pitch, yaw */
void QuaternionSlerp(const vec4_t p, vec4_t q, float t, vec4_t qt);   /* may negate q in place */
/* Returns degrees as pitch, yaw, roll, not the radian order that the studio form of
   AngleQuaternion takes. */
void QuaternionAngle(const vec4_t q, vec3_t angles);

/* matrices; out never overlaps an input */
void Matrix3x4_VectorTransform(const matrix3x4 in, const float v[3], float out[3]);
void Matrix3x4_VectorITransform(const matrix3x4 in, const float v[3], float out[3]);
void Matrix3x4_VectorRotate(const matrix3x4 in, const float v[3], float out[3]);
void Matrix3x4_VectorIRotate(const matrix3x4 in, const float v[3], float out[3]);
/* The product applies in2 first and in1 second, so a child's local transform goes in as in2 and
   its parent's as in1. */
void Matrix3x4_ConcatTransforms(matrix3x4 out, const matrix3x4 in1, const matrix3x4 in2);
void Matrix3x4_SetOrigin(matrix3x4 out, float x, float y, float z);
void Matrix3x4_OriginFromMatrix(const matrix3x4 in, float *out);
void Matrix3x4_FromOriginQuat(matrix3x4 out, const vec4_t quaternion, const vec3_t origin);
void Matrix3x4_CreateFromEntity(matrix3x4 out, const vec3_t angles, const vec3_t origin, float scale);
void Matrix3x4_AnglesFromMatrix(const matrix3x4 in, vec3_t out);
/* The plane is the set of points where the dot product with normal equals d; normal must have unit
   length. */
void Matrix3x4_TransformPositivePlane(const matrix3x4 in, const vec3_t normal, float d, vec3_t out, float *dist);
void Matrix3x4_Invert_Simple(matrix3x4 out, const matrix3x4 in1);

void Matrix4x4_VectorTransform(const matrix4x4 in, const float v[3], float out[3]);
void Matrix4x4_VectorITransform(const matrix4x4 in, const float v[3], float out[3]);
void Matrix4x4_VectorRotate(const matrix4x4 in, const float v[3], float out[3]);
void Matrix4x4_VectorIRotate(const matrix4x4 in, const float v[3], float out[3]);
void Matrix4x4_ConcatTransforms(matrix4x4 out, const matrix4x4 in1, const matrix4x4 in2);
void Matrix4x4_SetOrigin(matrix4x4 out, float x, float y, float z);
void Matrix4x4_OriginFromMatrix(const matrix4x4 in, float *out);
void Matrix4x4_FromOriginQuat(matrix4x4 out, const vec4_t quaternion, const vec3_t origin);
void Matrix4x4_CreateFromEntity(matrix4x4 out, const vec3_t angles, const vec3_t origin, float scale);
void Matrix4x4_ConvertToEntity(const matrix4x4 in, vec3_t angles, vec3_t origin);
void Matrix4x4_TransformPositivePlane(const matrix4x4 in, const vec3_t normal, float d, vec3_t out, float *dist);
/* For planes written as dot product plus d equals zero, which is why the origin's share is
   subtracted. */
void Matrix4x4_TransformStandardPlane(const matrix4x4 in, const vec3_t normal, float d, vec3_t out, float *dist);
/* Only for a rotation with one uniform, non-zero scale; Matrix4x4_Invert_Full handles the other
   cases. */
void Matrix4x4_Invert_Simple(matrix4x4 out, const matrix4x4 in1);
void Matrix4x4_Transpose(matrix4x4 out, const matrix4x4 in1);
qboolean Matrix4x4_Invert_Full(matrix4x4 out, const matrix4x4 in1); /* false for a singular matrix, out untouched */

#ifdef __cplusplus
}
#endif

#endif
