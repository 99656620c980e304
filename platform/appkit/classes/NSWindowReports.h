#pragma once
// What a window system reports of a window, heard on the window's side: what each report means, the same
// for every backend (see WindowInput.h).

#include "WindowInput.h"

class NSWindow;

namespace appkit {

class NSWindowReports final : public WindowReports {
public:
    explicit NSWindowReports(NSWindow* window) : _window(window) {}

    // The window lets go of its PlatformWindow: what it reports from now on reaches nothing.
    void letGo() { _window = nullptr; }

    void resized(int width, int height) override;
    void moved(float x, float y) override;
    void exposed() override;
    void closeRequested() override;
    void destroyed() override;
    void focusChanged(bool focused) override;
    void visibilityChanged() override;
    void frameAsked() override;
    void frameWanted() override;
    void frameShown(const ShownFrame& frame) override;
    void framesNoLongerAsked() override;
    void keyPressed(const PressedKey& key) override;

private:
    // nullptr once the window no longer has this PlatformWindow (released, or its window system
    // destroyed it).
    NSWindow* _window;
};

} // namespace appkit
