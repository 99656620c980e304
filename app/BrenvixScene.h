#pragma once
// The scene's GPU side: shader texts, the cube mesh, the checker texture and the program builder.

#include <AppKit/OpenGL.h>

struct CubeVertex {
    float position[3];
    float normal[3];
    float texCoord[2];
};

extern const char kVertexShaderSource[];
extern const char kFragmentShaderSource[];
extern const CubeVertex kCubeVertices[36];

GLuint BrenvixCompileShader(GLenum type, const char* source);
// Builds the program from the scene's shader texts; tests hand in others to reach the failure paths.
GLuint BrenvixBuildProgram(const char* vertexSource = kVertexShaderSource,
                           const char* fragmentSource = kFragmentShaderSource);
GLuint BrenvixCreateTexture();

// The texel of the checker texture at (x, y), as BrenvixCreateTexture uploads it.
void BrenvixCheckerTexel(int x, int y, unsigned char rgba[4]);
