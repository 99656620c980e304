/*
 * Computes the cube's transforms and steps its clock, passing and returning matrices by value with
 * no shared state. Each builder starts from zeros or the identity and overwrites the few elements
 * it needs; mat4Multiply then chains the results.
 */
#include "BrenvixAnimation.h"

#include <cmath>

Mat4 mat4Identity() {
    Mat4 r = {};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

Mat4 mat4Multiply(Mat4 a, Mat4 b) {
    Mat4 r;
    // Column c of the result is a applied to column c of b, so in a product the right-hand
    // transform acts on a point first.
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[4 * k + row] * b.m[4 * c + k];
            r.m[4 * c + row] = sum;
        }
    }
    return r;
}

Mat4 mat4Translation(float x, float y, float z) {
    Mat4 r = mat4Identity();
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    return r;
}

Mat4 mat4RotationX(float angle) {
    float c = cosf(angle);
    float s = sinf(angle);
    Mat4 r = mat4Identity();
    r.m[5] = c;
    r.m[6] = s;
    r.m[9] = -s;
    r.m[10] = c;
    return r;
}

Mat4 mat4RotationY(float angle) {
    float c = cosf(angle);
    float s = sinf(angle);
    Mat4 r = mat4Identity();
    r.m[0] = c;
    r.m[2] = -s;
    r.m[8] = s;
    r.m[10] = c;
    return r;
}

Mat4 mat4Perspective(float fovy, float aspect, float nearZ, float farZ) {
    float f = 1.0f / tanf(0.5f * fovy);
    Mat4 r = {};
    r.m[0] = f / aspect;
    r.m[5] = f;
    // Maps z = -nearZ to depth -1 and z = -farZ to 1; with 0.1 and 100, m[10] is about -1.002 and
    // m[14] about -0.2002, so z = -0.1 gives -0.1 over w = 0.1.
    r.m[10] = (farZ + nearZ) / (nearZ - farZ);
    r.m[11] = -1.0f;
    r.m[14] = ((farZ + farZ) * nearZ) / (nearZ - farZ);
    r.m[15] = 0.0f;
    return r;
}

float BrenvixAdvanceClock(float time) {
    time = time + kTimeStep;
    // 0.6 t, 0.9 t and sin t all repeat after 20π s; wrapping there keeps every step the same size
    // however long the program runs. Exact: time lies in [period, 2 × period).
    if (time >= kClockPeriod)
        time = time - kClockPeriod;
    return time;
}
