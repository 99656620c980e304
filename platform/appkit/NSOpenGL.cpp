#include "Backend.h"
#include "Settings.h"
#include "Snapshot.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSOpenGL.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <AppKit/Testing.h>

#include <algorithm>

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
    const appkit::testing::Faults& faults = appkit::testing::faults();
    if (valid && faults.refusePixelFormat && faults.refusePixelFormat(attributes))
        valid = false;
    if (valid)
        _backend = appkit::adoptBackend(appkit::backend().createPixelFormat(request));
    if (!_backend) {
        releaseReference();
        return nil;
    }
    return this;
}

NSOpenGLContext* NSOpenGLContext::initWithFormat(NSOpenGLPixelFormat* format, NSOpenGLContext* shareContext) {
    if (format && !appkit::testing::faults().refuseContext)
        _backend = appkit::adoptBackend(appkit::backend().createContext(
            *format->backendFormat(), shareContext ? shareContext->_backend.get() : nullptr));
    if (!_backend) {
        releaseReference();
        return nil;
    }
    return this;
}

void NSOpenGLContext::setView(NSView* view) {
    if (view == _view)
        return;
    if (_view) {
        _view->setAttachedContext(nil);
        _backend->attach(nullptr, {});
    }
    _view = view;
    if (!view)
        return;
    if (NSOpenGLContext* previous = view->attachedContext())
        previous->setView(nil);
    view->setAttachedContext(this);
    viewWindowChanged();
}

void NSOpenGLContext::viewWindowChanged() {
    NSWindow* window = _view ? _view->window() : nil;
    appkit::BackendWindow* backendWindow = window ? window->backendWindow() : nullptr;
    // A context that is current stays current, on its new drawable: the backend sees to that.
    _backend->attach(backendWindow, backendWindow ? placementOf(_view) : appkit::ViewPlacement{});
    if (backendWindow && appkit::testing::faults().afterAttach) {
        NSOpenGLContext* previous = gCurrentContext;
        makeCurrentContext();
        appkit::testing::faults().afterAttach();
        if (previous && previous != this)
            previous->makeCurrentContext();
    }
}

void NSOpenGLContext::update() {
    if (_view && _view->window())
        _backend->update(placementOf(_view));
}

void NSOpenGLContext::makeCurrentContext() {
    if (_backend->makeCurrent())
        gCurrentContext = this;
}

void NSOpenGLContext::flushBuffer() {
    NSWindow* window = _view ? _view->window() : nil;
    bool key = window && window->isKeyWindow();
    if (key && !appkit::settings().snapshotPath.empty() && gCurrentContext == this) {
        appkit::ViewPlacement placement = placementOf(_view);
        appkit::captureFrame(placement.width, placement.height);
    }
    _backend->present();
    appkit::testing::notifyPresent();
    if (key && NSApp)
        NSApp->keyWindowPresentedFrame();
}

NSOpenGLContext* NSOpenGLContext::currentContext() {
    return gCurrentContext;
}

void NSOpenGLContext::clearCurrentContext() {
    appkit::backend().clearCurrentContext();
    gCurrentContext = nil;
}

void NSOpenGLContext::dealloc() {
    if (gCurrentContext == this)
        clearCurrentContext();
    setView(nil);
    _backend.reset();
    Super::dealloc();
}
