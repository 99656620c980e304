#include "Snapshot.h"

#include <AppKit/OpenGL.h>
#include <Foundation/NSLog.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

namespace appkit {

namespace {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba; // bottom row first, as OpenGL reads it
};

Frame gFrame;

} // namespace

void captureFrame(int width, int height) {
    if (width <= 0 || height <= 0)
        return;
    gFrame.width = width;
    gFrame.height = height;
    gFrame.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    GLint drawBuffer = GL_BACK;
    GLint readBuffer = GL_BACK;
    GLint packAlignment = 4;
    glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glReadBuffer(static_cast<GLenum>(drawBuffer));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, gFrame.rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glReadBuffer(static_cast<GLenum>(readBuffer));
}

bool writeSnapshot(const std::string& path) {
    if (gFrame.rgba.empty()) {
        NSLog("AppKit: no frame was presented; no snapshot written to %s", path.c_str());
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        NSLog("AppKit: cannot write the snapshot %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(gFrame.width),
                     static_cast<png_uint_32>(gFrame.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::size_t stride = static_cast<std::size_t>(gFrame.width) * 4;
        for (int row = gFrame.height - 1; row >= 0; --row)
            png_write_row(png, gFrame.rgba.data() + static_cast<std::size_t>(row) * stride);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok)
        NSLog("AppKit: writing the snapshot %s failed", path.c_str());
    return ok;
}

} // namespace appkit
