/*
 * Holds the shader texts and the cube mesh as constants, and computes the checker texture one
 * texel at a time. The vertex layout and the attribute and uniform names are a contract with the
 * code that uploads and draws: a change here needs the same change there. The mesh is a flat
 * triangle list without an index buffer, so a corner is repeated for each triangle that uses it.
 */
#include "BrenvixSceneData.h"

// uNormalMatrix is cut to its upper 3 × 3, so a translation in it would not reach the normals.
const char kVertexShaderSource[] = "#version 120\n"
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

// A face turned away from the fixed light keeps the 0.25 ambient share. The tint phases lie a
// third of a turn apart: at uTime 0 the tint is about (0.5, 0.933, 0.067). The normal is
// normalized again because interpolation between vertices can shorten it.
const char kFragmentShaderSource[] = "#version 120\n"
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

// Six faces, two counter-clockwise triangles each (c0, c1, c2, c0, c2, c3), texture corners
// (0, 0), (1, 0), (1, 1), (0, 1).
const CubeVertex kCubeVertices[36] = {
    // +z
    {{-0.5f, -0.5f, 0.5f}, {0, 0, 1}, {0, 0}},
    {{0.5f, -0.5f, 0.5f}, {0, 0, 1}, {1, 0}},
    {{0.5f, 0.5f, 0.5f}, {0, 0, 1}, {1, 1}},
    {{-0.5f, -0.5f, 0.5f}, {0, 0, 1}, {0, 0}},
    {{0.5f, 0.5f, 0.5f}, {0, 0, 1}, {1, 1}},
    {{-0.5f, 0.5f, 0.5f}, {0, 0, 1}, {0, 1}},
    // -z
    {{0.5f, -0.5f, -0.5f}, {0, 0, -1}, {0, 0}},
    {{-0.5f, -0.5f, -0.5f}, {0, 0, -1}, {1, 0}},
    {{-0.5f, 0.5f, -0.5f}, {0, 0, -1}, {1, 1}},
    {{0.5f, -0.5f, -0.5f}, {0, 0, -1}, {0, 0}},
    {{-0.5f, 0.5f, -0.5f}, {0, 0, -1}, {1, 1}},
    {{0.5f, 0.5f, -0.5f}, {0, 0, -1}, {0, 1}},
    // +x
    {{0.5f, -0.5f, 0.5f}, {1, 0, 0}, {0, 0}},
    {{0.5f, -0.5f, -0.5f}, {1, 0, 0}, {1, 0}},
    {{0.5f, 0.5f, -0.5f}, {1, 0, 0}, {1, 1}},
    {{0.5f, -0.5f, 0.5f}, {1, 0, 0}, {0, 0}},
    {{0.5f, 0.5f, -0.5f}, {1, 0, 0}, {1, 1}},
    {{0.5f, 0.5f, 0.5f}, {1, 0, 0}, {0, 1}},
    // -x
    {{-0.5f, -0.5f, -0.5f}, {-1, 0, 0}, {0, 0}},
    {{-0.5f, -0.5f, 0.5f}, {-1, 0, 0}, {1, 0}},
    {{-0.5f, 0.5f, 0.5f}, {-1, 0, 0}, {1, 1}},
    {{-0.5f, -0.5f, -0.5f}, {-1, 0, 0}, {0, 0}},
    {{-0.5f, 0.5f, 0.5f}, {-1, 0, 0}, {1, 1}},
    {{-0.5f, 0.5f, -0.5f}, {-1, 0, 0}, {0, 1}},
    // +y
    {{-0.5f, 0.5f, 0.5f}, {0, 1, 0}, {0, 0}},
    {{0.5f, 0.5f, 0.5f}, {0, 1, 0}, {1, 0}},
    {{0.5f, 0.5f, -0.5f}, {0, 1, 0}, {1, 1}},
    {{-0.5f, 0.5f, 0.5f}, {0, 1, 0}, {0, 0}},
    {{0.5f, 0.5f, -0.5f}, {0, 1, 0}, {1, 1}},
    {{-0.5f, 0.5f, -0.5f}, {0, 1, 0}, {0, 1}},
    // -y
    {{-0.5f, -0.5f, -0.5f}, {0, -1, 0}, {0, 0}},
    {{0.5f, -0.5f, -0.5f}, {0, -1, 0}, {1, 0}},
    {{0.5f, -0.5f, 0.5f}, {0, -1, 0}, {1, 1}},
    {{-0.5f, -0.5f, -0.5f}, {0, -1, 0}, {0, 0}},
    {{0.5f, -0.5f, 0.5f}, {0, -1, 0}, {1, 1}},
    {{-0.5f, -0.5f, 0.5f}, {0, -1, 0}, {0, 1}},
};

// Eight floats with no padding; 36 × 32 gives the 1,152 bytes that are uploaded.
static_assert(sizeof(CubeVertex) == 32);
static_assert(sizeof(kCubeVertices) == 1152);
// The lengths leave out the closing NUL; an edit that changes a text's length must change its
// number too.
static_assert(sizeof(kVertexShaderSource) - 1 == 328);
static_assert(sizeof(kFragmentShaderSource) - 1 == 643);

void BrenvixCheckerTexel(int x, int y, unsigned char rgba[4]) {
    // Cells are 8 texels wide, and the parity of the two cell indices picks the shade: (8, 0)
    // gives 1 + 0, odd, so 220, while (63, 63) gives 7 + 7, even, so 40.
    int checker = ((x / 8) + (y / 8)) & 1;
    int base = checker == 1 ? 220 : 40;
    // Multiplying before dividing keeps the ramp, as x / 63 in integers would be 0 up to x = 62.
    // For x and y from 0 to 63 the result lies between 0 and base and fits a byte; (8, 0) gives
    // 220 × 8 / 63 = 27 in red.
    rgba[0] = static_cast<unsigned char>(base * x / 63);
    rgba[1] = static_cast<unsigned char>(base * y / 63);
    rgba[2] = static_cast<unsigned char>(base);
    rgba[3] = 255;
}
