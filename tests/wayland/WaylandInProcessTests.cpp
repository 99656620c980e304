// The application kit on Wayland, in process, against a private headless Weston.

#include "InProcess.h"
#include "Process.h"
#include "Recorders.h"
#include "Sway.h"
#include "Weston.h"

#include <AppKit/AppKit.h>
#include <Foundation/RunLoop.h>
#include <PlatformTesting.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

class WaylandInProcess : public InProcessTest {
protected:
    void start(const std::vector<std::string>& westonArguments = {}) {
        unsetenv("DISPLAY");
        InProcessTest::start("wayland", std::make_shared<Weston>(westonArguments));
    }
    // A window of 160 × 120 with an OpenGL view in the format `attributes` ask for, shown and drawn once
    // (the compositor's first configure shows it, which draws its view). It goes with the test.
    void showWindowWithOpenGLView(const NSOpenGLPixelFormatAttribute* attributes) {
        _window = NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 160, 120), 15,
                                                         NSBackingStoreBuffered, NO);
        _window->setTitle(NSString::stringWithUTF8String("in process"));
        _view = RecordingView::alloc()->initWithFrame(NSMakeRect(0, 0, 160, 120));
        _window->setContentView(_view);
        NSOpenGLPixelFormat* format =
            autorelease(NSOpenGLPixelFormat::alloc()->initWithAttributes(attributes));
        ASSERT_NE(format, nil);
        _context = NSOpenGLContext::alloc()->initWithFormat(format, nil);
        ASSERT_NE(_context, nil);
        _context->setView(_view);
        _window->makeKeyAndOrderFront(nil);
        ASSERT_TRUE(runUntil([&] { return _view->_draws > 0; }));
    }

    void TearDown() override {
        appkit::testing::setPresentObserver(nullptr, nullptr);
        appkit::testing::setShownObserver(nullptr, nullptr);
        release(_context);
        release(_view);
        release(_window);
    }

    NSWindow* _window = nullptr;
    RecordingView* _view = nullptr;
    NSOpenGLContext* _context = nullptr;
};

TEST_F(WaylandInProcess, AWindowIsConfiguredDrawnAndItsOpenGLViewPresents) {
    ASSERT_NO_FATAL_FAILURE(start());
    const NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFADoubleBuffer, NSOpenGLPFADepthSize, 16, 0};
    ASSERT_NO_FATAL_FAILURE(showWindowWithOpenGLView(attributes));
    EXPECT_TRUE(_view->bounds() == NSMakeRect(0, 0, 160, 120));
    int presented = 0;
    appkit::testing::setPresentObserver(&appkit::testing::countFrame, &presented);
    _context->makeCurrentContext();
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    _context->flushBuffer();
    // Now, or once the compositor has shown the window's first frame.
    EXPECT_TRUE(runUntil([&] { return presented == 1; }));
}

// Asked for (the benchmarks' diagnostic), the compositor tells what became of each presented frame: one
// answer per present, each shown, at increasing times on the monotonic clock. A frame drawn goes out
// once the compositor wants the next, so none is discarded. (A request tied to the wrong surface's commit
// gets every frame discarded, or no answer.)
TEST_F(WaylandInProcess, TheCompositorTellsWhenEachPresentedFrameWasShown) {
    ASSERT_NO_FATAL_FAILURE(start());
    const NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFADoubleBuffer, 0};
    ASSERT_NO_FATAL_FAILURE(showWindowWithOpenGLView(attributes));
    int presented = 0;
    appkit::testing::setPresentObserver(&appkit::testing::countFrame, &presented);
    std::vector<appkit::ShownFrame> told;
    appkit::testing::setShownObserver(
        [](void* frames, const appkit::ShownFrame& frame) {
            static_cast<std::vector<appkit::ShownFrame>*>(frames)->push_back(frame);
        },
        &told);
    _context->makeCurrentContext();
    for (float green : {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) {
        int before = presented;
        glClearColor(0, green, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        _context->flushBuffer();
        ASSERT_TRUE(runUntil([&] {
            return presented > before && told.size() >= static_cast<std::size_t>(presented);
        })) << "Wayland: frame "
            << before << " of the view never went out, or no word came of it";
    }
    ASSERT_EQ(told.size(), static_cast<std::size_t>(presented));
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_TRUE(told[i].shown) << "frame " << i << " was discarded";
        EXPECT_GT(told[i].refresh, 0) << "frame " << i;
        EXPECT_LE(told[i].when, ns::monotonicNow()) << "frame " << i << " shown in the future";
        if (i > 0) {
            EXPECT_GT(told[i].when, told[i - 1].when)
                << "frame " << i << " shown no later than the one before";
        }
    }
}

TEST_F(WaylandInProcess, TheCompositorsSizeReachesTheView) {
    // The kiosk shell makes every toplevel fill the output: 1024 × 640 on the headless backend.
    ASSERT_NO_FATAL_FAILURE(start({"--shell=kiosk-shell.so"}));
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

// A title that is not UTF-8 (a program's own bytes, Latin-1 say) reaches the compositor as UTF-8, as every
// Wayland string must be: the bytes that are not are escaped as "\xNN", and sway's tree, which its IPC
// sends as JSON, names the window so.
TEST(WaylandInProcessOnSway, ATitleThatIsNotUtf8ReachesTheCompositorEscaped) {
    unsetenv("DISPLAY");
    InProcessApplication application("wayland", std::make_shared<Sway>());
    NSWindow* window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 160, 120), 15, NSBackingStoreBuffered, NO);
    window->setTitle(NSString::stringWithUTF8String("caf\xe9 \xff \xc3\xa9t\xc3"));
    window->makeKeyAndOrderFront(nil);
    // In JSON, each escape's backslash is doubled.
    const std::string named = "\"name\": \"caf\\\\xe9 \\\\xff \xc3\xa9t\\\\xc3\"";
    std::string tree;
    EXPECT_TRUE(runUntil([&] {
        tree = run("/usr/bin/swaymsg", {"-t", "get_tree"}).out;
        return tree.find(named) != std::string::npos;
    })) << tree;
    EXPECT_EQ(std::count_if(tree.begin(), tree.end(), [](char c) { return c == '\xff' || c == '\xe9'; }), 0)
        << "sway passes on bytes that are not UTF-8";
    release(window);
}

// sway asks the window to close (its kill command: xdg_toplevel.close, which libdecor hands on from inside
// its own handler), and the delegate releases the window in the report of it: the window's surface and
// libdecor's frame go once the report has returned, not inside libdecor's handler, and the run ends.
TEST(WaylandInProcessOnSway, AWindowReleasedAsTheCompositorClosesItGoesOnceTheReportReturns) {
    unsetenv("DISPLAY");
    auto sway = std::make_shared<Sway>();
    InProcessApplication application("wayland", sway);
    ReleasingDelegate* delegate = ReleasingDelegate::alloc()->init();
    delegate->_window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 160, 120), 15, NSBackingStoreBuffered, NO);
    delegate->_window->setTitle(NSString::stringWithUTF8String("released by sway"));
    delegate->_window->makeKeyAndOrderFront(nil);
    auto shown = [] {
        return run("/usr/bin/swaymsg", {"-t", "get_tree"}).out.find("\"name\": \"released by sway\"") !=
               std::string::npos;
    };
    ASSERT_TRUE(runUntil(shown)) << "sway never showed the window";
    NSApp->setDelegate(delegate);
    ASSERT_TRUE(sway->message({"[title=\"released by sway\"]", "kill"}));
    NSApp->run();
    NSApp->setDelegate(nullptr);
    EXPECT_EQ(delegate->_questions, 1);
    EXPECT_EQ(delegate->_window, nil);
    EXPECT_EQ(NSApp->keyWindow(), nil);
    EXPECT_TRUE(runUntil([&] { return !shown(); })) << "sway still shows the window";
    release(delegate);
}

} // namespace
