#include "Internals.h"
#include "Platform.h"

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
    if (valid)
        _platformFormat = appkit::PlatformHandle<appkit::PlatformPixelFormat>(
            appkit::platform().contexts->createPixelFormat(request).release());
    if (!_platformFormat) {
        releaseReference();
        return nil;
    }
    return this;
}

NSOpenGLContext* NSOpenGLContext::initWithFormat(NSOpenGLPixelFormat* format, NSOpenGLContext* shareContext) {
    if (format)
        _platformContext = appkit::PlatformHandle<appkit::PlatformContext>(
            appkit::platform()
                .contexts
                ->createContext(*appkit::NSOpenGLInternals::platformFormat(format),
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
        appkit::NSViewInternals::setAttachedContext(_view, nil);
        _platformContext->attach(nullptr, {});
    }
    _view = view;
    if (!view)
        return;
    if (NSOpenGLContext* previous = appkit::NSViewInternals::attachedContext(view))
        previous->setView(nil);
    appkit::NSViewInternals::setAttachedContext(view, this);
    viewWindowChanged();
}

void NSOpenGLContext::viewWindowChanged() {
    NSWindow* window = _view ? _view->window() : nil;
    appkit::PlatformWindow* platformWindow =
        window ? appkit::NSWindowInternals::platformWindow(window) : nullptr;
    // A context that is current stays current, on its new drawable: the provider sees to that.
    _platformContext->attach(platformWindow, platformWindow ? placementOf(_view) : appkit::ViewPlacement{});
}

void NSOpenGLContext::update() {
    if (_view && _view->window())
        _platformContext->update(placementOf(_view));
}

void NSOpenGLContext::makeCurrentContext() {
    if (_platformContext->makeCurrent())
        gCurrentContext = this;
}

void NSOpenGLContext::flushBuffer() {
    _platformContext->present();
    appkit::ViewPlacement placement = _view ? placementOf(_view) : appkit::ViewPlacement{};
    appkit::framePresented(
        {_view ? _view->window() : nil, placement.width, placement.height, _platformContext.get()});
}

NSOpenGLContext* NSOpenGLContext::currentContext() {
    return gCurrentContext;
}

void NSOpenGLContext::clearCurrentContext() {
    appkit::platform().contexts->clearCurrentContext();
    gCurrentContext = nil;
}

void NSOpenGLContext::dealloc() {
    if (gCurrentContext == this)
        clearCurrentContext();
    setView(nil);
    _platformContext.reset();
    Super::dealloc();
}
