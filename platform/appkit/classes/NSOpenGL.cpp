#include "GLCommon.h"
#include "Platform.h"
#include "WindowClock.h"

#include <AppKit/NSOpenGL.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <Foundation/NSLog.h>

#include <algorithm>
#include <utility>

namespace {

thread_local NSOpenGLContext* gCurrentContext = nullptr;

// Where `view` sits in its window's content area, top-left based, in whole pixels.
appkit::ViewPlacement placementOf(NSView* view) {
    NSRect frame = view->frame();
    float contentHeight = view->window() ? view->window()->contentRect().size.height : frame.size.height;
    return appkit::ViewPlacement{static_cast<int>(frame.origin.x),
                                 static_cast<int>(contentHeight - (frame.origin.y + frame.size.height)),
                                 static_cast<int>(frame.size.width), static_cast<int>(frame.size.height)};
}

// Where `view`'s drawable goes: the view's place, no larger than the driver draws (`largestSide`, 0 when
// not known yet). `said`: the log has said that the view is larger, and it still is.
appkit::ViewPlacement drawablePlacement(NSView* view, int largestSide, bool& said) {
    appkit::ViewPlacement placement = placementOf(view);
    // A larger drawable the driver cannot draw, or the window system cannot take: the view draws the
    // largest part it can, from its top-left, until it is small enough again.
    int width = placement.width;
    int height = placement.height;
    if (largestSide > 0) {
        placement.width = std::min(placement.width, largestSide);
        placement.height = std::min(placement.height, largestSide);
    }
    bool clamped = placement.width != width || placement.height != height;
    if (clamped && !said)
        NSLog("AppKit: a view of %d x %d is larger than OpenGL can draw; it draws %d x %d of it", width,
              height, placement.width, placement.height);
    said = clamped;
    return placement;
}

} // namespace

NSOpenGLPixelFormat* NSOpenGLPixelFormat::initWithAttributes(const NSOpenGLPixelFormatAttribute* attributes) {
    appkit::PixelFormatRequest request;
    bool valid = attributes != nullptr;
    for (const NSOpenGLPixelFormatAttribute* word = attributes; valid && *word != 0; ++word) {
        switch (*word) {
        case NSOpenGLPFADoubleBuffer:
            request.doubleBuffer = true;
            break;
        case NSOpenGLPFAColorSize:
        case NSOpenGLPFAAlphaSize:
        case NSOpenGLPFADepthSize: {
            // A size attribute is always followed by its value, which may be 0.
            NSOpenGLPixelFormatAttribute attribute = *word;
            int size = static_cast<int>(std::min<uint32_t>(*++word, 1024));
            if (attribute == NSOpenGLPFAColorSize)
                request.colorSize = size;
            else if (attribute == NSOpenGLPFAAlphaSize)
                request.alphaSize = size;
            else
                request.depthSize = size;
            break;
        }
        default:
            NSLog("NSOpenGLPixelFormat: unknown attribute %u", *word);
            valid = false;
            break;
        }
    }
    // Outside a run, a platform that cannot start has no pixel format to give (see Platform.h).
    appkit::Platform* running = valid ? appkit::ensurePlatform() : nullptr;
    if (running)
        _platformFormat.reset(running->contexts->createPixelFormat(request).release());
    if (!_platformFormat) {
        releaseReference();
        return nil;
    }
    return this;
}

NSOpenGLContext* NSOpenGLContext::initWithFormat(NSOpenGLPixelFormat* format, NSOpenGLContext* shareContext) {
    // A pixel format is had only from a running platform.
    appkit::Platform* running = appkit::runningPlatform();
    if (format && running)
        _platformContext.reset(
            running->contexts
                ->createContext(*format->_platformFormat,
                                shareContext ? shareContext->_platformContext.get() : nullptr)
                .release());
    if (!_platformContext) {
        releaseReference();
        return nil;
    }
    return this;
}

void NSOpenGLContext::setView(NSView* view) {
    if (view == _view)
        return;
    if (_view) {
        _frameKept = false;
        _view->_attachedContext = nil;
        _platformContext->attach(nullptr, {});
    }
    _view = view;
    if (!view)
        return;
    if (NSOpenGLContext* previous = view->_attachedContext)
        previous->setView(nil);
    view->_attachedContext = this;
    viewWindowChanged();
}

void NSOpenGLContext::viewWindowChanged() {
    _frameKept = false; // drawn for a window it is not in
    NSWindow* window = _view ? _view->window() : nil;
    appkit::PlatformWindow* platformWindow = window ? window->_platformWindow.get() : nullptr;
    // A context that is current stays current, on its new drawable: the provider sees to that.
    _platformContext->attach(platformWindow, platformWindow
                                                 ? drawablePlacement(_view, _largestSide, _largeSaid)
                                                 : appkit::ViewPlacement{});
}

void NSOpenGLContext::update() {
    if (_view && _view->window())
        _platformContext->update(drawablePlacement(_view, _largestSide, _largeSaid));
}

void NSOpenGLContext::makeCurrentContext() {
    if (!_platformContext->makeCurrent())
        return;
    gCurrentContext = this;
    if (_largestSide == 0 && (_largestSide = appkit::largestDrawableSide()) > 0)
        update(); // a view larger than that already gets a drawable the driver can draw
}

void NSOpenGLContext::flushBuffer() {
    NSWindow* window = _view ? _view->window() : nil;
    if (!window)
        return; // no drawable: nothing goes out
    appkit::ViewPlacement placement = drawablePlacement(_view, _largestSide, _largeSaid);
    // The frame is read while it is still there: after the swap the back buffer is undefined. (A context
    // that is not current drew nothing of its own.)
    if (gCurrentContext == this)
        window->frameDrawn(placement.width, placement.height, nullptr);
    else
        window->frameNotDrawn();
    appkit::WindowClock& clock = *window->_clock;
    clock.drawn();
    if (!clock.mayCommit()) {
        // The compositor has not shown the frame before: this one waits for it to want the next.
        _frameKept = true;
        _keptWidth = placement.width;
        _keptHeight = placement.height;
        return;
    }
    _frameKept = false;
    present(window, placement.width, placement.height);
}

void NSOpenGLContext::present(NSWindow* window, int width, int height) {
    // A frame the window system could not take without waiting is dropped: nobody saw it.
    if (_platformContext->present())
        window->framePresented(width, height);
}

void NSOpenGLContext::commitKeptFrame() {
    NSWindow* window = _view ? _view->window() : nil;
    if (std::exchange(_frameKept, false) && window)
        present(window, _keptWidth, _keptHeight);
}

NSOpenGLContext* NSOpenGLContext::currentContext() {
    return gCurrentContext;
}

void NSOpenGLContext::clearCurrentContext() {
    // With no platform running, no context of one is current.
    if (appkit::Platform* running = appkit::runningPlatform())
        running->contexts->clearCurrentContext();
    gCurrentContext = nil;
}

void NSOpenGLContext::dealloc() {
    if (gCurrentContext == this)
        clearCurrentContext();
    setView(nil);
    _platformContext.reset();
    Super::dealloc();
}
