// The application kit on Wayland, in process, against a private headless Weston.

#include "Recorders.h"
#include "Weston.h"

#include <AppKit/AppKit.h>
#include <PlatformTesting.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace testing_support;

class Wayland : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& westonArguments = {}) {
        unsetenv("DISPLAY");
        setenv("APPKIT_BACKEND", "wayland", 1);
        _compositor = std::make_unique<Weston>(westonArguments);
        _pool = NSAutoreleasePool::alloc()->init();
        NSApplication::sharedApplication();
        ASSERT_STREQ(appkit::testing::windowSystemName(), "wayland");
    }
    void TearDown() override {
        appkit::testing::setPresentObserver(nullptr, nullptr);
        appkit::testing::setShownObserver(nullptr, nullptr);
        if (_pool)
            _pool->drain();
        appkit::testing::endPlatform(); // its compositor goes with the test
    }

    std::unique_ptr<Weston> _compositor;
    NSAutoreleasePool* _pool = nullptr;
};

TEST_F(Wayland, AWindowIsConfiguredDrawnAndItsOpenGLViewPresents) {
    start();
    NSWindow* window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 160, 120), 15, NSBackingStoreBuffered, NO);
    window->setTitle(NSString::stringWithUTF8String("in process"));
    RecordingView* view = RecordingView::alloc()->initWithFrame(NSMakeRect(0, 0, 160, 120));
    window->setContentView(view);
    const NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFADoubleBuffer, NSOpenGLPFADepthSize, 16, 0};
    NSOpenGLPixelFormat* format = autorelease(NSOpenGLPixelFormat::alloc()->initWithAttributes(attributes));
    ASSERT_NE(format, nil);
    NSOpenGLContext* context = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    ASSERT_NE(context, nil);
    context->setView(view);
    window->makeKeyAndOrderFront(nil);
    // The compositor's first configure shows the window, which draws its view.
    ASSERT_TRUE(runUntil([&] { return view->_draws > 0; }));
    EXPECT_TRUE(view->bounds() == NSMakeRect(0, 0, 160, 120));
    int presented = 0;
    appkit::testing::setPresentObserver(&appkit::testing::countFrame, &presented);
    context->makeCurrentContext();
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    context->flushBuffer();
    EXPECT_EQ(presented, 1);
    release(context);
    release(view);
    release(window);
}

// Asked for (the benchmarks' diagnostic), the compositor tells what became of each presented frame: one
// answer per present, each shown, at increasing times, when every frame waits for the answer about the one
// before. (A request tied to the wrong surface's commit gets every frame discarded, or no answer.)
TEST_F(Wayland, TheCompositorTellsWhenEachPresentedFrameWasShown) {
    start();
    NSWindow* window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 160, 120), 15, NSBackingStoreBuffered, NO);
    RecordingView* view = RecordingView::alloc()->initWithFrame(NSMakeRect(0, 0, 160, 120));
    window->setContentView(view);
    const NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFADoubleBuffer, 0};
    NSOpenGLPixelFormat* format = autorelease(NSOpenGLPixelFormat::alloc()->initWithAttributes(attributes));
    ASSERT_NE(format, nil);
    NSOpenGLContext* context = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    ASSERT_NE(context, nil);
    context->setView(view);
    window->makeKeyAndOrderFront(nil);
    ASSERT_TRUE(runUntil([&] { return view->_draws > 0; }));
    int presented = 0;
    appkit::testing::setPresentObserver(&appkit::testing::countFrame, &presented);
    std::vector<appkit::ShownFrame> told;
    appkit::testing::setShownObserver(
        [](void* frames, const appkit::ShownFrame& frame) {
            static_cast<std::vector<appkit::ShownFrame>*>(frames)->push_back(frame);
        },
        &told);
    context->makeCurrentContext();
    for (float green : {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) {
        glClearColor(0, green, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        context->flushBuffer();
        ASSERT_TRUE(runUntil([&] { return told.size() >= static_cast<std::size_t>(presented); }))
            << "Wayland: no word from the compositor on frame " << presented << " of the view";
    }
    EXPECT_GE(presented, 5);
    ASSERT_EQ(told.size(), static_cast<std::size_t>(presented));
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_TRUE(told[i].shown) << "frame " << i << " was discarded";
        EXPECT_GT(told[i].refresh, 0) << "frame " << i;
        if (i > 0) {
            EXPECT_GT(told[i].when, told[i - 1].when)
                << "frame " << i << " shown no later than the one before";
        }
    }
    release(context);
    release(view);
    release(window);
}

TEST_F(Wayland, TheCompositorsSizeReachesTheView) {
    // The kiosk shell makes every toplevel fill the output: 1024 × 640 on the headless backend.
    start({"--shell=kiosk-shell.so"});
    NSWindow* window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 200, 100), 15, NSBackingStoreBuffered, NO);
    RecordingView* view = RecordingView::alloc()->initWithFrame(NSMakeRect(0, 0, 200, 100));
    window->setContentView(view);
    window->makeKeyAndOrderFront(nil);
    ASSERT_TRUE(runUntil([&] { return view->bounds().size == NSMakeSize(1024, 640); }));
    EXPECT_TRUE(window->contentRect().size == NSMakeSize(1024, 640));
    release(view);
    release(window);
}

} // namespace
