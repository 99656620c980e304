#include "WindowInput.h"

#include "KeyRule.h"
#include "Seams.h"
#include "WindowClock.h"
#include "WindowSystem.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>

#include <Foundation/RunLoop.h>

#include <utility>
#include <vector>

namespace appkit {

namespace {

void deleteAtSafePoint(void*);

// How many reports are under way, one inside another: while any is, a backend's code runs below.
int gReports = 0;

// The PlatformWindows let go while a report was under way, oldest first, and whether the run loop has
// been asked to delete them at its next safe point. As the platform, they may be left as late as exit,
// so nothing tears them down then.
std::vector<PlatformHandle<PlatformWindow>>& gReleased = *new std::vector<PlatformHandle<PlatformWindow>>;
bool gDeletionAsked = false;

struct {
    ShownObserver observer = nullptr;
    void* context = nullptr;
} gShownObserver;

// One report: the window it is about, or nullptr when the window no longer hears its PlatformWindow's.
class Report {
public:
    explicit Report(const std::shared_ptr<NSWindow*>& window) : _window(*window) { ++gReports; }
    ~Report() {
        // The last report has returned: what a safe point run inside it left is deleted at the next.
        if (--gReports == 0 && !gReleased.empty() && !std::exchange(gDeletionAsked, true))
            ns::RunLoop::current().performAtSafePoint(&deleteAtSafePoint, nullptr);
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    NSWindow* window() const { return _window; }

private:
    NSWindow* _window;
};

} // namespace

void WindowInput::resized(int width, int height) {
    Report report(_window);
    if (NSWindow* window = report.window())
        window->didResize(width, height);
}
void WindowInput::moved(float x, float y) {
    Report report(_window);
    if (NSWindow* window = report.window())
        window->didMove(x, y);
}
void WindowInput::exposed() {
    Report report(_window);
    if (NSWindow* window = report.window())
        window->display();
}
void WindowInput::closeRequested() {
    Report report(_window);
    if (NSWindow* window = report.window())
        window->performClose(nil);
}
void WindowInput::destroyed() {
    Report report(_window);
    if (NSWindow* window = report.window())
        window->wasDestroyed();
}
void WindowInput::focusChanged(bool focused) {
    Report report(_window);
    if (NSWindow* window = report.window())
        window->focusChanged(focused);
}
void WindowInput::visibilityChanged() {
    Report report(_window);
    if (NSWindow* window = report.window())
        window->visibilityChanged();
}
void WindowInput::frameAsked() {
    Report report(_window);
    if (NSWindow* window = report.window())
        window->_clock->asked();
}
void WindowInput::frameWanted() {
    Report report(_window);
    if (NSWindow* window = report.window())
        window->_clock->answered();
}
void WindowInput::frameShown(const ShownFrame& frame) {
    Report report(_window);
    if (gShownObserver.observer)
        gShownObserver.observer(gShownObserver.context, frame);
    if (NSWindow* window = report.window())
        window->_clock->shown(frame);
}
void WindowInput::framesNoLongerAsked() {
    Report report(_window);
    NSWindow* window = report.window();
    if (!window)
        return;
    // A question left out may have taken the window for unseen: that goes with it.
    window->_clock->reset();
    window->visibilityChanged();
}

void WindowInput::keyPressed(const PressedKey& key) {
    Report report(_window);
    NSWindow* window = report.window();
    if (!window)
        return;
    switch (platformKeyAction(key)) {
    case KeyAction::Terminate:
        if (NSApp) // as an application menu's Quit would
            NSApp->terminate(nil);
        break;
    case KeyAction::CloseWindow:
        window->performClose(nil); // the window the keys go to is the key window
        break;
    case KeyAction::Nothing:
        break;
    }
}

void deletePlatformWindow(PlatformHandle<PlatformWindow> window) {
    if (!window)
        return;
    if (gReports == 0)
        return; // deleted here: no backend code runs below
    gReleased.push_back(std::move(window));
    if (!std::exchange(gDeletionAsked, true))
        ns::RunLoop::current().performAtSafePoint(&deleteAtSafePoint, nullptr);
}

void deleteReleasedPlatformWindows() {
    // Still inside a report (a run loop run from one): its backend's code is below, so they wait.
    if (gReports > 0)
        return;
    // Each is off the list before it is deleted.
    while (!gReleased.empty()) {
        PlatformHandle<PlatformWindow> window = std::move(gReleased.front());
        gReleased.erase(gReleased.begin());
    }
}

namespace {

void deleteAtSafePoint(void*) {
    gDeletionAsked = false;
    deleteReleasedPlatformWindows();
}

} // namespace

void seams::setShownObserver(ShownObserver observer, void* context) {
    gShownObserver = {observer, context};
}

} // namespace appkit
