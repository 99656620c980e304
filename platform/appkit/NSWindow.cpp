#include "Internals.h"
#include "Platform.h"

#include <cmath>

namespace appkit {

void WindowEventRelay::didResize(int width, int height) {
    NSWindowInternals::didResize(_window, width, height);
}
void WindowEventRelay::didMove(float x, float y) {
    NSWindowInternals::didMove(_window, x, y);
}
void WindowEventRelay::needsDisplay() {
    NSWindowInternals::needsDisplay(_window);
}
void WindowEventRelay::closeRequested() {
    _window->performClose(nil);
}
void WindowEventRelay::wasDestroyed() {
    NSWindowInternals::wasDestroyed(_window);
}
void WindowEventRelay::focusChanged(bool focused) {
    NSWindowInternals::focusChanged(_window, focused);
}
void WindowEventRelay::keyCommand(KeyCommand command) {
    switch (command) {
    case KeyCommand::Quit: // as an application menu's Quit would
        if (NSApp)
            NSApp->terminate(nil);
        break;
    case KeyCommand::Close: // the key window is the one the keys go to
        _window->performClose(nil);
        break;
    }
}

} // namespace appkit

namespace {

float sanitizedLength(float value) {
    return std::isfinite(value) && value >= 1 ? std::floor(value) : 1;
}
float sanitizedCoordinate(float value) {
    return std::isfinite(value) ? std::floor(value) : 0;
}

appkit::WindowStyle styleOf(unsigned styleMask) {
    appkit::WindowStyle style;
    style.titled = styleMask & NSWindowStyleMaskTitled;
    style.closable = styleMask & NSWindowStyleMaskClosable;
    style.miniaturizable = styleMask & NSWindowStyleMaskMiniaturizable;
    style.resizable = styleMask & NSWindowStyleMaskResizable;
    return style;
}

} // namespace

NSWindow* NSWindow::initWithContentRect(NSRect contentRect, unsigned styleMask, NSBackingStoreType, BOOL) {
    _contentRect =
        NSMakeRect(sanitizedCoordinate(contentRect.origin.x), sanitizedCoordinate(contentRect.origin.y),
                   sanitizedLength(contentRect.size.width), sanitizedLength(contentRect.size.height));
    _styleMask = styleMask;
    _events = appkit::PlatformHandle<appkit::WindowEventRelay>(new appkit::WindowEventRelay(this));
    _platformWindow = appkit::PlatformHandle<appkit::PlatformWindow>(
        appkit::platform()
            .windowSystem->createWindow({_contentRect, styleOf(styleMask)}, *_events)
            .release());
    appkit::NSApplicationInternals::addWindow(this);
    return this;
}

void NSWindow::setTitle(NSString* title) {
    _title = title ? title : NSString::stringWithUTF8String("");
    if (_platformWindow)
        _platformWindow->setTitle(_title->UTF8String());
}

void NSWindow::setContentView(NSView* view) {
    if (view == _contentView.get())
        return;
    ns::Ref<NSView> old = std::move(_contentView);
    if (old)
        appkit::NSViewInternals::moveToWindow(old, nil);
    _contentView = view;
    if (view) {
        if (view->window() && view->window() != this)
            view->window()->setContentView(nil);
        view->setFrameOrigin(NSPoint{0, 0});
        if (!(view->frame().size == _contentRect.size))
            view->setFrameSize(_contentRect.size);
        appkit::NSViewInternals::moveToWindow(view, this);
    }
}

void NSWindow::makeKeyAndOrderFront(NSObject*) {
    if (!_platformWindow)
        return;
    _visible = YES;
    _platformWindow->show(true);
    if (NSApp)
        appkit::NSApplicationInternals::focusChanged(this, true);
    else
        _key = YES;
}

void NSWindow::close() {
    if (!_visible)
        return;
    _visible = NO;
    _key = NO;
    if (_platformWindow)
        _platformWindow->hide();
    appkit::NSApplicationInternals::windowDidClose(this);
}

void NSWindow::performClose(NSObject*) {
    if (_styleMask & NSWindowStyleMaskClosable)
        close();
}

void NSWindow::setContentSize(NSSize size) {
    if (_platformWindow)
        _platformWindow->requestContentSize(static_cast<int>(sanitizedLength(size.width)),
                                            static_cast<int>(sanitizedLength(size.height)));
}

void NSWindow::didResize(int width, int height) {
    NSSize size = NSMakeSize(static_cast<float>(width), static_cast<float>(height));
    if (size == _contentRect.size)
        return;
    _contentRect.size = size;
    if (_contentView)
        _contentView->setFrameSize(size);
    needsDisplay();
}

void NSWindow::didMove(float x, float y) {
    _contentRect.origin = NSPoint{x, y};
}

void NSWindow::needsDisplay() {
    if (!_visible)
        return;
    // An opaque content view draws all of the window itself; anything else shows on the background.
    if (!_contentView || !_contentView->isOpaque())
        presentBackground();
    if (_contentView)
        _contentView->drawRect(_contentView->bounds());
}

void NSWindow::presentBackground() {
    if (!_platformWindow)
        return;
    _platformWindow->presentBackground();
    appkit::framePresented({this, static_cast<int>(_contentRect.size.width),
                            static_cast<int>(_contentRect.size.height), nullptr});
}

void NSWindow::wasDestroyed() {
    _platformWindow.reset();
    bool wasVisible = _visible;
    _visible = NO;
    _key = NO;
    if (wasVisible)
        appkit::NSApplicationInternals::windowDidClose(this);
}

void NSWindow::focusChanged(bool focused) {
    appkit::NSApplicationInternals::focusChanged(this, focused);
}

void NSWindow::dealloc() {
    if (_contentView) {
        ns::Ref<NSView> view = std::move(_contentView);
        appkit::NSViewInternals::moveToWindow(view, nil);
    }
    appkit::NSApplicationInternals::removeWindow(this);
    Super::dealloc(); // the platform window goes before the relay it reports through
}
