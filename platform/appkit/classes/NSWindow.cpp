#include "FrameObservers.h"
#include "NSWindowReports.h"
#include "Platform.h"
#include "WindowClock.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSOpenGL.h>
#include <AppKit/NSWindow.h>

#include <cmath>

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
    _clock.reset(new appkit::WindowClock(this));
    _reportsTo = std::make_shared<appkit::NSWindowReports>(this);
    // Outside a run, a platform that cannot start leaves the window without one (see Platform.h).
    if (appkit::Platform* running = appkit::ensurePlatform())
        _platformWindow.reset(
            running->windowSystem
                ->createWindow({_contentRect, styleOf(styleMask)}, appkit::WindowInput(_reportsTo))
                .release());
    if (NSApp)
        NSApp->addWindow(this);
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
        old->moveToWindow(nil);
    _contentView = view;
    if (view) {
        if (view->window() && view->window() != this)
            view->window()->setContentView(nil);
        view->setFrameOrigin(NSPoint{0, 0});
        if (!(view->frame().size == _contentRect.size))
            view->setFrameSize(_contentRect.size);
        view->moveToWindow(this);
    }
}

void NSWindow::makeKeyAndOrderFront(NSObject*) {
    if (!_platformWindow)
        return;
    setVisible(YES);
    // Key before it is shown: a window system that draws the window as it shows it (Wayland, at the
    // compositor's first configure) draws the key window's first frame.
    if (NSApp)
        NSApp->focusChanged(this, true);
    _platformWindow->show(true);
}

void NSWindow::close() {
    if (!_visible)
        return;
    setVisible(NO);
    resignKey();
    if (_platformWindow)
        _platformWindow->hide();
    if (NSApp)
        NSApp->windowDidClose(this);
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
    _clock->resized();
    if (_contentView)
        _contentView->setFrameSize(size);
    display();
}

void NSWindow::didMove(float x, float y) {
    _contentRect.origin = NSPoint{x, y};
}

void NSWindow::display() {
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
    int width = static_cast<int>(_contentRect.size.width);
    int height = static_cast<int>(_contentRect.size.height);
    frameDrawn(width, height, &appkit::kWindowBackground);
    if (_platformWindow->presentBackground())
        framePresented(width, height);
}

void NSWindow::frameDrawn(int width, int height, const appkit::WindowBackground* background) {
    if (NSApp)
        NSApp->windowDrewFrame(this, width, height, background);
}

void NSWindow::frameNotDrawn() {
    if (NSApp)
        NSApp->windowDrewFrame(this, 0, 0, nullptr);
}

void NSWindow::framePresented(int width, int height) {
    if (NSApp)
        NSApp->windowPresentedFrame(this, width, height);
    const appkit::FrameObservers& observers = appkit::frameObservers();
    if (observers.presented)
        observers.presented(observers.presentedContext);
}

bool NSWindow::canPresent() const {
    // A window its window system says nobody can see yet (one its compositor never configured) presents
    // nothing either.
    return _visible && _platformWindow && _platformWindow->canBeSeen() &&
           (!_contentView || !_contentView->isOpaque() || _contentView->_attachedContext);
}

void NSWindow::wasDestroyed() {
    letGoOfPlatformWindow();
    bool wasVisible = _visible;
    setVisible(NO);
    resignKey();
    if (wasVisible && NSApp)
        NSApp->windowDidClose(this);
}

BOOL NSWindow::isKeyWindow() const {
    return NSApp && NSApp->keyWindow() == this;
}

void NSWindow::resignKey() {
    if (NSApp)
        NSApp->windowResignedKey(this);
}

void NSWindow::letGoOfPlatformWindow() {
    // What its window system reports from now on is about nothing the program has; the PlatformWindow is
    // deleted once no backend code runs (a destroy, or a release in a report's program code, comes from
    // inside its backend).
    if (_reportsTo)
        _reportsTo->letGo();
    appkit::deletePlatformWindow(std::move(_platformWindow));
}

void NSWindow::focusChanged(bool focused) {
    if (NSApp)
        NSApp->focusChanged(this, focused);
}

bool NSWindow::canBeSeen() const {
    return _visible && _platformWindow && _platformWindow->canBeSeen() && _clock->seen();
}

void NSWindow::commitKeptFrame() {
    if (_contentView && _contentView->_attachedContext)
        _contentView->_attachedContext->commitKeptFrame();
}

void NSWindow::dropKeptFrame() {
    if (_contentView && _contentView->_attachedContext)
        _contentView->_attachedContext->_frameKept = false;
}

void NSWindow::visibilityChanged() {
    if (NSApp)
        NSApp->windowVisibilityChanged();
}

void NSWindow::setVisible(BOOL visible) {
    _visible = visible;
    // On screen or off, the window starts again: nothing asked before counts.
    if (_clock)
        _clock->reset();
    if (NSApp)
        NSApp->windowVisibilityChanged();
}

void NSWindow::dealloc() {
    setVisible(NO);
    if (_contentView) {
        ns::Ref<NSView> view = std::move(_contentView);
        view->moveToWindow(nil);
    }
    if (NSApp)
        NSApp->removeWindow(this);
    letGoOfPlatformWindow();
    Super::dealloc();
}
