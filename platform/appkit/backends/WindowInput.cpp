#include "WindowInput.h"

#include "FrameObservers.h"
#include "WindowSystem.h"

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

FrameObservers gFrameObservers;

// One report, under way for as long as it lives.
class Report {
public:
    Report() { ++gReports; }
    ~Report() {
        // The last report has returned: what a safe point run inside it left is deleted at the next.
        if (--gReports == 0 && !gReleased.empty() && !std::exchange(gDeletionAsked, true))
            ns::RunLoop::current().performAtSafePoint(&deleteAtSafePoint, nullptr);
    }
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
};

} // namespace

FrameObservers& frameObservers() {
    return gFrameObservers;
}

void WindowInput::resized(int width, int height) {
    Report report;
    _window->resized(width, height);
}
void WindowInput::moved(float x, float y) {
    Report report;
    _window->moved(x, y);
}
void WindowInput::exposed() {
    Report report;
    _window->exposed();
}
void WindowInput::closeRequested() {
    Report report;
    _window->closeRequested();
}
void WindowInput::destroyed() {
    Report report;
    _window->destroyed();
}
void WindowInput::focusChanged(bool focused) {
    Report report;
    _window->focusChanged(focused);
}
void WindowInput::visibilityChanged() {
    Report report;
    _window->visibilityChanged();
}
void WindowInput::frameAsked() {
    Report report;
    _window->frameAsked();
}
void WindowInput::frameWanted() {
    Report report;
    _window->frameWanted();
}
void WindowInput::frameShown(const ShownFrame& frame) {
    Report report;
    if (gFrameObservers.shown)
        gFrameObservers.shown(gFrameObservers.shownContext, frame);
    _window->frameShown(frame);
}
void WindowInput::framesNoLongerAsked() {
    Report report;
    _window->framesNoLongerAsked();
}
void WindowInput::keyPressed(const PressedKey& key) {
    Report report;
    _window->keyPressed(key);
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

void PlatformDeleter::operator()(PlatformWindow* object) const {
    delete object;
}

} // namespace appkit
