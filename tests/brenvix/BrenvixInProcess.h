#pragma once
// brenvix launched in process (its own delegate, view and timer) on the platform the environment names,
// its presented frames counted where they go out.

#include "BrenvixAppDelegate.h"
#include "BrenvixView.h"

#include <AppKit/AppKit.h>
#include <Foundation/RunLoop.h>
#include <PlatformTesting.h>

namespace testing_support {

class Brenvix {
public:
    Brenvix() {
        _pool = NSAutoreleasePool::alloc()->init();
        NSApplication::sharedApplication();
        appkit::testing::setPresentObserver(&appkit::testing::countFrame, &_frames);
        _delegate = BrenvixAppDelegate::alloc()->init();
        NSApp->setDelegate(_delegate);
        _delegate->applicationDidFinishLaunching(nil);
    }
    ~Brenvix() {
        appkit::testing::setPresentObserver(nullptr, nullptr);
        NSApp->setDelegate(nil);
        release(_delegate);
        _pool->drain();
        appkit::testing::endPlatform(); // its server goes with the test
    }
    Brenvix(const Brenvix&) = delete;
    Brenvix& operator=(const Brenvix&) = delete;

    int frames() const { return _frames; }
    BrenvixView* view() const { return _delegate->glView(); }
    NSTimer* timer() const { return _delegate->timer(); }
    bool resting() const { return ns::RunLoop::current().timersPutOff(); }

private:
    NSAutoreleasePool* _pool = nullptr;
    BrenvixAppDelegate* _delegate = nullptr;
    int _frames = 0;
};

} // namespace testing_support
