// Must not compile: is private within this context
// A program cannot tell a window that the window system destroyed it.
#include <AppKit/AppKit.h>

void pretend(NSWindow* window) {
    window->wasDestroyed();
}
