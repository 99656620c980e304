// brenvix: a window with a spinning, textured, lit, colour-pulsing cube.

#include "BrenvixAppDelegate.h"

int main(int, char**) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    NSApplication* application = NSApplication::sharedApplication();
    BrenvixAppDelegate* delegate = BrenvixAppDelegate::alloc()->init();
    application->setDelegate(delegate);
    application->activateIgnoringOtherApps(YES);
    application->run();
    release(delegate);
    release(pool);
    return 0;
}
