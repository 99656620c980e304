// brenvix's whole lifecycle under stress, under Xvfb: a storm of window sizes. Signals during frames,
// offscreen: brenvix/LifecycleTests.

#include "BrenvixInProcess.h"
#include "BrenvixView.h"
#include "Programs.h"
#include "Recorders.h"
#include "XClient.h"
#include "Xvfb.h"

#include <AppKit/AppKit.h>
#include <PlatformTesting.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <random>

namespace {

using namespace testing_support;

TEST(BrenvixLifecycle, ResizeStormUnderXvfb) {
    Xvfb server;
    Brenvix app("x11");
    BrenvixView* view = app.view();
    ASSERT_TRUE(view && view->glReady());
    NSWindow* window = view->window();

    // The extremes first, then a few dozen random sizes, enough for a wrong aspect or a GL error to
    // show, then one to check the picture at. (Each size is drawn by software and copied through the X
    // server: hundreds of them take minutes of CPU under the sanitizers and add nothing.)
    std::vector<NSSize> sizes = {{1, 1}, {4000, 4000}, {1, 4000}, {4000, 1}, {0, 0}};
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> length(1, 4000);
    while (sizes.size() < 40)
        sizes.push_back(NSMakeSize(static_cast<float>(length(random)), static_cast<float>(length(random))));
    sizes.push_back(NSMakeSize(640, 360));

    for (NSSize size : sizes) {
        [&] { // a failed assertion ends this case alone
            // The window system has no empty windows: 0 × 0 becomes 1 × 1.
            NSSize expected = NSMakeSize(std::max(1.0f, size.width), std::max(1.0f, size.height));
            window->setContentSize(size);
            ASSERT_TRUE(runUntil([&] { return view->bounds().size == expected; }))
                << size.width << "x" << size.height << " never arrived";
            view->tick(nil);
            view->glContext()->makeCurrentContext();
            ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << size.width << "x" << size.height;
        }();
    }
    // A view of no size at all renders too.
    view->setFrameSize(NSMakeSize(0, 0));
    view->render();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    view->setFrameSize(NSMakeSize(640, 360));

    // The last frame is right for its size: background at the edges, the cube in the middle, square.
    view->setTime(0);
    view->render();
    std::vector<unsigned char> frame(640 * 360 * 4);
    view->glContext()->makeCurrentContext();
    glReadPixels(0, 0, 640, 360, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    auto at = [&](int x, int y) { return &frame[(static_cast<std::size_t>(y) * 640 + x) * 4]; };
    EXPECT_TRUE(isBrenvixBackground(at(0, 0)));
    EXPECT_TRUE(isBrenvixBackground(at(639, 359)));
    EXPECT_FALSE(isBrenvixBackground(at(320, 180)));
    int left = 640, right = -1, bottom = 360, top = -1;
    for (int x = 0; x < 640; ++x)
        if (!isBrenvixBackground(at(x, 180))) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    for (int y = 0; y < 360; ++y)
        if (!isBrenvixBackground(at(320, y))) {
            bottom = std::min(bottom, y);
            top = std::max(top, y);
        }
    EXPECT_NEAR(right - left, top - bottom, 2);
    EXPECT_NEAR(top - bottom, 360 * 0.2474, 3); // the front face's share of the height
}

} // namespace
