#include "Backend.h"
#include "Settings.h"
#include "Snapshot.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>

#include <cmath>

namespace {

// Hands a backend's reports to its window.
class Sink final : public appkit::WindowEventSink {
public:
    explicit Sink(NSWindow* window) : _window(window) {}
    void didResize(int width, int height) override { _window->backendDidResize(width, height); }
    void didMove(float x, float y) override { _window->backendDidMove(x, y); }
    void needsDisplay() override { _window->backendNeedsDisplay(); }
    void closeRequested() override { _window->backendCloseRequested(); }
    void wasDestroyed() override { _window->backendWasDestroyed(); }
    void focusChanged(bool focused) override {
        if (focused && NSApp)
            NSApp->windowBecameKey(_window);
    }

private:
    NSWindow* _window;
};

float sanitizedLength(float value) {
    return std::isfinite(value) && value >= 1 ? std::floor(value) : 1;
}
float sanitizedCoordinate(float value) {
    return std::isfinite(value) ? std::floor(value) : 0;
}

} // namespace

NSWindow* NSWindow::initWithContentRect(NSRect contentRect, unsigned styleMask, NSBackingStoreType, BOOL) {
    _contentRect =
        NSMakeRect(sanitizedCoordinate(contentRect.origin.x), sanitizedCoordinate(contentRect.origin.y),
                   sanitizedLength(contentRect.size.width), sanitizedLength(contentRect.size.height));
    _styleMask = styleMask;
    _events = appkit::adoptBackend<appkit::WindowEventSink>(std::make_unique<Sink>(this));
    _backend = appkit::adoptBackend(appkit::backend().createWindow({_contentRect, styleMask}, _events.get()));
    if (NSApp)
        NSApp->addWindow(this);
    return this;
}

void NSWindow::setTitle(NSString* title) {
    _title = title ? title : NSString::stringWithUTF8String("");
    if (_backend)
        _backend->setTitle(_title->UTF8String());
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
    if (!_backend)
        return;
    _visible = YES;
    _backend->show(true);
    if (NSApp)
        NSApp->windowBecameKey(this);
    else
        _key = YES;
}

void NSWindow::close() {
    if (!_visible)
        return;
    _visible = NO;
    _key = NO;
    if (_backend)
        _backend->hide();
    if (NSApp)
        NSApp->windowDidClose(this);
}

void NSWindow::performClose(NSObject*) {
    if (_styleMask & NSWindowStyleMaskClosable)
        close();
}

void NSWindow::setContentSize(NSSize size) {
    if (_backend)
        _backend->requestContentSize(static_cast<int>(sanitizedLength(size.width)),
                                     static_cast<int>(sanitizedLength(size.height)));
}

void NSWindow::backendDidResize(int width, int height) {
    NSSize size = NSMakeSize(static_cast<float>(width), static_cast<float>(height));
    if (size == _contentRect.size)
        return;
    _contentRect.size = size;
    if (_contentView)
        _contentView->setFrameSize(size);
    backendNeedsDisplay();
}

void NSWindow::backendDidMove(float x, float y) {
    _contentRect.origin = NSPoint{x, y};
}

void NSWindow::backendNeedsDisplay() {
    if (!_visible)
        return;
    // An opaque content view draws all of the window itself; anything else shows on the background.
    if (!_contentView || !_contentView->isOpaque())
        presentBackground();
    if (_contentView)
        _contentView->drawRect(_contentView->bounds());
}

void NSWindow::presentBackground() {
    if (!_backend)
        return;
    _backend->presentBackground();
    if (!_key)
        return;
    if (!appkit::settings().snapshotPath.empty())
        appkit::captureSolidFrame(static_cast<int>(_contentRect.size.width),
                                  static_cast<int>(_contentRect.size.height), appkit::kWindowBackground);
    if (NSApp)
        NSApp->keyWindowPresentedFrame();
}

void NSWindow::backendCloseRequested() {
    performClose(nil);
}

void NSWindow::backendWasDestroyed() {
    _backend.reset();
    bool wasVisible = _visible;
    _visible = NO;
    _key = NO;
    if (wasVisible && NSApp)
        NSApp->windowDidClose(this);
}

void NSWindow::dealloc() {
    if (_contentView) {
        ns::Ref<NSView> view = std::move(_contentView);
        view->moveToWindow(nil);
    }
    if (NSApp)
        NSApp->removeWindow(this);
    _backend.reset();
    _events.reset();
    Super::dealloc();
}
