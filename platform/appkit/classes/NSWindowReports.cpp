#include "NSWindowReports.h"

#include "KeyRule.h"
#include "WindowClock.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSWindow.h>

namespace appkit {

// Each reads the window once: the report's program code may let it go, and what comes after in the same
// report is about the window it began with.
void NSWindowReports::resized(int width, int height) {
    if (NSWindow* window = _window)
        window->didResize(width, height);
}
void NSWindowReports::moved(float x, float y) {
    if (NSWindow* window = _window)
        window->didMove(x, y);
}
void NSWindowReports::exposed() {
    if (NSWindow* window = _window)
        window->display();
}
void NSWindowReports::closeRequested() {
    if (NSWindow* window = _window)
        window->performClose(nil);
}
void NSWindowReports::destroyed() {
    if (NSWindow* window = _window)
        window->wasDestroyed();
}
void NSWindowReports::focusChanged(bool focused) {
    if (NSWindow* window = _window)
        window->focusChanged(focused);
}
void NSWindowReports::visibilityChanged() {
    if (NSWindow* window = _window)
        window->visibilityChanged();
}
void NSWindowReports::frameAsked() {
    if (NSWindow* window = _window)
        window->_clock->asked();
}
void NSWindowReports::frameWanted() {
    if (NSWindow* window = _window)
        window->_clock->answered();
}
void NSWindowReports::frameShown(const ShownFrame& frame) {
    if (NSWindow* window = _window)
        window->_clock->shown(frame);
}
void NSWindowReports::framesNoLongerAsked() {
    NSWindow* window = _window;
    if (!window)
        return;
    // A question left out may have taken the window for unseen: that goes with it.
    window->_clock->reset();
    window->visibilityChanged();
}

void NSWindowReports::keyPressed(const PressedKey& key) {
    NSWindow* window = _window;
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

} // namespace appkit
