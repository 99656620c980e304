#pragma once
// The OpenGL 2.1 entry points and constants, for code that draws with a context.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
