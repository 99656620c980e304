// Must not compile: is private within this context
// A program cannot reach a context's platform side.
#include <AppKit/AppKit.h>

void pretend(NSOpenGLContext* context) {
    context->viewWindowChanged();
}
