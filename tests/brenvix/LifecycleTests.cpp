// brenvix's whole lifecycle under stress: a storm of window sizes under Xvfb, and signals during frames
// tearing down in order with the GL objects really deleted.

#include "BrenvixAppDelegate.h"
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

class SignalDuringFrames : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringFrames, TearsDownInOrderDeletingTheGLObjectsWithTheContextCurrent) {
    InProcessApplication application("offscreen");
    BrenvixAppDelegate* delegate = BrenvixAppDelegate::alloc()->init();
    NSApp->setDelegate(delegate);
    // The signal arrives in the middle of the timer's frames: right after the fifth one is presented
    // (the first and the expose's come before the timer's).
    struct Frames {
        int signal;
        int presented = 0;
    } frames{GetParam()};
    appkit::testing::setPresentObserver(
        [](void* context) {
            auto* f = static_cast<Frames*>(context);
            if (++f->presented == 5)
                raise(f->signal);
        },
        &frames);
    NSApp->run(); // returns once the signal has terminated the application
    appkit::testing::setPresentObserver(nullptr, nullptr);
    BrenvixView* view = delegate->glView();
    ASSERT_NE(view, nil);
    EXPECT_EQ(frames.presented, 5) << "the signal ended the frames";
    EXPECT_GT(view->time(), 0.0f) << "the timer's frames were running";
    GLuint program = view->program();
    GLuint vbo = view->vbo();
    GLuint texture = view->texture();
    ASSERT_TRUE(program && vbo && texture);

    // A context sharing the view's objects outlives the view and sees whether they were deleted.
    NSOpenGLContext* observer =
        NSOpenGLContext::alloc()->initWithFormat(BrenvixChoosePixelFormat(), view->glContext());
    ASSERT_NE(observer, nil);
    NSTimer* timer = retain(delegate->timer());

    NSApp->setDelegate(nullptr);
    release(delegate);
    EXPECT_FALSE(timer->isValid()) << "the delegate invalidates its timer";
    release(timer);

    observer->makeCurrentContext();
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(glIsBuffer(vbo));
    EXPECT_FALSE(glIsTexture(texture));
    release(observer);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringFrames, ::testing::Values(SIGTERM, SIGINT));

} // namespace
