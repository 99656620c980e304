#include "PngEncoder.h"

#include <Foundation/NSLog.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <string>

namespace appkit {

namespace {

// libpng's own words for a failure, kept for the one line that reports it rather than printed; its
// warnings, on what it writes itself, say nothing the picture's reader needs.
void pngFailed(png_structp png, png_const_charp message) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    *why = message ? message : "";
    png_longjmp(png, 1);
}
void pngWarned(png_structp, png_const_charp) {}

// Writes the picture; false with `why` set to libpng's reason on failure (errno may say more).
bool writePng(FILE* file, int width, int height, const std::vector<unsigned char>& rgba, std::string& why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, &pngFailed, &pngWarned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // A picture's first row is the window's top.
        std::size_t stride = static_cast<std::size_t>(width) * 4;
        for (int row = height - 1; row >= 0; --row)
            png_write_row(png, rgba.data() + static_cast<std::size_t>(row) * stride);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return ok;
}

} // namespace

const char* writePngAndClose(FILE* file, int width, int height, const std::vector<unsigned char>& rgba) {
    static thread_local std::string encoderSaid;
    const char* why = nullptr;
    errno = 0;
    if (!writePng(file, width, height, rgba, encoderSaid)) {
        encoderSaid =
            "the PNG encoder failed" + (encoderSaid.empty() ? "" : ": " + ns::printable(encoderSaid));
        why = errno ? std::strerror(errno) : encoderSaid.c_str();
    }
    if (std::fflush(file) != 0 && !why)
        why = std::strerror(errno);
    if (std::fclose(file) != 0 && !why)
        why = std::strerror(errno);
    return why;
}

} // namespace appkit
