#pragma once
// The transform chain's matrices and the scene clock.

// A 4 × 4 matrix, column-major: the element in row r, column c is m[4c + r].
struct Mat4 {
    float m[16];
};

Mat4 mat4Identity();
Mat4 mat4Multiply(Mat4 a, Mat4 b);
Mat4 mat4Translation(float x, float y, float z);
Mat4 mat4RotationX(float angle);
Mat4 mat4RotationY(float angle);
Mat4 mat4Perspective(float fovy, float aspect, float nearZ, float farZ);

// The scene clock's step per tick, and the period after which everything the clock drives (both
// rotations and the tint) repeats: the clock wraps there so that it never loses precision.
inline constexpr float kTimeStep = 0.016666668f;
inline constexpr float kClockPeriod = 62.831853f; // 20π s
// Advances the scene clock by one tick.
float BrenvixAdvanceClock(float time);
