/*
 * Holds a view's frame and window, and passes window changes on to its attached OpenGL context.
 */
#include <AppKit/NSOpenGL.h>
#include <AppKit/NSView.h>

#include <cmath>

NSView* NSView::initWithFrame(NSRect frame) {
    bool finite = std::isfinite(frame.origin.x) && std::isfinite(frame.origin.y) &&
                  std::isfinite(frame.size.width) && std::isfinite(frame.size.height);
    // Zero sizes pass; NaN, infinity and negative sizes do not.
    if (!finite || frame.size.width < 0 || frame.size.height < 0) {
        NSLog("NSView: initWithFrame: needs a finite frame of non-negative size");
        releaseReference();
        return nil;
    }
    _frame = frame;
    return this;
}

void NSView::setFrameSize(NSSize newSize) {
    _frame.size = newSize;
}

void NSView::drawRect(NSRect) {}

void NSView::moveToWindow(NSWindow* window) {
    _window = window;
    // _window is already updated here, nil on removal, and the context hears before
    // viewDidMoveToWindow runs.
    if (_attachedContext)
        _attachedContext->viewWindowChanged();
    viewDidMoveToWindow();
}

void NSView::dealloc() {
    // Detaches the context before Super::dealloc tears the view down.
    send(_attachedContext, &NSOpenGLContext::setView, nil);
    Super::dealloc();
}
