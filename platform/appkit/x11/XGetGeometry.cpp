// The platform's own XGetGeometry, a defence against a fault of Mesa's software GLX. Before each frame the
// driver asks the server for its drawable's size with XGetGeometry, ignores the request's failure, and
// uses the outputs the failed request never set. When another client destroyed the drawable just before
// (after GlxContext::makeCurrent looked for its DestroyNotify), that size is whatever was on the driver's
// stack, and the rasterizer's threads write past the buffers it made for it.
//
// So the program answers that call itself: the server's answer when there is one, and a defined one (1 × 1
// at the origin) when the request failed; the frame then goes nowhere, and the server's error for it is
// expected. The platform's link options put this definition in every program and export it: the driver,
// loaded at run time, finds it before Xlib's. The test that asks it as a loaded library would, for a
// window alive and then destroyed, in tests/x11/X11InProcessTests.cpp:
//   X11InProcess.TheDriversQuestionForTheSizeOfADestroyedDrawableGetsADefinedAnswer

#include <X11/Xlib.h>

#include <dlfcn.h>

namespace {

using GetGeometry = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned int*, unsigned int*,
                               unsigned int*, unsigned int*);

GetGeometry xlibGetGeometry() {
    static const auto next = reinterpret_cast<GetGeometry>(dlsym(RTLD_NEXT, "XGetGeometry"));
    return next;
}

} // namespace

extern "C" Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y,
                               unsigned int* width, unsigned int* height, unsigned int* border,
                               unsigned int* depth) {
    GetGeometry next = xlibGetGeometry();
    Status answered = next ? next(display, drawable, root, x, y, width, height, border, depth) : 0;
    if (!answered) {
        *root = None;
        *x = *y = 0;
        *width = *height = 1;
        *border = *depth = 0;
    }
    return answered;
}
