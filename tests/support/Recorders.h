#pragma once
// Views and delegates that record what the platform calls on them.

#include "Eventually.h"

#include <AppKit/AppKit.h>
#include <Foundation/RunLoop.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The order in which things happened, across objects.
inline std::vector<std::string>& events() {
    static std::vector<std::string> list;
    return list;
}

class RecordingView : public NSView {
    NS_OBJECT_BASE(RecordingView, NSView)

public:
    RecordingView* initWithFrame(NSRect frame) {
        return static_cast<RecordingView*>(NSView::initWithFrame(frame));
    }
    void viewDidMoveToWindow() override {
        Super::viewDidMoveToWindow();
        events().push_back(window() ? "view entered window" : "view left window");
    }
    void setFrameSize(NSSize size) override {
        Super::setFrameSize(size);
        _sizes.push_back(size);
    }
    void drawRect(NSRect) override { ++_draws; }
    BOOL isOpaque() override { return YES; }

    std::vector<NSSize> _sizes;
    int _draws;

protected:
    void dealloc() override {
        events().push_back("view dealloc");
        Super::dealloc();
    }
};

class RecordingDelegate : public NSObject, public NSApplicationDelegate {
    NS_OBJECT(RecordingDelegate, NSObject)

public:
    void applicationDidFinishLaunching(NSNotification* notification) override {
        ++_launches;
        _notificationName = notification ? notification->name()->UTF8String() : "";
        if (_onLaunch)
            _onLaunch(this);
    }
    BOOL applicationShouldTerminateAfterLastWindowClosed(NSApplication*) override {
        ++_lastWindowQuestions;
        return _quitAfterLastWindow;
    }

    int _launches;
    int _lastWindowQuestions;
    BOOL _quitAfterLastWindow;
    std::string _notificationName;
    void (*_onLaunch)(RecordingDelegate*);
    NSWindow* _window;

protected:
    void dealloc() override {
        events().push_back("delegate dealloc");
        release(_window);
        Super::dealloc();
    }
};

// A delegate that releases its window as the last window closes, and so ends the run: inside the window
// system's report of the close (or of the window's destruction), with the backend's code that reported it
// still running below. `_afterRelease`, if set, runs right after the release, still inside the report.
class ReleasingDelegate : public NSObject, public NSApplicationDelegate {
    NS_OBJECT(ReleasingDelegate, NSObject)

public:
    BOOL applicationShouldTerminateAfterLastWindowClosed(NSApplication*) override {
        ++_questions;
        release(std::exchange(_window, nil));
        if (_afterRelease)
            _afterRelease();
        return YES;
    }

    NSWindow* _window;
    int _questions;
    std::function<void()> _afterRelease;
};

// Runs the current run loop until `done` holds; false only if `guard` passed first.
template <class Predicate>
bool runUntil(Predicate done, std::chrono::milliseconds guard = kHangGuard) {
    return eventuallyWaiting(
        done, [] { ns::RunLoop::current().runForSeconds(0.01); }, since(std::chrono::steady_clock::now()),
        guard);
}

} // namespace testing_support
