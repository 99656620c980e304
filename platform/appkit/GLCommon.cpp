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

void KeptFrame::keep(int width, int height) {
    if (width <= 0 || height <= 0)
        return;
    _width = width;
    _height = height;
    _rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    readDrawBuffer(width, height, _rgba.data());
}

bool KeptFrame::copyTo(int width, int height, unsigned char* rgba) const {
    if (_rgba.empty() || width != _width || height != _height)
        return false;
    std::copy(_rgba.begin(), _rgba.end(), rgba);
    return true;
}

bool currentContextHasMinimumVersion(const char* layer) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    bool ok = version && std::sscanf(version, "%d.%d", &major, &minor) == 2 &&
              (major > 2 || (major == 2 && minor >= 1));
    if (!ok)
        NSLog("%s: the context's OpenGL version \"%s\" is older than 2.1", layer, version ? version : "");
    return ok;
}

} // namespace appkit
