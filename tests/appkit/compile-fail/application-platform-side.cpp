// Must not compile: is private within this context
// A program cannot tell the application that a window closed.
#include <AppKit/AppKit.h>

void pretend(NSWindow* window) {
    NSApp->windowDidClose(window);
}
