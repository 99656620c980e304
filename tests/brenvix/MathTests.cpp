// brenvix's CPU side: matrices, the scene clock, the mesh and the checker texture.

#include "BrenvixScene.h"
#include "BrenvixView.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace {

uint32_t bits(float value) {
    uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

TEST(Matrices, PerspectiveForSquareAndWideViews) {
    const float fovy = 1.0471976f;
    EXPECT_EQ(bits(fovy), 0x3F860A92u);
    Mat4 square = mat4Perspective(fovy, 1.0f, 0.1f, 100.0f);
    EXPECT_FLOAT_EQ(square.m[0], 1.7320509f);
    EXPECT_FLOAT_EQ(square.m[5], 1.7320509f);
    EXPECT_FLOAT_EQ(square.m[10], -1.002002f);
    EXPECT_FLOAT_EQ(square.m[11], -1.0f);
    EXPECT_FLOAT_EQ(square.m[14], -0.2002002f);
    EXPECT_EQ(square.m[15], 0.0f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13})
        EXPECT_EQ(square.m[i], 0.0f) << i;

    Mat4 wide = mat4Perspective(fovy, 640.0f / 480.0f, 0.1f, 100.0f);
    EXPECT_FLOAT_EQ(wide.m[0], 1.7320509f / (640.0f / 480.0f));
    EXPECT_FLOAT_EQ(wide.m[5], 1.7320509f);
}

TEST(Matrices, RotationsAtClockZeroAreIdentitiesSoMvpIsPTimesT) {
    Mat4 identity = mat4Identity();
    Mat4 model = mat4Multiply(mat4RotationY(0.9f * 0.0f), mat4RotationX(0.6f * 0.0f));
    Mat4 P = mat4Perspective(1.0471976f, 1.0f, 0.1f, 100.0f);
    Mat4 T = mat4Translation(0, 0, -4);
    Mat4 MVP = mat4Multiply(P, mat4Multiply(T, model));
    Mat4 PT = mat4Multiply(P, T);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(model.m[i], identity.m[i]) << i;
        EXPECT_EQ(MVP.m[i], PT.m[i]) << i;
    }
    EXPECT_EQ(T.m[14], -4.0f);
}

TEST(Matrices, MultiplicationOrderMatters) {
    // Translating then rotating differs from rotating then translating: T × R moves the rotated point.
    Mat4 T = mat4Translation(1, 0, 0);
    Mat4 R = mat4RotationY(1.5707964f);
    Mat4 TR = mat4Multiply(T, R);
    Mat4 RT = mat4Multiply(R, T);
    // Column 3 of T × R is T's translation; of R × T it is R applied to it, (0, 0, -1).
    EXPECT_FLOAT_EQ(TR.m[12], 1.0f);
    EXPECT_NEAR(TR.m[14], 0.0f, 1e-6);
    EXPECT_NEAR(RT.m[12], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(RT.m[14], -1.0f);
    // Element layout: row r, column c at 4c + r; rotation about x puts sin at row 2, column 1.
    Mat4 X = mat4RotationX(0.5f);
    EXPECT_FLOAT_EQ(X.m[6], sinf(0.5f));
    EXPECT_FLOAT_EQ(X.m[9], -sinf(0.5f));
}

TEST(BrenvixClock, FirstMinuteIsThePlainSingleSumAndSixtyTicksReachAboutOneSecond) {
    EXPECT_EQ(bits(kTimeStep), 0x3C888889u);
    EXPECT_EQ(bits(0.6f), 0x3F19999Au);
    EXPECT_EQ(bits(0.9f), 0x3F666666u);
    float plain = 0.0f;
    float clock = 0.0f;
    for (int tick = 1; tick <= 3600; ++tick) {
        plain = plain + 0.016666668f;
        clock = BrenvixAdvanceClock(clock);
        ASSERT_EQ(bits(clock), bits(plain)) << tick;
        if (tick == 60) {
            EXPECT_NEAR(clock, 1.0f, 1e-5);
            EXPECT_NEAR(0.6f * clock, 0.6f, 1e-5);
            EXPECT_NEAR(0.9f * clock, 0.9f, 1e-5);
        }
    }
}

// The clock wraps at 20π s, where both rotations and the tint repeat: over 30 million ticks
// (about 5.8 days at 60 Hz) every tick moves each animated angle by the same step, and never stops.
TEST(BrenvixClock, EveryTickMovesTheAnimationByOneStepOverDaysOfRunning) {
    const double twoPi = 6.283185307179586;
    auto wrapped = [&](double angle) { return angle - twoPi * std::floor(angle / twoPi); };
    const double rates[] = {0.6, 0.9, 1.0}; // x rotation, y rotation, tint phase
    float clock = 0.0f;
    double worst = 0;
    for (long tick = 1; tick <= 30000000; ++tick) {
        float next = BrenvixAdvanceClock(clock);
        ASSERT_LT(next, 62.84f);
        for (double rate : rates) {
            double before = wrapped(static_cast<double>(static_cast<float>(rate) * clock));
            double after = wrapped(static_cast<double>(static_cast<float>(rate) * next));
            double step = wrapped(after - before + twoPi * 0.5) - twoPi * 0.5;
            double expected = rate * 0.016666668;
            worst = std::max(worst, std::fabs(step - expected) / expected);
        }
        clock = next;
    }
    EXPECT_LT(worst, 0.01) << "a tick moved an angle by more than 1% off its step";
}

TEST(Mesh, ThirtySixRecordsWoundCounterClockwiseFromOutside) {
    ASSERT_EQ(sizeof(kCubeVertices), 1152u);
    ASSERT_EQ(sizeof(kCubeVertices) / sizeof(CubeVertex), 36u);
    for (int triangle = 0; triangle < 12; ++triangle) {
        const CubeVertex* v = &kCubeVertices[triangle * 3];
        float e1[3];
        float e2[3];
        for (int i = 0; i < 3; ++i) {
            e1[i] = v[1].position[i] - v[0].position[i];
            e2[i] = v[2].position[i] - v[0].position[i];
        }
        float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
        float length = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(cross[i] / length, v[0].normal[i]) << "triangle " << triangle;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(v[k].normal[i], v[0].normal[i]);
            // Every corner lies on the face its normal names.
            for (int k = 0; k < 3; ++k) {
                if (v[0].normal[i] != 0) {
                    EXPECT_EQ(v[k].position[i], 0.5f * v[0].normal[i]);
                }
            }
        }
    }
}

TEST(Mesh, EachFaceShowsTheWholeTextureOnce) {
    for (int face = 0; face < 6; ++face) {
        const CubeVertex* v = &kCubeVertices[face * 6];
        // c0, c1, c2, c0, c2, c3 with (0,0), (1,0), (1,1), (0,1).
        const float expected[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(v[k].texCoord[0], expected[k][0]) << face << "/" << k;
            EXPECT_EQ(v[k].texCoord[1], expected[k][1]) << face << "/" << k;
        }
        EXPECT_EQ(std::memcmp(&v[0], &v[3], sizeof(CubeVertex)), 0);
        EXPECT_EQ(std::memcmp(&v[2], &v[4], sizeof(CubeVertex)), 0);
    }
    // The faces in order: +z, -z, +x, -x, +y, -y.
    const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(kCubeVertices[face * 6].normal[i], normals[face][i]);
}

TEST(Texture, KnownTexelsAndTheCheckerLayout) {
    struct Case {
        int x, y;
        std::array<unsigned char, 4> rgba;
    };
    const Case cases[] = {
        {.x = 0, .y = 0, .rgba = {0, 0, 40, 255}},     {.x = 8, .y = 0, .rgba = {27, 0, 220, 255}},
        {.x = 63, .y = 0, .rgba = {220, 0, 220, 255}}, {.x = 0, .y = 63, .rgba = {0, 220, 220, 255}},
        {.x = 63, .y = 63, .rgba = {40, 40, 40, 255}},
    };
    for (const Case& c : cases) {
        std::array<unsigned char, 4> texel{};
        BrenvixCheckerTexel(c.x, c.y, texel.data());
        EXPECT_EQ(texel, c.rgba) << c.x << "," << c.y;
    }
    // An 8 × 8 board of 8-texel squares: blue tells light (220) from dark (40).
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            unsigned char texel[4];
            BrenvixCheckerTexel(x, y, texel);
            EXPECT_EQ(texel[2], ((x / 8 + y / 8) % 2) ? 220 : 40) << x << "," << y;
        }
    }
}

TEST(ShaderTexts, AreTheScenesTextsWordForWord) {
    const std::string vertex = "#version 120\n"
                               "attribute vec3 aPosition;\n"
                               "attribute vec3 aNormal;\n"
                               "attribute vec2 aTexCoord;\n"
                               "uniform mat4 uMVP;\n"
                               "uniform mat4 uNormalMatrix;\n"
                               "varying vec3 vNormal;\n"
                               "varying vec2 vTexCoord;\n"
                               "void main() {\n"
                               "    gl_Position = uMVP * vec4(aPosition, 1.0);\n"
                               "    vNormal = normalize(mat3(uNormalMatrix) * aNormal);\n"
                               "    vTexCoord = aTexCoord;\n"
                               "}\n";
    const std::string fragment = "#version 120\n"
                                 "uniform sampler2D uTexture;\n"
                                 "uniform float uTime;\n"
                                 "varying vec3 vNormal;\n"
                                 "varying vec2 vTexCoord;\n"
                                 "void main() {\n"
                                 "    vec3 lightDir = normalize(vec3(0.4, 0.7, 1.0));\n"
                                 "    float diffuse = max(dot(normalize(vNormal), lightDir), 0.0);\n"
                                 "    float ambient = 0.25;\n"
                                 "    vec4 texColor = texture2D(uTexture, vTexCoord);\n"
                                 "    // A slow colour pulse so the shader work is visibly animated.\n"
                                 "    vec3 tint = 0.5 + 0.5 * vec3(sin(uTime),\n"
                                 "                                 sin(uTime + 2.0943951),\n"
                                 "                                 sin(uTime + 4.1887902));\n"
                                 "    vec3 color = texColor.rgb * tint * (ambient + diffuse);\n"
                                 "    gl_FragColor = vec4(color, 1.0);\n"
                                 "}\n";
    EXPECT_EQ(kVertexShaderSource, vertex);
    EXPECT_EQ(kFragmentShaderSource, fragment);
    EXPECT_EQ(vertex.size(), 328u);
    EXPECT_EQ(fragment.size(), 643u);
}

} // namespace
