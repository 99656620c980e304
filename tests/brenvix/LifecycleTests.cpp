// brenvix's whole lifecycle under stress: signals during frames tearing down in order with the GL
// objects really deleted. A storm of window sizes under Xvfb: x11/ResizeStormTests.

#include "BrenvixAppDelegate.h"
#include "BrenvixInProcess.h"
#include "BrenvixView.h"
#include "Programs.h"
#include "Recorders.h"

#include <AppKit/AppKit.h>
#include <PlatformTesting.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <random>

namespace {

using namespace testing_support;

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
