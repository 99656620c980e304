#pragma once
// brenvix launched in process (its own delegate, view and timer) on the backend named, its presented
// frames counted where they go out, and apart those its timer drew while the application rested.

#include "BrenvixAppDelegate.h"
#include "BrenvixView.h"
#include "InProcess.h"

#include <AppKit/AppKit.h>
#include <Foundation/RunLoop.h>
#include <PlatformTesting.h>

namespace testing_support {

class Brenvix {
public:
    // `backend` as for InProcessApplication; its server is the test's, up before this and stopped after.
    explicit Brenvix(const char* backend) : _application(backend) {
        appkit::testing::setPresentObserver(&Brenvix::framePresented, this);
        _delegate = BrenvixAppDelegate::alloc()->init();
        NSApp->setDelegate(_delegate);
        _delegate->applicationDidFinishLaunching(nil);
    }
    ~Brenvix() {
        appkit::testing::setPresentObserver(nullptr, nullptr);
        NSApp->setDelegate(nil);
        release(_delegate);
    }
    Brenvix(const Brenvix&) = delete;
    Brenvix& operator=(const Brenvix&) = delete;

    int frames() const { return _frames; }
    // Frames its timer drew and sent out while the timers were put off: none should be, whatever the
    // compositor does. (A frame that went out for another reason while resting, a redraw the window system
    // asked for as the window comes back, is not one.)
    int timerFramesWhileResting() const { return _timerFramesWhileResting; }
    BrenvixView* view() const { return _delegate->glView(); }
    NSTimer* timer() const { return _delegate->timer(); }
    bool resting() const { return ns::RunLoop::current().held(ns::Hold::rest); }

private:
    static void framePresented(void* context) {
        auto* self = static_cast<Brenvix*>(context);
        ++self->_frames;
        if (self->resting() && ns::RunLoop::current().firingTimer() == self->timer())
            ++self->_timerFramesWhileResting;
    }

    InProcessApplication _application;
    BrenvixAppDelegate* _delegate = nullptr;
    int _frames = 0;
    int _timerFramesWhileResting = 0;
};

} // namespace testing_support
