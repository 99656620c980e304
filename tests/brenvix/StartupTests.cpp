// brenvix's start-up and failure paths, in process on the offscreen backend: the log lines in order and
// the state each path leaves.

#include "BrenvixScene.h"
#include "GLFixture.h"
#include "Programs.h"
#include "Recorders.h"

#include <Foundation/RunLoop.h>

#include <cstring>

namespace {

using namespace testing_support;

const auto& kImplementationLines = kOpenGLLinePrefixes;

class BrenvixStartup : public BrenvixGL {
protected:
    void TearDown() override {
        release(_delegate);
        BrenvixGL::TearDown();
    }
    // What the application does when launching finishes, with the log captured.
    void launch() {
        _delegate = BrenvixAppDelegate::alloc()->init();
        NSApp->setDelegate(_delegate);
        _delegate->applicationDidFinishLaunching(nil);
    }
    void expectImplementationLinesAt(std::size_t first) {
        ASSERT_GE(_log.entries().size(), first + 4);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(_log.entries()[first + i].rfind(kImplementationLines[i], 0), 0u)
                << _log.entries()[first + i];
    }
    // The preferred list asks for 24 bits of colour; the minimal one for none.
    static bool isPreferredList(const appkit::PixelFormatRequest& request) { return request.colorSize == 24; }

    LogCapture _log;
    BrenvixAppDelegate* _delegate = nullptr;
};

TEST_F(BrenvixStartup, NormalStartShowsTheWindowDrawsAndStartsTheFrameTimer) {
    launch();
    ASSERT_EQ(_log.entries().size(), 4u);
    expectImplementationLinesAt(0);
    NSWindow* window = _delegate->window();
    EXPECT_STREQ(window->title()->UTF8String(), "bleh Brenvix");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(window->styleMask(), 15u);
    EXPECT_TRUE(window->contentRect() == NSMakeRect(200, 200, 480, 480));
    EXPECT_EQ(window->contentView(), _delegate->glView());
    EXPECT_TRUE(_delegate->glView()->glReady());
    EXPECT_EQ(_delegate->timer()->timeInterval(), 1.0 / 60.0);
    EXPECT_TRUE(_delegate->timer()->isValid());
    EXPECT_EQ(_delegate->glView()->time(), 0.0f) << "the first frame is drawn before any tick";
    EXPECT_TRUE(runUntil([&] { return _delegate->glView()->time() > 0.0f; })) << "the timer ticks";
}

TEST_F(BrenvixStartup, PreferredFormatRefusedMinimalAccepted) {
    // Mesa offers the preferred format everywhere, so its refusal is injected.
    appkit::testing::Faults faults;
    faults.refusePixelFormat = &isPreferredList;
    appkit::testing::setFaults(faults);
    launch();
    ASSERT_EQ(_log.entries().size(), 5u);
    EXPECT_EQ(_log.entries()[0], "Brenvix: preferred pixel format unavailable; trying a minimal one.");
    expectImplementationLinesAt(1);
    EXPECT_TRUE(_delegate->window()->isVisible());
    EXPECT_TRUE(_delegate->glView()->glReady());
    EXPECT_TRUE(_delegate->timer()->isValid());
}

class Stopper : public NSObject {
    NS_OBJECT(Stopper, NSObject)

public:
    void stop(NSTimer*) {
        _fired = YES;
        NSApp->terminate(nil);
    }
    BOOL _fired;
};

TEST_F(BrenvixStartup, BothFormatsRefusedLeavesNoWindowAndTheApplicationRunningIdle) {
    appkit::testing::Faults faults;
    faults.refusePixelFormat = [](const appkit::PixelFormatRequest&) { return true; };
    appkit::testing::setFaults(faults);
    _delegate = BrenvixAppDelegate::alloc()->init();
    NSApp->setDelegate(_delegate);
    Stopper* stopper = Stopper::alloc()->init();
    NSTimer::scheduledTimerWithTimeInterval(0.05, stopper, &Stopper::stop, nil, NO);
    NSApp->run();
    EXPECT_TRUE(stopper->_fired) << "the application stopped by itself";
    EXPECT_EQ(_log.entries(), (std::vector<std::string>{
                                  "Brenvix: preferred pixel format unavailable; trying a minimal one.",
                                  "Brenvix: no usable NSOpenGLPixelFormat is available.",
                                  "Brenvix: aborting window setup, no OpenGL pixel format.",
                              }));
    EXPECT_NE(_delegate->window(), nil);
    EXPECT_FALSE(_delegate->window()->isVisible());
    EXPECT_EQ(_delegate->glView(), nil);
    EXPECT_EQ(_delegate->timer(), nil);
    release(stopper);
}

TEST_F(BrenvixStartup, ContextRefusedShowsTheWindowRunsTheTimerAndDrawsNothing) {
    // Refused through the seam here; the end-to-end test has Mesa refuse it for real.
    appkit::testing::Faults faults;
    faults.refuseContext = true;
    appkit::testing::setFaults(faults);
    launch();
    EXPECT_EQ(_log.entries(), std::vector<std::string>{"Brenvix: failed to create NSOpenGLContext."});
    EXPECT_TRUE(_delegate->window()->isVisible());
    EXPECT_EQ(_delegate->glView()->glContext(), nil);
    EXPECT_FALSE(_delegate->glView()->glReady());
    EXPECT_TRUE(runUntil([&] { return _delegate->glView()->time() > 0.0f; })) << "the timer runs";
    EXPECT_EQ(_log.entries().size(), 1u);
}

TEST_F(BrenvixStartup, GLErrorPendingDuringSetupIsLoggedAndTheViewDrawsAnyway) {
    // No real driver leaves an error behind on demand: the seam makes one invalid call right after the
    // context is bound.
    appkit::testing::Faults faults;
    faults.afterAttach = [] { glEnable(0xFFFF); };
    appkit::testing::setFaults(faults);
    launch();
    ASSERT_EQ(_log.entries().size(), 5u);
    expectImplementationLinesAt(0);
    EXPECT_EQ(_log.entries()[4], "Brenvix: GL error 0x500 during setup.");
    EXPECT_TRUE(_delegate->glView()->glReady());
}

} // namespace
