// Vector, angle, quaternion and matrix math: tables for fixed answers, properties for frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mathlib.h"

namespace {

// Compares the three components one by one with an absolute tolerance. A tol of 0 asks for equal
// values, which suits copied or whole-number results; 0 and -0 still match.
void expect_vec(const float *got, float x, float y, float z, float tol, const char *what)
{
	EXPECT_NEAR(got[0], x, tol) << what;
	EXPECT_NEAR(got[1], y, tol) << what;
	EXPECT_NEAR(got[2], z, tol) << what;
}

// Checks the bottom row too, so an inverse that leaves a wrong last row is caught even though
// points and directions would not show it.
void expect_identity(const matrix4x4 m, float tol, const char *what)
{
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			EXPECT_NEAR(m[i][j], i == j ? 1.0f : 0.0f, tol) << what << " [" << i << "][" << j << "]";
}

// Row-by-column product. out is cleared and summed in place while a and b are still being read, so
// it must be a different matrix from both.
void mul4(matrix4x4 out, const matrix4x4 a, const matrix4x4 b)
{
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
		{
			out[i][j] = 0;
			for (int k = 0; k < 4; k++)
				out[i][j] += a[i][k] * b[k][j];
		}
}

} // namespace

TEST(Angles, AngleVectorsTable)
{
	// At zero angles x is forward, y is left and z is up, so right is -y. Yaw 90 turns forward to
	// +y and right to +x; roll 90 leaves forward alone and tips right down to -z.
	struct
	{
		vec3_t angles;
		vec3_t forward, right, up;
	} rows[] = {
		{ { 0, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },
		{ { 90, 0, 0 }, { 0, 0, -1 }, { 0, -1, 0 }, { 1, 0, 0 } }, // positive pitch looks down
		{ { 0, 90, 0 }, { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } },
		{ { 0, 0, 90 }, { 1, 0, 0 }, { 0, 0, -1 }, { 0, -1, 0 } },
	};
	for (const auto &r : rows)
	{
		vec3_t f, rt, u;
		AngleVectors(r.angles, f, rt, u);
		expect_vec(f, r.forward[0], r.forward[1], r.forward[2], 1e-6f, "forward");
		expect_vec(rt, r.right[0], r.right[1], r.right[2], 1e-6f, "right");
		expect_vec(u, r.up[0], r.up[1], r.up[2], 1e-6f, "up");
	}

	vec3_t f;
	vec3_t angles = { 30, 40, 50 };
	AngleVectors(angles, f, NULL, NULL); // outputs may be left out
	EXPECT_NEAR(VectorLength(f), 1.0f, 1e-6f);
}

// Random angles give right-handed orthonormal frames: forward x left = up, with left = -right.
TEST(Angles, FramesAreOrthonormal)
{
	// A fixed seed repeats the same sequence on each run, so a failing frame can be reproduced.
	std::mt19937 rng(7);
	// Two full turns either way bring in wrapped angles and pitches beyond 90 degrees.
	std::uniform_real_distribution<float> deg(-720.0f, 720.0f);

	for (int i = 0; i < 2000; i++)
	{
		vec3_t a = { deg(rng), deg(rng), deg(rng) };
		vec3_t f, r, u, left, cross;
		AngleVectors(a, f, r, u);

		EXPECT_NEAR(DotProduct(f, f), 1.0f, 1e-5f);
		EXPECT_NEAR(DotProduct(r, r), 1.0f, 1e-5f);
		EXPECT_NEAR(DotProduct(u, u), 1.0f, 1e-5f);
		EXPECT_NEAR(DotProduct(f, r), 0.0f, 1e-5f);
		EXPECT_NEAR(DotProduct(f, u), 0.0f, 1e-5f);
		EXPECT_NEAR(DotProduct(r, u), 0.0f, 1e-5f);
		// The frame is right-handed with left, not right: x cross y is z, while forward cross
		// right would give -up.
		VectorNegate(r, left);
		CrossProduct(f, left, cross);
		expect_vec(cross, u[0], u[1], u[2], 1e-5f, "forward x left");

		// VectorAngles inverts the forward vector, with the pitch sign flipped
		vec3_t back, f2, a2;
		VectorAngles(f, back);
		a2[0] = -back[0];
		a2[1] = back[1];
		// Roll turns the frame about forward and leaves forward itself in place, so one direction
		// can't tell it and 0 will do. Directions are compared, not angles, because several angle
		// sets give one direction: pitch 100, yaw 0 equals pitch 80, yaw 180.
		a2[2] = 0;
		AngleVectors(a2, f2, NULL, NULL);
		expect_vec(f2, f[0], f[1], f[2], 1e-4f, "VectorAngles round trip");
	}
}

TEST(Angles, VectorAnglesTable)
{
	// Results are wrapped to positive angles: straight down is 270, not -90, and (1, 0, -1) is -45
	// written as 315. The zero vector has no direction and gets the same pitch as straight down.
	struct
	{
		vec3_t dir;
		vec3_t angles;
	} rows[] = {
		{ { 0, 0, 1 }, { 90, 0, 0 } },
		{ { 0, 0, -1 }, { 270, 0, 0 } },
		{ { 0, -1, 0 }, { 0, 270, 0 } },
		{ { 1, 0, -1 }, { 315, 0, 0 } },
		{ { -1, 0, 0 }, { 0, 180, 0 } },
		{ { 0, 0, 0 }, { 270, 0, 0 } },
	};
	for (const auto &r : rows)
	{
		vec3_t out;
		VectorAngles(r.dir, out);
		expect_vec(out, r.angles[0], r.angles[1], r.angles[2], 1e-4f, "VectorAngles");
	}

	// Filled with 5 beforehand, so the zeros expected below must have been written by the call.
	vec3_t out = { 5, 5, 5 };
	VectorAngles(NULL, out);
	expect_vec(out, 0, 0, 0, 0, "null forward");
}

TEST(Scalars, Table)
{
	EXPECT_EQ(anglemod(360.0f), 0.0f);
	// The bounds leave room for an angle held in steps of 360 / 65536, about 0.0055, which is also
	// why 725 is compared with a tolerance of 0.006.
	EXPECT_GT(anglemod(-1.0f), 359.0f);
	EXPECT_LT(anglemod(-1.0f), 359.01f);
	EXPECT_NEAR(anglemod(725.0f), 5.0f, 0.006f);
	EXPECT_GE(anglemod(1e30f), 0.0f); // huge angles stay defined and in range
	EXPECT_LT(anglemod(-1e30f), 360.0f);

	// The flag picks the direction: false rounds up, true rounds down, so 5 gives 8 or 4. Exact
	// powers stay as they are, and 0 gives 1 both ways.
	struct
	{
		int value;
		int up;
		int down;
	} pows[] = {
		{ 0, 1, 1 },
		{ 1, 1, 1 },
		{ 2, 2, 2 },
		{ 5, 8, 4 },
		{ 8, 8, 8 },
		{ 1000, 1024, 512 },
	};
	for (const auto &p : pows)
	{
		EXPECT_EQ(NearestPOW(p.value, false), p.up) << p.value;
		EXPECT_EQ(NearestPOW(p.value, true), p.down) << p.value;
	}

	// Target first, then the current value, then the largest step: from 0 towards 10 by 3 gives 3,
	// and towards 2 it stops at 2 without overshooting.
	EXPECT_EQ(ApproachVal(10, 0, 3), 3);
	EXPECT_EQ(ApproachVal(-10, 0, 3), -3);
	EXPECT_EQ(ApproachVal(2, 0, 3), 2);
	EXPECT_FLOAT_EQ(RemapVal(5, 0, 10, 100, 200), 150);
	// Zero gives 0 instead of a division by zero. The loose tolerance on the next line admits an
	// approximate root.
	EXPECT_EQ(rsqrt(0.0f), 0.0f);
	EXPECT_NEAR(rsqrt(4.0f), 0.5f, 0.001f);

	// Bit i is set when component i is negative: x gives 1 and z gives 4, so 5.
	vec3_t n = { -1, 2, -3 };
	EXPECT_EQ(SignbitsForPlane(n), 5);

	// Pitch goes from 350 up 20 degrees, so halfway is 360 and not 180; yaw goes from 10 down 20,
	// so halfway is 0.
	vec3_t a = { 350, 10, 0 }, b = { 10, 350, 90 }, out;
	InterpolateAngles(a, b, out, 0.5f); // the short way round; the result is not wrapped
	expect_vec(out, 0, 360, 45, 1e-4f, "InterpolateAngles");
}

TEST(Scalars, HalfFloats)
{
	// Each value here is exact in half precision, so both directions can be compared without
	// tolerance. 65504 is the largest finite half and 0x0400 the smallest normal one, 2^-14.
	struct
	{
		float f;
		word h;
	} rows[] = {
		{ 0.0f, 0x0000 },
		{ -0.0f, 0x8000 },
		{ 1.0f, 0x3C00 },
		{ -2.0f, 0xC000 },
		{ 0.5f, 0x3800 },
		{ 65504.0f, 0x7BFF },
		{ 6.103515625e-05f, 0x0400 },
	};
	for (const auto &r : rows)
	{
		EXPECT_EQ(FloatToHalf(r.f), r.h) << r.f;
		EXPECT_EQ(HalfToFloat(r.h), r.f) << std::hex << r.h;
	}
	// A subnormal half counts in units of 2^-24: 0x0001 is one unit, and 0x0200 is 512 of them,
	// 2^-15.
	EXPECT_EQ(HalfToFloat(0x0001), 5.9604645e-08f); // subnormal halves are normalised
	EXPECT_EQ(HalfToFloat(0x0200), 3.0517578e-05f);
}

TEST(Bounds, Table)
{
	// cleared bounds hold nothing: they meet no box in a map, and the first
	// point added becomes both corners on every axis, wherever it lies
	vec3_t mins, maxs;
	ClearBounds(mins, maxs);
	vec3_t wmin = { -131072, -131072, -131072 }, wmax = { 131072, 131072, 131072 };
	EXPECT_FALSE(BoundsIntersect(mins, maxs, wmin, wmax));
	// The point sits on opposite limits in x and y, so cleared corners that start inside this
	// range would fail to move onto it.
	vec3_t first = { 131072, -131072, 0 };
	AddPointToBounds(first, mins, maxs);
	expect_vec(mins, 131072, -131072, 0, 0, "first point: mins");
	expect_vec(maxs, 131072, -131072, 0, 0, "first point: maxs");

	// Adding points can only widen a box, so the corners of the first case must be cleared before
	// the second.
	ClearBounds(mins, maxs);
	vec3_t p1 = { 1, -2, 3 }, p2 = { -4, 5, 0 };
	AddPointToBounds(p1, mins, maxs);
	AddPointToBounds(p2, mins, maxs);
	expect_vec(mins, -4, -2, 0, 0, "mins");
	expect_vec(maxs, 1, 5, 3, 0, "maxs");

	vec3_t amin = { 0, 0, 0 }, amax = { 1, 1, 1 };
	vec3_t bmin = { 1, 0, 0 }, bmax = { 2, 1, 1 };
	vec3_t cmin = { 1.01f, 0, 0 }, cmax = { 2, 1, 1 };
	EXPECT_TRUE(BoundsIntersect(amin, amax, bmin, bmax)); // a shared face counts
	EXPECT_FALSE(BoundsIntersect(amin, amax, cmin, cmax));
	// The centre is level with the box in y and z and 1 unit beyond its x = 1 face, so a radius of
	// 1 just touches and 0.99 falls short.
	vec3_t o = { 2, 0.5f, 0.5f };
	EXPECT_TRUE(BoundsAndSphereIntersect(amin, amax, o, 1.0f));
	EXPECT_FALSE(BoundsAndSphereIntersect(amin, amax, o, 0.99f));

	// The radius reaches the farthest corner about the origin: the larger magnitude on each axis
	// is 3, 4 and 2, giving sqrt(29).
	vec3_t rmin = { -3, -1, -2 }, rmax = { 1, 4, 2 };
	EXPECT_NEAR(RadiusFromBounds(rmin, rmax), sqrtf(9 + 16 + 4), 1e-5f);
}

// Two independent routes to an entity rotation agree: the quaternion and the direct matrix.
TEST(Quaternions, AgreeWithEntityMatrix)
{
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> deg(-180.0f, 180.0f);

	for (int i = 0; i < 500; i++)
	{
		// The factor holds pitch within 88.2 degrees, away from straight up and down, where yaw
		// and roll turn about the same axis and can't be told apart.
		vec3_t a = { deg(rng) * 0.49f, deg(rng), deg(rng) };
		vec4_t q;
		matrix3x4 fromq, direct;
		AngleQuaternion(a, q, false);
		Matrix3x4_FromOriginQuat(fromq, q, vec3_origin);
		Matrix3x4_CreateFromEntity(direct, a, vec3_origin, 1.0f);
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				ASSERT_NEAR(fromq[r][c], direct[r][c], 1e-5f) << "angles " << a[0] << " " << a[1] << " " << a[2];

		vec3_t back;
		QuaternionAngle(q, back);
		// The recovered angles are judged by the matrix they build, since different angle sets can
		// describe one rotation.
		matrix3x4 again;
		Matrix3x4_CreateFromEntity(again, back, vec3_origin, 1.0f);
		for (int r = 0; r < 3; r++)
			for (int c = 0; c < 3; c++)
				ASSERT_NEAR(again[r][c], direct[r][c], 1e-4f);
	}

	// the studio form takes radians in roll, pitch, yaw order
	vec3_t deg3 = { 10, 20, 30 }, rad3 = { DEG2RAD(30.0f), DEG2RAD(10.0f), DEG2RAD(20.0f) };
	vec4_t qa, qb;
	// The flag selects units and order: rad3 holds the same rotation with roll 30 moved to the
	// front.
	AngleQuaternion(deg3, qa, false);
	AngleQuaternion(rad3, qb, true);
	for (int i = 0; i < 4; i++)
		EXPECT_NEAR(qa[i], qb[i], 1e-6f);
}

TEST(Quaternions, SlerpEndpoints)
{
	vec3_t a1 = { 10, 20, 30 }, a2 = { -40, 100, 5 };
	vec4_t p, q, out;
	AngleQuaternion(a1, p, false);
	AngleQuaternion(a2, q, false);

	QuaternionSlerp(p, q, 0.0f, out);
	for (int i = 0; i < 4; i++)
		EXPECT_NEAR(out[i], p[i], 1e-6f);
	QuaternionSlerp(p, q, 1.0f, out);
	for (int i = 0; i < 4; i++)
		EXPECT_NEAR(out[i], q[i], 1e-6f);

	// a q on the far side is negated in place: the result is -q
	vec4_t far = { -q[0], -q[1], -q[2], -q[3] }, original;
	// The slerp writes to its second input, so the signs before the call have to be kept for
	// comparison.
	Vector4Copy(far, original);
	QuaternionSlerp(p, far, 1.0f, out);
	for (int i = 0; i < 4; i++)
	{
		EXPECT_NEAR(far[i], -original[i], 1e-6f);
		EXPECT_NEAR(out[i], q[i], 1e-6f);
	}

	// Halfway must still be a unit quaternion; a plain average of two different ones would come
	// out shorter.
	QuaternionSlerp(p, q, 0.5f, out);
	EXPECT_NEAR(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3], 1.0f, 1e-5f);
}

TEST(Matrices, InverseTimesMatrixIsIdentity)
{
	std::mt19937 rng(3);
	// Scale stays well above zero, so each matrix built here can be inverted.
	std::uniform_real_distribution<float> deg(-180.0f, 180.0f), pos(-100.0f, 100.0f), sc(0.25f, 4.0f);

	for (int i = 0; i < 300; i++)
	{
		vec3_t a = { deg(rng), deg(rng), deg(rng) }, o = { pos(rng), pos(rng), pos(rng) };
		matrix4x4 m, inv, prod;
		Matrix4x4_CreateFromEntity(m, a, o, sc(rng));

		ASSERT_TRUE(Matrix4x4_Invert_Full(inv, m));
		mul4(prod, inv, m);
		expect_identity(prod, 2e-4f, "full inverse");

		// The same scaled matrix goes through the simple route, which therefore has to cope with
		// uniform scale as well as rotation and translation.
		Matrix4x4_Invert_Simple(inv, m);
		mul4(prod, inv, m);
		expect_identity(prod, 2e-4f, "simple inverse");

		// ITransform undoes Transform for a rigid matrix
		matrix4x4 rigid;
		Matrix4x4_CreateFromEntity(rigid, a, o, 1.0f);
		vec3_t p = { pos(rng), pos(rng), pos(rng) }, t, back;
		Matrix4x4_VectorTransform(rigid, p, t);
		Matrix4x4_VectorITransform(rigid, t, back);
		expect_vec(back, p[0], p[1], p[2], 2e-3f, "ITransform");
		Matrix4x4_VectorRotate(rigid, p, t);
		Matrix4x4_VectorIRotate(rigid, t, back);
		expect_vec(back, p[0], p[1], p[2], 2e-3f, "IRotate");
	}

	matrix4x4 singular, out;
	memcpy(singular, matrix4x4_identity, sizeof(singular));
	// A row of zeros makes the determinant 0, so no inverse exists.
	singular[2][0] = singular[2][1] = singular[2][2] = singular[2][3] = 0;
	memset(out, 0x55, sizeof(out));
	matrix4x4 before;
	memcpy(before, out, sizeof(out));
	EXPECT_FALSE(Matrix4x4_Invert_Full(out, singular));
	EXPECT_EQ(memcmp(out, before, sizeof(out)), 0); // untouched on failure
}

TEST(Matrices, EntityMatrixColumnsAndComposition)
{
	vec3_t a = { 25, -60, 15 }, o = { 1, 2, 3 };
	vec3_t f, r, u;
	matrix3x4 m;
	AngleVectors(a, f, r, u);
	Matrix3x4_CreateFromEntity(m, a, o, 2.0f);
	for (int i = 0; i < 3; i++)
	{
		EXPECT_NEAR(m[i][0], 2 * f[i], 1e-6f);
		EXPECT_NEAR(m[i][1], -2 * r[i], 1e-6f); // left = -right
		EXPECT_NEAR(m[i][2], 2 * u[i], 1e-6f);
		// Scale applies to the axes and not to the translation, which is copied exactly.
		EXPECT_EQ(m[i][3], o[i]);
	}

	vec3_t zero = { 0, 0, 0 };
	matrix3x4 plain;
	Matrix3x4_CreateFromEntity(plain, zero, o, 3.0f);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			EXPECT_EQ(plain[i][j], i == j ? 3.0f : 0.0f);

	// (m1 * m2) applied to p equals m1 applied to (m2 applied to p)
	vec3_t a2 = { -5, 170, 40 }, o2 = { -7, 0, 9 };
	matrix3x4 m2, cat;
	// Different scales, rotations and origins make a swapped multiplication order show up in the
	// result.
	Matrix3x4_CreateFromEntity(m2, a2, o2, 0.5f);
	Matrix3x4_ConcatTransforms(cat, m, m2);
	vec3_t p = { 3, -4, 5 }, step, twice, once;
	Matrix3x4_VectorTransform(m2, p, step);
	Matrix3x4_VectorTransform(m, step, twice);
	Matrix3x4_VectorTransform(cat, p, once);
	expect_vec(once, twice[0], twice[1], twice[2], 1e-4f, "concat");

	vec3_t ang, org;
	matrix4x4 m4;
	Matrix4x4_CreateFromEntity(m4, a, o, 1.0f);
	Matrix4x4_ConvertToEntity(m4, ang, org);
	// Pitch 25 lies within 90 degrees, so the angles come back as given, with yaw still -60 and
	// not 300.
	expect_vec(ang, a[0], a[1], a[2], 1e-3f, "ConvertToEntity angles");
	expect_vec(org, o[0], o[1], o[2], 0, "ConvertToEntity origin");

	matrix4x4 t;
	Matrix4x4_Transpose(t, m4);
	EXPECT_EQ(t[3][0], m4[0][3]);
	EXPECT_EQ(t[0][1], m4[1][0]);
}

// A point on a plane stays on the moved plane; the standard form is the inverse direction's.
TEST(Matrices, PlaneTransforms)
{
	vec3_t a = { 10, 70, -20 }, o = { 100, -50, 25 };
	matrix4x4 m;
	Matrix4x4_CreateFromEntity(m, a, o, 2.0f);

	vec3_t normal = { 0, 0.6f, 0.8f };
	float d = 12.0f;
	vec3_t onplane = { 5, 20 * 0.6f, 0 }; // 0.6 * 12 + 0 = 7.2: adjust z so that n . p = d
	// With y = 12 this gives z = (12 - 7.2) / 0.8 = 6.
	onplane[2] = (d - normal[1] * onplane[1]) / normal[2];

	vec3_t out, moved;
	float dist;
	Matrix4x4_TransformPositivePlane(m, normal, d, out, &dist);
	Matrix4x4_VectorTransform(m, onplane, moved);
	EXPECT_NEAR(DotProduct(out, out), 1.0f, 1e-5f);
	EXPECT_NEAR(DotProduct(out, moved), dist, 1e-2f);

	float sdist;
	vec3_t sout;
	Matrix4x4_TransformStandardPlane(m, normal, d, sout, &sdist);
	expect_vec(sout, out[0], out[1], out[2], 0, "same normal");
	// The moved plane's distance is 24 + out . o, as the point check above implies. This form
	// subtracts the origin term instead, while the normals are identical.
	EXPECT_NEAR(sdist, d * 2.0f - DotProduct(out, o), 1e-3f);
}

TEST(Vectors, RotateAndPerpendiculars)
{
	vec3_t axis = { 0, 0, 1 }, p = { 1, 0, 0 }, out;
	RotatePointAroundVector(out, axis, p, 90.0f);
	expect_vec(out, 0, 1, 0, 1e-6f, "right-hand rule about z");

	vec3_t f = { 0.3f, -0.5f, 0.8f }, r, u;
	VectorNormalize(f);
	VectorVectors(f, r, u);
	EXPECT_NEAR(DotProduct(f, r), 0.0f, 1e-6f);
	EXPECT_NEAR(DotProduct(f, u), 0.0f, 1e-6f);
	EXPECT_NEAR(DotProduct(r, r), 1.0f, 1e-5f);

	vec3_t zero = { 0, 0, 0 }, keep = { 9, 9, 9 };
	// The zero length is the caller's sign that the output was not written.
	EXPECT_EQ(VectorNormalizeLength2(zero, keep), 0.0f);
	expect_vec(keep, 9, 9, 9, 0, "untouched for a zero vector");

	// VectorsAngles recovers the angles of a full frame
	vec3_t a = { 20, 130, -35 }, fw, rt, up, back;
	AngleVectors(a, fw, rt, up);
	// Unlike VectorAngles, this keeps the pitch sign of AngleVectors, and the right and up vectors
	// let it recover roll.
	VectorsAngles(fw, rt, up, back);
	expect_vec(back, a[0], a[1], a[2], 1e-3f, "VectorsAngles");
}
