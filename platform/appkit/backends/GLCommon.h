#pragma once
// What every context provider does the same way, and what the OpenGL classes ask of the driver: the
// bits per channel a request's colour size means, the version every context must have, the swap interval,
// the messages that say why a format or context could not be had, reading a frame back, and the largest
// drawable.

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

// How a context provider makes a context of its own current for a while, and what was current before
// current again after: for the version check, which must not change what the application has current.
class ContextSwitch {
public:
    // Takes what is current on the calling thread now.
    virtual void saveCurrent() = 0;
    // Makes the context current; false, with a line saying why, when it cannot.
    virtual bool makeCurrent() = 0;
    // Makes current again what saveCurrent took.
    virtual void restoreSaved() = 0;

protected:
    ~ContextSwitch() = default;
};

// Whether the context of `context` is OpenGL 2.1 or later, whose GLSL compiles version 1.20 shaders: it is
// made current for the look, and what was current before is current again after. Logs why not, prefixed
// with `layer`.
bool hasMinimumVersion(const char* layer, ContextSwitch& context);

// A context's swap interval, which is set to 0 once, the first time the context is current on a window's
// drawable: frames are paced by the program's timer and its windows' frame clocks, never by the display's
// retrace or the compositor. (A pbuffer, or no drawable at all, has no swap interval to set.)
class ZeroSwapInterval {
public:
    // The context was made current, on a window's drawable or not; `setZero()` sets the current context's
    // swap interval to 0.
    template <class SetZero>
    void madeCurrent(bool onWindowDrawable, SetZero&& setZero) {
        if (onWindowDrawable && !_set) {
            _set = true;
            setZero();
        }
    }

private:
    bool _set = false;
};

} // namespace appkit
