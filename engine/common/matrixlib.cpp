/*
 * matrixlib.cpp - 3x4 and 4x4 transforms. Columns 0-2 of a matrix are the
 * forward, left and up axes (a rotation, possibly with a uniform scale) and
 * column 3 is the origin; the 4x4 forms carry a last row of (0, 0, 0, 1), and
 * their "shared" operations read only the first three rows. No output may
 * overlap an input.
 */
#include "mathlib.h"

const matrix3x4 matrix3x4_identity = {
	{ 1, 0, 0, 0 },
	{ 0, 1, 0, 0 },
	{ 0, 0, 1, 0 },
};

const matrix4x4 matrix4x4_identity = {
	{ 1, 0, 0, 0 },
	{ 0, 1, 0, 0 },
	{ 0, 0, 1, 0 },
	{ 0, 0, 0, 1 },
};

/*
 * The operations on the first three rows take a row pointer, so the 3x4 and
 * 4x4 entry points below are one implementation each.
 */
typedef const vec_t (*rows_t)[4];
// The writable counterpart, for outputs. Both matrix types decay to a pointer to rows of four, so
// they pass without a cast.
typedef vec_t (*outrows_t)[4];

// Weights the three axis columns by v and adds the origin, so v is treated as a point.
static void rows_transform(rows_t in, const float v[3], float out[3])
{
	for (int i = 0; i < 3; i++)
		out[i] = v[0] * in[i][0] + v[1] * in[i][1] + v[2] * in[i][2] + in[i][3];
}

// Undoes rows_transform by taking the origin off first and then projecting onto each axis column.
// No scale is divided out: with a uniform scale of 2 the round trip returns 4 times v.
static void rows_itransform(rows_t in, const float v[3], float out[3])
{
	vec3_t dir;

	dir[0] = v[0] - in[0][3];
	dir[1] = v[1] - in[1][3];
	dir[2] = v[2] - in[2][3];

	for (int i = 0; i < 3; i++)
		out[i] = dir[0] * in[0][i] + dir[1] * in[1][i] + dir[2] * in[2][i];
}

// Leaves the origin out, as directions need; a scale in the matrix still stretches the result.
static void rows_rotate(rows_t in, const float v[3], float out[3])
{
	for (int i = 0; i < 3; i++)
		out[i] = v[0] * in[i][0] + v[1] * in[i][1] + v[2] * in[i][2];
}

// Dot products with the columns, that is, multiplication by the transpose. This undoes rows_rotate
// only when the axes have unit length.
static void rows_irotate(rows_t in, const float v[3], float out[3])
{
	for (int i = 0; i < 3; i++)
		out[i] = v[0] * in[0][i] + v[1] * in[1][i] + v[2] * in[2][i];
}

// Multiplies as if both inputs had a last row of (0, 0, 0, 1). Rows of out are written while both
// inputs are still needed, so computing in place would mix old and new values.
static void rows_concat(outrows_t out, rows_t in1, rows_t in2)
{
	for (int i = 0; i < 3; i++)
	{
		for (int j = 0; j < 3; j++)
			out[i][j] = in1[i][0] * in2[0][j] + in1[i][1] * in2[1][j] + in1[i][2] * in2[2][j];
		// The origin of in2 is a point in the space of in1, so it is rotated and scaled by in1
		// before the origin of in1 is added.
		out[i][3] = in1[i][0] * in2[0][3] + in1[i][1] * in2[1][3] + in1[i][2] * in2[2][3] + in1[i][3];
	}
}

// The formula assumes a unit quaternion; any other length yields axes that are not a pure
// rotation. For (0, 0, 0.707, 0.707) the first column becomes about (0, 1, 0), a yaw of 90
// degrees.
static void rows_from_origin_quat(outrows_t out, const vec4_t q, const vec3_t origin)
{
	float x = q[0], y = q[1], z = q[2], w = q[3];

	out[0][0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
	out[0][1] = 2.0f * x * y - 2.0f * w * z;
	out[0][2] = 2.0f * x * z + 2.0f * w * y;
	out[0][3] = origin[0];
	out[1][0] = 2.0f * x * y + 2.0f * w * z;
	out[1][1] = 1.0f - 2.0f * x * x - 2.0f * z * z;
	out[1][2] = 2.0f * y * z - 2.0f * w * x;
	out[1][3] = origin[1];
	out[2][0] = 2.0f * x * z - 2.0f * w * y;
	out[2][1] = 2.0f * y * z + 2.0f * w * x;
	out[2][2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
	out[2][3] = origin[2];
}

// Builds the axes in the order roll, pitch, yaw, then scales them; the origin is stored unscaled.
// The second column is left, the negative of the right vector from AngleVectors.
static void rows_from_entity(outrows_t out, const vec3_t angles, const vec3_t origin, float scale)
{
	// The defaults are the sine and cosine of zero, so a branch below that skips an angle still
	// leaves correct values for the products.
	float sp = 0.0f, cp = 1.0f, sy = 0.0f, cy = 1.0f, sr = 0.0f, cr = 1.0f;

	/* zero angles skip their sines: an unrotated entity gets exactly scale * identity */
	if (angles[2])
	{
		SinCos(DEG2RAD(angles[1]), &sy, &cy);
		SinCos(DEG2RAD(angles[0]), &sp, &cp);
		SinCos(DEG2RAD(angles[2]), &sr, &cr);
	}
	else if (angles[0])
	{
		SinCos(DEG2RAD(angles[1]), &sy, &cy);
		SinCos(DEG2RAD(angles[0]), &sp, &cp);
	}
	else if (angles[1])
	{
		SinCos(DEG2RAD(angles[1]), &sy, &cy);
	}

	out[0][0] = scale * cp * cy;
	out[0][1] = scale * (sr * sp * cy - cr * sy);
	out[0][2] = scale * (cr * sp * cy + sr * sy);
	out[0][3] = origin[0];
	out[1][0] = scale * cp * sy;
	out[1][1] = scale * (sr * sp * sy + cr * cy);
	out[1][2] = scale * (cr * sp * sy - sr * cy);
	out[1][3] = origin[1];
	out[2][0] = scale * -sp;
	out[2][1] = scale * sr * cp;
	out[2][2] = scale * cr * cp;
	out[2][3] = origin[2];

	// The general formulas give a negative zero for -sp when nothing is rotated. This block writes
	// plain zeros and the bare scale instead.
	if (!angles[0] && !angles[1] && !angles[2])
	{
		out[0][1] = out[0][2] = out[1][0] = out[1][2] = out[2][0] = out[2][1] = 0.0f;
		out[0][0] = out[1][1] = out[2][2] = scale;
	}
}

// Reads pitch, yaw and roll back from the axes in degrees. A uniform scale cancels, since atan2f
// depends only on the ratio of its arguments.
static void rows_angles(rows_t in, vec3_t out)
{
	float xy = sqrtf(in[0][0] * in[0][0] + in[1][0] * in[1][0]);

	// xy is the horizontal length of the forward axis. When it nearly vanishes, the view is
	// straight up or down and yaw and roll turn about the same line, so roll is set to 0 and the
	// left axis supplies the whole turn as yaw.
	if (xy > 0.001f)
	{
		out[0] = RAD2DEG(atan2f(-in[2][0], xy));
		out[1] = RAD2DEG(atan2f(in[1][0], in[0][0]));
		out[2] = RAD2DEG(atan2f(in[2][1], in[2][2]));
	}
	else
	{
		out[0] = RAD2DEG(atan2f(-in[2][0], xy));
		out[1] = RAD2DEG(atan2f(-in[0][1], in[1][1]));
		out[2] = 0.0f;
	}
}

/* rotation times normal over the uniform scale; sign picks positive or standard planes */
static void rows_transform_plane(rows_t in, const vec3_t normal, float d, vec3_t out, float *dist, float sign)
{
	// The first row of a scaled rotation is as long as the scale, so its length recovers it. A
	// scale of zero would make the division below invalid.
	float scale = sqrtf(in[0][0] * in[0][0] + in[0][1] * in[0][1] + in[0][2] * in[0][2]);
	float iscale = 1.0f / scale;

	// Dividing by the scale keeps a unit normal at unit length, while the distance grows with the
	// scale. With scale 2, origin (5, 0, 0) and no rotation, the positive plane x = 3 becomes x =
	// 2 * 3 + 5 = 11.
	out[0] = (normal[0] * in[0][0] + normal[1] * in[0][1] + normal[2] * in[0][2]) * iscale;
	out[1] = (normal[0] * in[1][0] + normal[1] * in[1][1] + normal[2] * in[1][2]) * iscale;
	out[2] = (normal[0] * in[2][0] + normal[1] * in[2][1] + normal[2] * in[2][2]) * iscale;
	*dist = d * scale + sign * (out[0] * in[0][3] + out[1] * in[1][3] + out[2] * in[2][3]);
}

static void rows_invert_simple(outrows_t out, rows_t in)
{
	/* 1 / squared uniform scale: the transpose of a scaled rotation, rescaled, inverts it */
	float k = 1.0f / (in[0][0] * in[0][0] + in[0][1] * in[0][1] + in[0][2] * in[0][2]);

	// With scale 2, k is 0.25 and a diagonal entry of 2 becomes 0.5, the inverse scale.
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			out[i][j] = in[j][i] * k;

	// The new origin is the old one sent through the inverted axes and negated. It reads the
	// entries of out filled by the loop above, so the two loops must stay in this order.
	for (int i = 0; i < 3; i++)
		out[i][3] = -(in[0][3] * out[i][0] + in[1][3] * out[i][1] + in[2][3] * out[i][2]);
}

// The shared helpers write three rows only, so the 4x4 functions that build a whole matrix call
// this afterwards.
static void set_last_row(matrix4x4 out)
{
	out[3][0] = out[3][1] = out[3][2] = 0.0f;
	out[3][3] = 1.0f;
}

/* --------------------------------------------------------------- 3x4 --- */

void Matrix3x4_VectorTransform(const matrix3x4 in, const float v[3], float out[3]) { rows_transform(in, v, out); }
void Matrix3x4_VectorITransform(const matrix3x4 in, const float v[3], float out[3]) { rows_itransform(in, v, out); }
void Matrix3x4_VectorRotate(const matrix3x4 in, const float v[3], float out[3]) { rows_rotate(in, v, out); }
void Matrix3x4_VectorIRotate(const matrix3x4 in, const float v[3], float out[3]) { rows_irotate(in, v, out); }
void Matrix3x4_ConcatTransforms(matrix3x4 out, const matrix3x4 in1, const matrix3x4 in2) { rows_concat(out, in1, in2); }

// Changes only the translation column; the axes stay as they are.
void Matrix3x4_SetOrigin(matrix3x4 out, float x, float y, float z)
{
	out[0][3] = x;
	out[1][3] = y;
	out[2][3] = z;
}

void Matrix3x4_OriginFromMatrix(const matrix3x4 in, float *out)
{
	out[0] = in[0][3];
	out[1] = in[1][3];
	out[2] = in[2][3];
}

void Matrix3x4_FromOriginQuat(matrix3x4 out, const vec4_t quaternion, const vec3_t origin)
{
	rows_from_origin_quat(out, quaternion, origin);
}

void Matrix3x4_CreateFromEntity(matrix3x4 out, const vec3_t angles, const vec3_t origin, float scale)
{
	rows_from_entity(out, angles, origin, scale);
}

void Matrix3x4_AnglesFromMatrix(const matrix3x4 in, vec3_t out) { rows_angles(in, out); }

void Matrix3x4_TransformPositivePlane(const matrix3x4 in, const vec3_t normal, float d, vec3_t out, float *dist)
{
	rows_transform_plane(in, normal, d, out, dist, 1.0f);
}

void Matrix3x4_Invert_Simple(matrix3x4 out, const matrix3x4 in1) { rows_invert_simple(out, in1); }

/* --------------------------------------------------------------- 4x4 --- */

void Matrix4x4_VectorTransform(const matrix4x4 in, const float v[3], float out[3]) { rows_transform(in, v, out); }
void Matrix4x4_VectorITransform(const matrix4x4 in, const float v[3], float out[3]) { rows_itransform(in, v, out); }
void Matrix4x4_VectorRotate(const matrix4x4 in, const float v[3], float out[3]) { rows_rotate(in, v, out); }
void Matrix4x4_VectorIRotate(const matrix4x4 in, const float v[3], float out[3]) { rows_irotate(in, v, out); }
// Only the first three rows of out are written; its last row keeps its earlier content.
void Matrix4x4_ConcatTransforms(matrix4x4 out, const matrix4x4 in1, const matrix4x4 in2) { rows_concat(out, in1, in2); }

void Matrix4x4_SetOrigin(matrix4x4 out, float x, float y, float z)
{
	out[0][3] = x;
	out[1][3] = y;
	out[2][3] = z;
}

void Matrix4x4_OriginFromMatrix(const matrix4x4 in, float *out)
{
	out[0] = in[0][3];
	out[1] = in[1][3];
	out[2] = in[2][3];
}

void Matrix4x4_FromOriginQuat(matrix4x4 out, const vec4_t quaternion, const vec3_t origin)
{
	rows_from_origin_quat(out, quaternion, origin);
	set_last_row(out);
}

void Matrix4x4_CreateFromEntity(matrix4x4 out, const vec3_t angles, const vec3_t origin, float scale)
{
	rows_from_entity(out, angles, origin, scale);
	set_last_row(out);
}

// Splits a matrix into the values Matrix4x4_CreateFromEntity takes, except the scale, which is not
// returned.
void Matrix4x4_ConvertToEntity(const matrix4x4 in, vec3_t angles, vec3_t origin)
{
	rows_angles(in, angles);
	origin[0] = in[0][3];
	origin[1] = in[1][3];
	origin[2] = in[2][3];
}

void Matrix4x4_TransformPositivePlane(const matrix4x4 in, const vec3_t normal, float d, vec3_t out, float *dist)
{
	rows_transform_plane(in, normal, d, out, dist, 1.0f);
}

void Matrix4x4_TransformStandardPlane(const matrix4x4 in, const vec3_t normal, float d, vec3_t out, float *dist)
{
	rows_transform_plane(in, normal, d, out, dist, -1.0f);
}

void Matrix4x4_Invert_Simple(matrix4x4 out, const matrix4x4 in1)
{
	rows_invert_simple(out, in1);
	set_last_row(out);
}

// Swaps all 16 entries, so the origin ends up in the last row and the result no longer suits the
// functions that expect it in column 3.
void Matrix4x4_Transpose(matrix4x4 out, const matrix4x4 in1)
{
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			out[i][j] = in1[j][i];
}

// Works for a general matrix, including uneven scales and a last row other than (0, 0, 0, 1), at a
// higher cost than the simple form.
qboolean Matrix4x4_Invert_Full(matrix4x4 out, const matrix4x4 in1)
{
	// Elimination runs on this copy, in double to limit rounding, so out is not touched until
	// success is certain.
	double work[4][8];

	for (int i = 0; i < 4; i++)
	{
		for (int j = 0; j < 4; j++)
		{
			work[i][j] = in1[i][j];
			work[i][j + 4] = i == j ? 1.0 : 0.0;
		}
	}

	/* Gauss-Jordan with partial pivoting on [in1 | identity] */
	for (int col = 0; col < 4; col++)
	{
		int pivot = col;

		// The largest entry left in the column becomes the pivot, which avoids dividing by a small
		// number and magnifying rounding errors.
		for (int r = col + 1; r < 4; r++)
		{
			if (fabs(work[r][col]) > fabs(work[pivot][col]))
				pivot = r;
		}
		// Only an exact zero counts as singular; a nearly singular matrix passes and yields very
		// large entries.
		if (work[pivot][col] == 0.0)
			return false;

		if (pivot != col)
		{
			// The swap covers all eight columns, so the identity half records the row exchange and
			// the result needs no reordering.
			for (int j = 0; j < 8; j++)
			{
				double t = work[col][j];
				work[col][j] = work[pivot][j];
				work[pivot][j] = t;
			}
		}

		// Taken before the loop, because the loop overwrites the pivot itself with 1.
		double inv = 1.0 / work[col][col];
		for (int j = 0; j < 8; j++)
			work[col][j] *= inv;

		// Clears the column above and below the pivot, so after four rounds the left half is the
		// identity and the right half the inverse.
		for (int r = 0; r < 4; r++)
		{
			if (r == col || work[r][col] == 0.0)
				continue;
			// The factor is copied first, since the loop sets work[r][col] to zero and the later
			// columns still need the old value.
			double f = work[r][col];
			for (int j = 0; j < 8; j++)
				work[r][j] -= f * work[col][j];
		}
	}

	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			out[i][j] = (vec_t)work[i][j + 4];

	return true;
}
