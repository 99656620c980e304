#pragma once
// What the scene is made of, as data: the shader texts, the cube mesh and the checker texture's texels.

struct CubeVertex {
    float position[3];
    float normal[3];
    float texCoord[2];
};

extern const char kVertexShaderSource[];
extern const char kFragmentShaderSource[];
extern const CubeVertex kCubeVertices[36];

// The texel of the checker texture at (x, y), as BrenvixCreateTexture uploads it.
void BrenvixCheckerTexel(int x, int y, unsigned char rgba[4]);
