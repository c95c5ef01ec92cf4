/*
 * mathlib.cpp - scalars, angles, vectors, bounds and quaternions. Everything is
 * pure arithmetic on the caller's arrays; AngleVectors keeps its sines in
 * locals. The matrices are matrixlib.cpp.
 */
#include "mathlib.h"

#include <string.h>

#include <float.h>

// QuaternionAngle passes this as the origin when it needs a pure rotation matrix.
const vec3_t vec3_origin = { 0.0f, 0.0f, 0.0f };

/* float bits through memcpy: no aliasing games */
static inline dword float_bits(float f)
{
	dword u;
	memcpy(&u, &f, sizeof(u));
	return u;
}

static inline float bits_float(dword u)
{
	float f;
	memcpy(&f, &u, sizeof(f));
	return f;
}

float anglemod(float a)
{
	/* the turn in 1/65536 steps, truncated toward zero; low 16 bits keep the result in [0, 360) */
	double steps = (double)a * (65536.0 / 360.0);
	int64_t whole;

	if (!(steps == steps) || steps > 9.2e18 || steps < -9.2e18)
		return 0.0f; /* NaN or beyond any representable turn count */
	// The range test above has to come first, since converting a double that does not fit int64_t
	// is undefined.
	whole = (int64_t)steps;
	// For -90 degrees the step count is -16384, whose low 16 bits are 49152, and 49152 * 360 /
	// 65536 gives 270.
	return (360.0f / 65536.0f) * (float)((uint64_t)whole & 0xFFFF);
}

// The bit trick gives a first guess and a single Newton step refines it, so the result is close
// but not exact: for 4 the guess is about 0.483 and the step returns about 0.4992. The number must
// not be negative.
float rsqrt(float number)
{
	float y;

	if (number == 0.0f)
		return 0.0f;

	y = bits_float(0x5F3759DFu - (float_bits(number) >> 1));
	return y * (1.5f - 0.5f * number * y * y);
}

void SinCos(float radians, float *sine, float *cosine)
{
	*sine = sinf(radians);
	*cosine = cosf(radians);
}

// Packs sign, 5 exponent bits and 10 mantissa bits. Dropped mantissa bits are cut off, not
// rounded. 1.0f is 0x3F800000 and becomes 0x3C00.
word FloatToHalf(float v)
{
	dword i = float_bits(v);
	dword e = (i >> 23) & 0xFF;
	dword m = i & 0x007FFFFF;
	dword h;

	// A float exponent of 112 or less lies below the smallest normal half, so the implied leading
	// one is added and shifted into the mantissa: 2^-15 has exponent 112, shift 1, and gives
	// 0x0200.
	if (e <= 112)
	{
		dword shift = 113 - e; /* 1 .. 113: shifts of 32 or more give 0 */
		h = shift < 32 ? ((m + 0x00800000u) >> shift) >> 13 : 0;
	}
	else
	{
		h = (i >> 13) & 0x3FFF; /* bits 13 to 26 */
	}

	h |= ((i >> 30) & 1) << 14;
	h |= ((i >> 31) & 1) << 15;
	return (word)h;
}

// Exponent 31 is read as an ordinary power of two here, not as infinity or NaN.
float HalfToFloat(word h)
{
	dword sign = (dword)(h & 0x8000) << 16;
	dword exponent = (h >> 10) & 0x1F;
	dword mantissa = h & 0x03FF;

	// Adding 112 to the exponent moves it from the half's bias of 15 to the float's bias of 127.
	if (exponent)
		return bits_float(sign | (((dword)(h & 0x7FFF) << 13) + (112u << 23)));

	if (!mantissa)
		return bits_float(sign);

	/* subnormal: normalise the mantissa, lowering the exponent once per shift */
	dword e = 113;
	// The loop ends because the mantissa is not zero here. 0x0200 needs one shift, which leaves
	// exponent 112 and so 2^-15.
	while (!(mantissa & 0x0400))
	{
		mantissa <<= 1;
		e--;
	}
	mantissa &= 0x03FF;
	return bits_float(sign | (e << 23) | (mantissa << 13));
}

// Bit i is set when component i is below zero, so (-1, 0, -1) gives 5. A negative zero counts as
// positive.
int SignbitsForPlane(const vec3_t normal)
{
	int bits = 0;

	for (int i = 0; i < 3; i++)
	{
		if (normal[i] < 0.0f)
			bits |= 1 << i;
	}
	return bits;
}

int NearestPOW(int value, qboolean roundDown)
{
	int n = 1;

	if (value < 2)
		return 1;

	// The second test stops n at 2^30, because one more shift would overflow a signed int.
	while (n < value && n < (1 << 30))
		n <<= 1;

	// An exact power is kept either way: 8 stays 8, while 5 gives 8, or 4 when rounding down.
	if (roundDown && n != value)
		n >>= 1;

	return n;
}

// A and B must differ. The result is not clamped: with 0..10 mapped to 100..200, 5 gives 150 and
// 15 gives 250.
float RemapVal(float val, float A, float B, float C, float D)
{
	return C + (D - C) * (val - A) / (B - A);
}

// Moves by at most speed and lands on the target without overshooting: from 0 toward 10 at speed 3
// the values are 3, 6, 9, 10. Speed must not be negative.
float ApproachVal(float target, float value, float speed)
{
	float delta = target - value;

	if (delta > speed)
		return value + speed;
	if (delta < -speed)
		return value - speed;
	return target;
}

// The fraction counts from end back to start: 0 returns end, 1 returns start. The result is not
// wrapped into [0, 360).
void InterpolateAngles(const vec3_t start, const vec3_t end, vec3_t out, float frac)
{
	for (int i = 0; i < 3; i++)
	{
		float d = start[i] - end[i];

		// A single correction picks the shorter way round, enough for angles less than 540 degrees
		// apart. Start 350 and end 10 differ by 340, which becomes -20, so half way is 0 rather
		// than 180.
		if (d > 180.0f)
			d -= 360.0f;
		else if (d < -180.0f)
			d += 360.0f;

		out[i] = end[i] + frac * d;
	}
}

// All sines are taken before the first write, so an output may share storage with angles. Zero
// angles give forward +x, right -y and up +z.
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up)
{
	float sp, cp, sy, cy, sr, cr;

	SinCos(DEG2RAD(angles[1]), &sy, &cy);
	SinCos(DEG2RAD(angles[0]), &sp, &cp);
	SinCos(DEG2RAD(angles[2]), &sr, &cr);

	if (forward)
	{
		forward[0] = cp * cy;
		forward[1] = cp * sy;
		forward[2] = -sp;
	}
	if (right)
	{
		right[0] = -sr * sp * cy + cr * sy;
		right[1] = -sr * sp * sy - cr * cy;
		right[2] = -sr * cp;
	}
	if (up)
	{
		up[0] = cr * sp * cy + sr * sy;
		up[1] = cr * sp * sy - sr * cy;
		up[2] = cr * cp;
	}
}

void VectorAngles(const float *forward, float *angles)
{
	double pitch, yaw;

	if (!angles)
		return;

	if (!forward)
	{
		VectorClear(angles);
		return;
	}

	// Without a horizontal part yaw is undefined and set to 0. A zero vector also ends here and
	// gets pitch 270.
	if (forward[0] == 0.0f && forward[1] == 0.0f)
	{
		yaw = 0.0;
		pitch = forward[2] > 0.0f ? 90.0 : 270.0;
	}
	else
	{
		double x = forward[0], y = forward[1], z = forward[2];

		yaw = atan2(y, x) * 180.0 / M_PI;
		if (yaw < 0.0)
			yaw += 360.0;
		pitch = atan2(z, sqrt(x * x + y * y)) * 180.0 / M_PI;
		// Both angles are brought into the range from 0 to 360: (1, 0, -1) has a pitch of -45,
		// returned as 315.
		if (pitch < 0.0)
			pitch += 360.0;
	}

	angles[0] = (float)pitch;
	angles[1] = (float)yaw;
	angles[2] = 0.0f;
}

void VectorsAngles(const vec3_t forward, const vec3_t right, const vec3_t up, vec3_t angles)
{
	float pitch, cpitch, yaw, roll;

	pitch = -asinf(forward[2]);
	cpitch = cosf(pitch);

	// The cosine of the pitch scales every component used below, so yaw and roll can only be read
	// from them while it is not near zero.
	if (fabsf(cpitch) > 0.001f)
	{
		cpitch = 1.0f / cpitch;
		pitch = RAD2DEG(pitch);
		yaw = RAD2DEG(atan2f(forward[1] * cpitch, forward[0] * cpitch));
		roll = RAD2DEG(atan2f(-right[2] * cpitch, up[2] * cpitch));
	}
	else
	{
		pitch = forward[2] > 0.0f ? -90.0f : 90.0f;
		yaw = RAD2DEG(atan2f(right[0], -right[1]));
		roll = 180.0f;
	}

	angles[0] = pitch;
	angles[1] = yaw;
	angles[2] = roll;
}

// Swaps the components of a unit forward to get a vector in another direction, then removes its
// part along forward. The outputs must not be forward itself. (1, 0, 0) gives right (0, -1, 0) and
// up (0, 0, 1).
void VectorVectors(const vec3_t forward, vec3_t right, vec3_t up)
{
	float d;

	right[0] = forward[2];
	right[1] = -forward[0];
	right[2] = forward[1];

	d = DotProduct(forward, right);
	VectorMA(right, -d, forward, right);
	VectorNormalize(right);
	CrossProduct(right, forward, up);
}

float VectorNormalizeLength2(const vec3_t v, vec3_t out)
{
	float length = VectorLength(v);

	if (length)
	{
		float ilength = 1.0f / length;
		VectorScale(v, ilength, out);
	}
	return length;
}

// Moves the point into a frame whose third axis is dir, turns it there and moves it back. Dir must
// have unit length. With dir (0, 0, 1), 90 degrees takes (1, 0, 0) to (0, 1, 0).
void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees)
{
	float m[3][3], im[3][3], zrot[3][3], tmp[3][3], rot[3][3];
	vec3_t vr, vup, vf;
	float s, c;

	VectorCopy(dir, vf);
	VectorVectors(vf, vr, vup);

	/* M has the columns right, up, dir; for a rotation its inverse is its transpose */
	for (int i = 0; i < 3; i++)
	{
		m[i][0] = vr[i];
		m[i][1] = vup[i];
		m[i][2] = vf[i];
	}
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			im[i][j] = m[j][i];

	SinCos(DEG2RAD(degrees), &s, &c);
	memset(zrot, 0, sizeof(zrot));
	zrot[0][0] = c;
	zrot[0][1] = s;
	zrot[1][0] = -s;
	zrot[1][1] = c;
	zrot[2][2] = 1.0f;

	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			tmp[i][j] = m[i][0] * zrot[0][j] + m[i][1] * zrot[1][j] + m[i][2] * zrot[2][j];
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			rot[i][j] = tmp[i][0] * im[0][j] + tmp[i][1] * im[1][j] + tmp[i][2] * im[2][j];

	// Each row reads the whole point, so dst must not be the same array as point.
	for (int i = 0; i < 3; i++)
		dst[i] = rot[i][0] * point[0] + rot[i][1] * point[1] + rot[i][2] * point[2];
}

void ClearBounds(vec3_t mins, vec3_t maxs)
{
	mins[0] = mins[1] = mins[2] = EMPTY_BOUNDS_MIN;
	maxs[0] = maxs[1] = maxs[2] = EMPTY_BOUNDS_MAX;
}

// The two tests are independent because the first point after ClearBounds has to set both mins and
// maxs.
void AddPointToBounds(const vec3_t v, vec3_t mins, vec3_t maxs)
{
	for (int i = 0; i < 3; i++)
	{
		if (v[i] < mins[i])
			mins[i] = v[i];
		if (v[i] > maxs[i])
			maxs[i] = v[i];
	}
}

// Tests the cube around the sphere, so a sphere just off an edge or corner of the box can still
// count as touching.
qboolean BoundsAndSphereIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t origin, float radius)
{
	for (int i = 0; i < 3; i++)
	{
		if (mins[i] > origin[i] + radius || maxs[i] < origin[i] - radius)
			return false;
	}
	return true;
}

// Takes the farther side on each axis, giving a radius around the origin, not around the box's
// centre.
float RadiusFromBounds(const vec3_t mins, const vec3_t maxs)
{
	vec3_t corner;

	for (int i = 0; i < 3; i++)
		corner[i] = fabsf(mins[i]) > fabsf(maxs[i]) ? fabsf(mins[i]) : fabsf(maxs[i]);

	return VectorLength(corner);
}

void AngleQuaternion(const vec3_t angles, vec4_t q, qboolean studio)
{
	float sr, sp, sy, cr, cp, cy;

	if (studio)
	{
		/* radians: roll about x, pitch about y, yaw about z */
		SinCos(angles[2] * 0.5f, &sy, &cy);
		SinCos(angles[1] * 0.5f, &sp, &cp);
		SinCos(angles[0] * 0.5f, &sr, &cr);
	}
	else
	{
		SinCos(DEG2RAD(angles[1]) * 0.5f, &sy, &cy);
		SinCos(DEG2RAD(angles[0]) * 0.5f, &sp, &cp);
		SinCos(DEG2RAD(angles[2]) * 0.5f, &sr, &cr);
	}

	// Both branches leave half angles in the same names, so one formula serves both. A yaw of 90
	// degrees alone gives about (0, 0, 0.707, 0.707).
	q[0] = sr * cp * cy - cr * sp * sy;
	q[1] = cr * sp * cy + sr * cp * sy;
	q[2] = cr * cp * sy - sr * sp * cy;
	q[3] = cr * cp * cy + sr * sp * sy;
}

void QuaternionSlerp(const vec4_t p, vec4_t q, float t, vec4_t qt)
{
	float omega, cosom, sinom, sclp, sclq;
	float a = 0.0f, b = 0.0f;

	/* take the shorter arc: q and -q are the same rotation */
	for (int i = 0; i < 4; i++)
	{
		a += (p[i] - q[i]) * (p[i] - q[i]);
		b += (p[i] + q[i]) * (p[i] + q[i]);
	}
	// A larger distance to q than to -q means the long way round, so q is flipped in the caller's
	// array.
	if (a > b)
	{
		for (int i = 0; i < 4; i++)
			q[i] = -q[i];
	}

	cosom = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];

	if ((1.0f + cosom) > 0.000001f)
	{
		// For nearly equal rotations sinom approaches zero and the division would fail, so plain
		// linear weights are used instead.
		if ((1.0f - cosom) > 0.000001f)
		{
			omega = acosf(cosom);
			sinom = sinf(omega);
			sclp = sinf((1.0f - t) * omega) / sinom;
			sclq = sinf(t * omega) / sinom;
		}
		else
		{
			sclp = 1.0f - t;
			sclq = t;
		}
		for (int i = 0; i < 4; i++)
			qt[i] = sclp * p[i] + sclq * q[i];
	}
	else
	{
		qt[0] = -q[1];
		qt[1] = q[0];
		qt[2] = -q[3];
		qt[3] = q[2];
		sclp = sinf((1.0f - t) * (0.5f * M_PI_F));
		sclq = sinf(t * (0.5f * M_PI_F));
		for (int i = 0; i < 3; i++)
			qt[i] = sclp * p[i] + sclq * qt[i];
	}
}

// Goes through a matrix so that the angle extraction, with its handling of vertical directions,
// exists only once. The quaternion must have unit length.
void QuaternionAngle(const vec4_t q, vec3_t angles)
{
	matrix3x4 mat;

	Matrix3x4_FromOriginQuat(mat, q, vec3_origin);
	Matrix3x4_AnglesFromMatrix(mat, angles);
}
