#pragma once
// What every context provider does the same way, and what the OpenGL classes ask of the driver: the
// bits per channel a request's colour size means, the version every context must have, the messages that
// say why a format or context could not be had, reading a frame back, and the largest drawable.

#include "ContextProvider.h"

namespace appkit {

// Bits per colour channel for a request's total colour size, rounded up.
inline int channelBits(const PixelFormatRequest& request) {
    return (request.colorSize + 2) / 3;
}

// Logs, prefixed with `layer`, that no framebuffer configuration matches `request`.
void logNoMatchingConfiguration(const char* layer, const PixelFormatRequest& request);

// Reads the current context's draw buffer (width × height, RGBA, bottom row first), leaving its read
// buffer and pack alignment as they were.
void readDrawBuffer(int width, int height, unsigned char* rgba);

// The longest side a drawable of the current context may have: the largest viewport and texture the
// driver takes, and no more than keeps a frame's pixels within what a software swap can send (its
// byte count an int). 0 when the driver does not say.
int largestDrawableSide();

// Whether the current context is OpenGL 2.1 or later, whose GLSL compiles version 1.20 shaders; logs
// why not, prefixed with `layer`.
bool currentContextHasMinimumVersion(const char* layer);

} // namespace appkit
