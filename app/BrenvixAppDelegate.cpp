/*
 * Opens the window once the application has launched, gives it an OpenGL view and drives that view
 * from a repeating timer. The pixel format is settled before the view exists, and the view joins
 * the window before its first render, because joining is what sets up its scene. Window, view and
 * timer are owned until dealloc.
 */
#include "BrenvixAppDelegate.h"
#include "BrenvixView.h"

namespace {

const NSRect kContentRect = {{200.0f, 200.0f}, {480.0f, 480.0f}};
const unsigned kStyleMask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                            NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;
const double kFrameInterval = 1.0 / 60.0;

// A size attribute is followed by its least value, a flag such as double buffering stands alone,
// and 0 ends the list.
const NSOpenGLPixelFormatAttribute kPreferredAttributes[] = {
    NSOpenGLPFADoubleBuffer, NSOpenGLPFAColorSize, 24, NSOpenGLPFAAlphaSize, 8, NSOpenGLPFADepthSize, 24, 0,
};
const NSOpenGLPixelFormatAttribute kMinimalAttributes[] = {
    NSOpenGLPFADoubleBuffer,
    NSOpenGLPFADepthSize,
    16,
    0,
};

} // namespace

NSOpenGLPixelFormat* BrenvixChoosePixelFormat() {
    NSOpenGLPixelFormat* format = NSOpenGLPixelFormat::alloc()->initWithAttributes(kPreferredAttributes);
    if (format)
        return autorelease(format);
    NSLog("Brenvix: preferred pixel format unavailable; trying a minimal one.");
    format = NSOpenGLPixelFormat::alloc()->initWithAttributes(kMinimalAttributes);
    if (!format)
        NSLog("Brenvix: no usable NSOpenGLPixelFormat is available.");
    return autorelease(format);
}

void BrenvixAppDelegate::applicationDidFinishLaunching(NSNotification*) {
    _window = NSWindow::alloc()->initWithContentRect(kContentRect, kStyleMask, NSBackingStoreBuffered, NO);
    _window->setTitle(NSString::stringWithUTF8String("bleh Brenvix"));

    NSOpenGLPixelFormat* format = BrenvixChoosePixelFormat();
    // Without a format the window is not ordered front, and neither view nor timer is made.
    if (!format) {
        NSLog("Brenvix: aborting window setup, no OpenGL pixel format.");
        return;
    }

    _glView = BrenvixView::alloc()->initWithFrame(kContentRect, format);
    _window->setContentView(_glView);
    _window->makeKeyAndOrderFront(nil);
    // The timer first fires one interval from now, so the first frame is drawn by hand.
    send(_glView, &BrenvixView::render);

    _timer = retain(
        NSTimer::scheduledTimerWithTimeInterval(kFrameInterval, _glView, &BrenvixView::tick, nil, YES));
}

BOOL BrenvixAppDelegate::applicationShouldTerminateAfterLastWindowClosed(NSApplication*) {
    return YES;
}

void BrenvixAppDelegate::dealloc() {
    // A repeating timer stays in the run loop and retains its target until invalidated, so
    // releasing it alone would leave the view alive and ticking.
    send(_timer, &NSTimer::invalidate);
    release(_timer);
    release(_glView);
    release(_window);
    Super::dealloc();
}
