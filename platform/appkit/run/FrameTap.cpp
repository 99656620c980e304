#include "FrameTap.h"
#include "GLCommon.h"
#include "PngEncoder.h"
#include "Settings.h"

#include <Foundation/NSLog.h>

#include <string>
#include <utility>

namespace appkit {

std::unique_ptr<FrameTap> FrameTap::create(const Settings& settings) {
    std::unique_ptr<FrameTap> tap(new FrameTap);
    tap->_exitAfterFrames = settings.exitAfterFrames;
    if (settings.snapshotPath.empty())
        return tap;
    tap->_snapshot = SnapshotTarget::check(settings.snapshotPath);
    if (!tap->_snapshot)
        return nullptr;
    tap->_snapshotPending = true;
    return tap;
}

bool FrameTap::spareWanted(const void* keyWindow, int width, int height) {
    _spareHoldsFrameOf = nullptr;
    if (!_snapshot || !keyWindow || width <= 0 || height <= 0)
        return false;
    _spare.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    return true;
}

void FrameTap::frameDrawn(const void* keyWindow, int width, int height) {
    if (!spareWanted(keyWindow, width, height))
        return;
    // After the swap the back buffer is undefined and the front buffer need not be readable: the frame
    // is read now, and kept once it has been presented.
    readDrawBuffer(width, height, _spare.data());
    _spareHoldsFrameOf = keyWindow;
}

void FrameTap::backgroundDrawn(const void* keyWindow, int width, int height, WindowBackground colour) {
    if (!spareWanted(keyWindow, width, height))
        return;
    for (std::size_t i = 0; i < _spare.size(); i += 4) {
        _spare[i] = colour.red;
        _spare[i + 1] = colour.green;
        _spare[i + 2] = colour.blue;
        _spare[i + 3] = 255;
    }
    _spareHoldsFrameOf = keyWindow;
}

bool FrameTap::framePresented(const void* keyWindow, int width, int height) {
    // The frame read before it went out becomes the last frame: the spare and the last frame swap.
    if (_spareHoldsFrameOf && _spareHoldsFrameOf == keyWindow) {
        std::swap(_frame, _spare);
        _width = width;
        _height = height;
        _spareHoldsFrameOf = nullptr;
    }
    return keyWindow && _exitAfterFrames > 0 && ++_presented == _exitAfterFrames;
}

void FrameTap::failRun(const char* why) {
    NSLog("AppKit: %s; APPKIT_EXIT_AFTER_FRAMES or APPKIT_SNAPSHOT cannot be met, the run fails", why);
    _snapshotPending = false;
}

bool FrameTap::writeSnapshot(const char* ended) {
    if (!_snapshotPending)
        return true;
    _snapshotPending = false;
    std::string path = ns::printable(_snapshot->path());
    if (_frame.empty()) {
        if (ended)
            NSLog("AppKit: %s before any frame was presented; no snapshot written to %s", ended,
                  path.c_str());
        else
            NSLog("AppKit: no frame was presented; no snapshot written to %s", path.c_str());
    } else if (_snapshot->write(
                   [this](FILE* file) { return writePngAndClose(file, _width, _height, _frame); })) {
        // What the run asked is still there to have: the picture of the last frame that was seen.
        if (ended)
            NSLog("AppKit: %s; the last frame presented (%d x %d) was written to %s", ended, _width, _height,
                  path.c_str());
        return true;
    }
    return false;
}

} // namespace appkit
