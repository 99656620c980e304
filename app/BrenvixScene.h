#pragma once
// The scene's GPU objects: shaders, the program and the checker texture.

#include "BrenvixSceneData.h"

#include <AppKit/OpenGL.h>

GLuint BrenvixCompileShader(GLenum type, const char* source);
// Builds the program from the scene's shader texts; tests hand in others to reach the failure paths.
GLuint BrenvixBuildProgram(const char* vertexSource = kVertexShaderSource,
                           const char* fragmentSource = kFragmentShaderSource);
GLuint BrenvixCreateTexture();
