// brenvix's window out of sight, hidden as a person hides it on each desktop, and shown again: while
// nobody can see it, its timer is put off and no frame goes out; shown again, it draws. brenvix runs in
// process (its own delegate, view and timer), so that the frames presented are counted where they go out.
// Under X window managers, with each one's own ways of hiding a window: WindowManagerTests.

#include "BrenvixInProcess.h"
#include "Eventually.h"
#include "Process.h"
#include "Recorders.h"
#include "RestExpectation.h"
#include "Sway.h"
#include "Weston.h"
#include "XClient.h"
#include "Xvfb.h"

#include <AppKit/AppKit.h>
#include <Foundation/RunLoop.h>
#include <PlatformTesting.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace testing_support;

class BrenvixOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("WAYLAND_DISPLAY");
        setenv("APPKIT_BACKEND", "x11", 1);
    }
    Xvfb _server{"1024x768x24"};
};

// With no compositing manager, the server itself says when a window is covered whole.
TEST_F(BrenvixOnX11, ItRestsWhileAnotherWindowCoversItWhole) {
    XClient client;
    Brenvix app;
    unsigned long xid = 0;
    ASSERT_TRUE(
        runUntil([&] { return (xid = client.windowNamed("bleh Brenvix")) != 0 && client.isMapped(xid); }));
    Geometry window = client.geometry(xid);
    unsigned long cover = 0;
    expectRestWhileHidden(
        app,
        [&] {
            cover =
                client.showWindowOver({window.x - 10, window.y - 10, window.width + 20, window.height + 20});
        },
        [&] { client.destroyWindow(cover); }, "covered");
    // Covered in part, it can still be seen: it goes on drawing.
    cover = client.showWindowOver({window.x, window.y, window.width / 2, window.height});
    int frames = app.frames();
    EXPECT_TRUE(runUntil([&] { return app.frames() >= frames + 10; })) << "covered in part, it stopped";
    EXPECT_FALSE(app.resting());
}

// A scripted run draws every frame, seen or not; so does a test that turns resting off.
TEST_F(BrenvixOnX11, AScriptedRunOrATestThatSaysSoNeverRests) {
    XClient client;
    for (bool scripted : {true, false}) {
        const char* how = scripted ? "a scripted run" : "resting turned off";
        if (scripted)
            setenv("APPKIT_EXIT_AFTER_FRAMES", "1000000", 1);
        Brenvix app;
        if (!scripted)
            appkit::testing::allowResting(false);
        unsigned long xid = 0;
        ASSERT_TRUE(runUntil([&] {
            return (xid = client.windowNamed("bleh Brenvix")) != 0 && client.isMapped(xid);
        })) << how;
        Geometry window = client.geometry(xid);
        unsigned long cover = client.showWindowOver({window.x, window.y, window.width, window.height});
        int frames = app.frames();
        ASSERT_TRUE(runUntil([&] { return app.frames() >= frames + 30; })) << how << ": hidden, it stopped";
        EXPECT_FALSE(app.resting()) << how;
        client.destroyWindow(cover);
        unsetenv("APPKIT_EXIT_AFTER_FRAMES");
    }
}

// On Weston's X11 backend, whose seat XTEST drives: minimised with the minimise button libdecor draws,
// brought back with Weston's window switcher (Super+Tab).
TEST(BrenvixOnWeston, ItRestsWhileMinimised) {
    Xvfb server{"1024x768x24"};
    Weston compositor{kWestonWithASeat};
    setenv("APPKIT_BACKEND", "wayland", 1);
    XClient client;
    ASSERT_TRUE(eventually([&] { return westonShellDrawn(client); })) << "Weston's shell never drew";
    Brenvix app;
    const Geometry output{0, 0, 800, 600};
    Geometry window{};
    ASSERT_TRUE(runUntil([&] { return (window = client.colourSpan(0x1a1f2e, output)).width == 480; }))
        << "the window was not shown";
    expectRestWhileHidden(
        app,
        [&] {
            // libdecor's buttons are 32 pixels wide at the title bar's right end: close, maximise,
            // minimise; the bar is 24 pixels tall, above the content.
            ASSERT_TRUE(xdotool(
                {"mousemove", std::to_string(window.x + window.width - 80), std::to_string(window.y - 12)}));
            ASSERT_TRUE(xdotool({"click", "1"}));
        },
        [&] {
            ASSERT_TRUE(xdotool({"keydown", "super", "key", "Tab", "keyup", "super"}));
        },
        "minimised");
}

// On sway, headless: the window stays on a workspace that is left, then gone back to.
TEST(BrenvixOnSway, ItRestsWhileItsWorkspaceIsNotShown) {
    Sway compositor;
    setenv("APPKIT_BACKEND", "wayland", 1);
    Brenvix app;
    expectRestWhileHidden(
        app,
        [&] {
            ASSERT_TRUE(compositor.message({"workspace", "2"}));
        },
        [&] {
            ASSERT_TRUE(compositor.message({"workspace", "1"}));
        },
        "on another workspace");
}

} // namespace
