#include "GLCommon.h"

#include <AppKit/OpenGL.h>
#include <Foundation/NSLog.h>

#include <algorithm>
#include <cstdio>

namespace appkit {

void logNoMatchingConfiguration(const char* layer, const PixelFormatRequest& request) {
    NSLog("%s: no framebuffer configuration has colour %d, alpha %d, depth %d%s", layer, request.colorSize,
          request.alphaSize, request.depthSize, request.doubleBuffer ? ", double-buffered" : "");
}

void readDrawBuffer(int width, int height, unsigned char* rgba) {
    GLint drawBuffer = GL_BACK;
    GLint readBuffer = GL_BACK;
    GLint packAlignment = 4;
    glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glReadBuffer(static_cast<GLenum>(drawBuffer));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glReadBuffer(static_cast<GLenum>(readBuffer));
}

int largestDrawableSide() {
    // Both are asked of every OpenGL version without an error, which the application would then read as
    // its own. A window's buffers are textures to the driver: they take the texture limit.
    GLint viewport[2] = {0, 0};
    GLint texture = 0;
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    int side = 0;
    for (GLint limit : {viewport[0], viewport[1], texture})
        if (limit > 0)
            side = side == 0 ? limit : std::min(side, static_cast<int>(limit));
    // A square frame of 4-byte pixels within INT_MAX bytes.
    constexpr int kSoftwareSwapSide = 23170; // floor(sqrt(INT_MAX / 4))
    return side == 0 ? 0 : std::min(side, kSoftwareSwapSide);
}

bool hasMinimumVersion(const char* layer, ContextSwitch& context) {
    context.saveCurrent();
    bool ok = false;
    if (context.makeCurrent()) {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        int major = 0;
        int minor = 0;
        ok = version && std::sscanf(version, "%d.%d", &major, &minor) == 2 &&
             (major > 2 || (major == 2 && minor >= 1));
        if (!ok)
            NSLog("%s: the context's OpenGL version \"%s\" is older than 2.1", layer, version ? version : "");
    }
    context.restoreSaved();
    return ok;
}

} // namespace appkit
