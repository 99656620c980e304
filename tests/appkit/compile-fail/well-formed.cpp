// Must compile: what a program does with the application kit.
#include <AppKit/AppKit.h>

void show(NSView* view) {
    NSWindow* window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 10, 10), 15, NSBackingStoreBuffered, NO);
    window->setContentView(view);
    window->makeKeyAndOrderFront(nil);
    NSApp->activateIgnoringOtherApps(YES);
    release(window);
}
