#include "Snapshot.h"

#include <AppKit/NSWindow.h>
#include <Foundation/NSLog.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// LeakSanitizer's entry point, present only in sanitizer builds.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace appkit {

namespace {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba; // bottom row first, as OpenGL reads it
};

enum class Outcome { Pending, Written, Failed };

Frame gFrame;
std::vector<unsigned char> gSpare; // the buffer the next frame is read into
std::string gPath;
Outcome gOutcome = Outcome::Pending;

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new, empty file beside `path` that only this process knows; -1 with errno set on failure.
int createTemporaryBeside(const std::string& path, std::string& temporary) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    temporary = directoryOf(path) + "/." + name + ".XXXXXX";
    return mkstemp(temporary.data());
}

// Called at exit: the program's teardown has run and its main has returned.
void finishAtExit() {
    if (gOutcome == Outcome::Pending)
        writeSnapshot(); // the application never terminated: write what it presented
    if (gOutcome == Outcome::Written)
        return;
    // The snapshot that was asked for is missing (the log said why): the process has failed, whatever
    // main returned. Only _exit can change the status now; first do what exit would have done.
    std::fflush(nullptr);
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    _exit(1);
}

bool writePng(FILE* file) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(gFrame.width),
                     static_cast<png_uint_32>(gFrame.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // A picture's first row is the window's top.
        std::size_t stride = static_cast<std::size_t>(gFrame.width) * 4;
        for (int row = gFrame.height - 1; row >= 0; --row)
            png_write_row(png, gFrame.rgba.data() + static_cast<std::size_t>(row) * stride);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return ok;
}

} // namespace

bool prepareSnapshot(const std::string& path) {
    if (path.empty())
        return true;
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        NSLog("AppKit: cannot write the snapshot %s: it is a directory", ns::printable(path).c_str());
        return false;
    }
    // Trying is the only sure test: permissions, a read-only file system, a missing directory.
    std::string probe;
    int fd = createTemporaryBeside(path, probe);
    if (fd < 0) {
        NSLog("AppKit: cannot write the snapshot %s: %s", ns::printable(path).c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    gPath = path;
    std::atexit(&finishAtExit);
    return true;
}

void keepSnapshotFrame(void*, const PresentedFrame& frame) {
    if (!frame.window || !frame.window->isKeyWindow() || frame.width <= 0 || frame.height <= 0)
        return;
    // Into the spare buffer, then swapped: a frame that cannot be read leaves the last one whole, and once
    // both buffers have the frame's size, keeping a frame allocates nothing.
    gSpare.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4);
    if (frame.context) {
        if (!frame.context->readPresentedFrame(frame.width, frame.height, gSpare.data()))
            return;
    } else {
        for (std::size_t i = 0; i < gSpare.size(); i += 4) {
            gSpare[i] = kWindowBackground.red;
            gSpare[i + 1] = kWindowBackground.green;
            gSpare[i + 2] = kWindowBackground.blue;
            gSpare[i + 3] = 255;
        }
    }
    std::swap(gFrame.rgba, gSpare);
    gFrame.width = frame.width;
    gFrame.height = frame.height;
}

bool writeSnapshot() {
    if (gPath.empty())
        return true;
    gOutcome = Outcome::Failed;
    if (gFrame.rgba.empty()) {
        NSLog("AppKit: no frame was presented; no snapshot written to %s", ns::printable(gPath).c_str());
        return false;
    }
    std::string temporary;
    int fd = createTemporaryBeside(gPath, temporary);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        NSLog("AppKit: cannot write the snapshot %s: %s", ns::printable(gPath).c_str(), std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
        }
        return false;
    }
    const char* why = nullptr;
    errno = 0;
    if (!writePng(file))
        why = errno ? std::strerror(errno) : "the PNG encoder failed";
    // mkstemp makes the file readable by its owner alone; a picture is for anyone who may read the
    // directory, as a file the program had simply created would be.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0 && !why)
        why = std::strerror(errno);
    if (std::fflush(file) != 0 && !why)
        why = std::strerror(errno);
    if (std::fclose(file) != 0 && !why)
        why = std::strerror(errno);
    if (!why && std::rename(temporary.c_str(), gPath.c_str()) != 0)
        why = std::strerror(errno);
    if (why) {
        NSLog("AppKit: writing the snapshot %s failed: %s", ns::printable(gPath).c_str(), why);
        ::unlink(temporary.c_str());
        return false;
    }
    gOutcome = Outcome::Written;
    return true;
}

} // namespace appkit
