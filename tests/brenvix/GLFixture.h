#pragma once
// brenvix's view in an offscreen window, with real Mesa OpenGL.

#include "BrenvixAppDelegate.h"
#include "BrenvixView.h"
#include "InProcess.h"
#include "LogCapture.h"
#include "Programs.h"

#include <AppKit/AppKit.h>
#include <PlatformTesting.h>

#include <gtest/gtest.h>

#include <vector>

namespace testing_support {

struct Pixel {
    int r, g, b;
};

class BrenvixGL : public InProcessTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("offscreen")); }
    void TearDown() override {
        release(_view);
        release(_window);
        appkit::testing::setFaults({});
    }

    // A window of the given content size with a BrenvixView as its content, as the delegate makes them.
    void makeView(float width, float height) {
        NSRect rect = NSMakeRect(200, 200, width, height);
        _window = NSWindow::alloc()->initWithContentRect(rect, 15, NSBackingStoreBuffered, NO);
        _view = BrenvixView::alloc()->initWithFrame(rect, BrenvixChoosePixelFormat());
        ASSERT_NE(_view, nil);
        _window->setContentView(_view);
        _window->makeKeyAndOrderFront(nil);
    }

    // The view's drawable, bottom row first.
    std::vector<unsigned char> readFrame() {
        int w = static_cast<int>(_view->bounds().size.width);
        int h = static_cast<int>(_view->bounds().size.height);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        _view->glContext()->makeCurrentContext();
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    Pixel pixelAt(const std::vector<unsigned char>& frame, int x, int y) {
        int w = static_cast<int>(_view->bounds().size.width);
        const unsigned char* p = &frame[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x) * 4];
        return Pixel{p[0], p[1], p[2]};
    }

    NSWindow* _window = nullptr;
    BrenvixView* _view = nullptr;
};

inline bool isBackground(Pixel p) {
    return isBrenvixBackground(p.r, p.g, p.b);
}

} // namespace testing_support
