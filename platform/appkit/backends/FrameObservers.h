#pragma once
// What tests and benchmarks hear of every window's frames. Only the test seams set them
// (testing/Seams.cpp); in a program they stay unset.

#include "WindowInput.h"

namespace appkit {

// Hears what became of a presented frame (see seams::setShownObserver).
using ShownObserver = void (*)(void* context, const ShownFrame& frame);

struct FrameObservers {
    // Right after each frame that goes out to a window's drawable (NSWindow::framePresented).
    void (*presented)(void* context) = nullptr;
    void* presentedContext = nullptr;
    // What became of each frame presented, where the window system tells (WindowInput::frameShown).
    ShownObserver shown = nullptr;
    void* shownContext = nullptr;
};

FrameObservers& frameObservers();

} // namespace appkit
