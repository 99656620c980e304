// brenvix as an X11 client of sway's XWayland, as a user runs it who has only DISPLAY set (or an X11-only
// session under sway): its window is an xwayland view in sway's tree and draws; sway's close action and
// brenvix's keys, typed into XWayland through XTEST, end it with status 0; and hidden as sway's bar and
// keys hide it, it goes on drawing, which is the known limit (nothing an X client of this XWayland can see
// says that its window is hidden: see docs/behaviour.md), while on screen it never rests.

#include "BrenvixInProcess.h"
#include "Eventually.h"
#include "LogLines.h"
#include "Process.h"
#include "Programs.h"
#include "Recorders.h"
#include "Sway.h"
#include "XClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

const std::string kTitle = "bleh Brenvix";
// sway's criteria for brenvix's window, as a user's key bindings or scripts name it.
const std::string kWindow = "[title=\"^" + kTitle + "$\"]";

TEST(UnderSwaysXWayland, ItsWindowIsAnXWaylandViewTitledBlehBrenvixAndItDraws) {
    SwayWithXWayland sway;
    XClient client;
    Brenvix app("x11");
    Sway::XWaylandView view;
    ASSERT_TRUE(runUntil([&] {
        view = sway.xwaylandView(kTitle);
        return view.window != 0 && view.visible && view.focused;
    })) << "sway's tree has no xwayland view titled \"bleh Brenvix\" on screen with the focus";
    EXPECT_EQ(view.window, client.windowNamed(kTitle)) << "sway's view is not brenvix's X window";
    int frames = app.frames();
    EXPECT_TRUE(runUntil([&] { return app.frames() >= frames + 30; }))
        << "it presented " << app.frames() - frames << " frames";
    EXPECT_FALSE(app.resting());
}

// Keys typed through XTEST, which XWayland sends to the window with the X focus.
std::function<bool(Sway&)> typing(const char* keys) {
    return [keys](Sway&) { return xdotool({"key", keys}); };
}

TEST(UnderSwaysXWayland, SwaysCloseActionAndBrenvixsKeysEndItWithStatusZero) {
    struct Ending {
        const char* how;
        std::function<bool(Sway&)> end;
    };
    const std::vector<Ending> endings = {
        // What sway's close key binding runs, on the focused window.
        {.how = "sway's kill", .end = [](Sway& sway) { return sway.message({"kill"}); }},
        {.how = "Ctrl+Q", .end = typing("ctrl+q")},
        {.how = "Ctrl+W", .end = typing("ctrl+w")},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.how);
        [&] { // a failed assertion ends this case alone
            SwayWithXWayland sway;
            XClient client;
            Process app(brenvixPath(), {}, withEnv({"APPKIT_BACKEND=x11"}));
            // Focused in sway's tree, which is the window sway's kill acts on, and with the X focus, which is
            // where XWayland sends the keys.
            ASSERT_TRUE(eventually([&] {
                Sway::XWaylandView view = sway.xwaylandView(kTitle);
                return view.window != 0 && view.focused && client.focusedWindow() == view.window;
            })) << ending.how
                << ": sway never focused an xwayland view titled \"bleh Brenvix\" with the X focus: "
                << app.errSoFar();
            ASSERT_TRUE(ending.end(sway)) << ending.how;
            ProcessResult result = app.wait();
            EXPECT_EQ(result.exitCode, 0) << ending.how << ": " << result.err;
            EXPECT_EQ(logMessages(result.err, "brenvix").size(), 4u) << ending.how << ": " << result.err;
        }();
    }
}

// Whether brenvix's window is on screen, as sway's tree says.
bool onScreen(Sway& sway) {
    return sway.xwaylandView(kTitle).visible;
}

// brenvix presents `count` frames more and is never found resting meanwhile; false, with what was seen in
// `seen`, otherwise (or when `guard` passes first).
bool drawsWithoutRest(Brenvix& app, int count, std::string& seen,
                      std::chrono::milliseconds guard = kHangGuard) {
    int from = app.frames();
    bool rested = false;
    bool drew = runUntil(
        [&] {
            rested = rested || app.resting();
            return rested || app.frames() >= from + count;
        },
        guard);
    seen = std::to_string(app.frames() - from) + " frames" + (rested ? ", then it rested" : "");
    return drew && !rested;
}

// On screen, brenvix never rests: first, then back from each of sway's ways of hiding a window, and beside
// a native Wayland window that has the focus. Hidden, it goes on drawing: that is the known limit, and
// those checks say so.
TEST(UnderSwaysXWayland, HiddenItGoesOnDrawingAndOnScreenItNeverRests) {
    SwayWithXWayland sway;
    XClient client;
    Brenvix app("x11");
    ASSERT_TRUE(runUntil([&] { return onScreen(sway); })) << "sway never showed brenvix's window";
    std::string seen;
    // A second and a half's worth of frames: longer than any wait of the platform's own for an answer that
    // would say whether the window can be seen.
    EXPECT_TRUE(drawsWithoutRest(app, 90, seen, 3 * kHangGuard)) << "on screen from its start: " << seen;

    struct Hiding {
        const char* how;
        std::vector<std::vector<std::string>> hide; // swaymsg commands, as sway's keys or bar run them
        std::vector<std::vector<std::string>> show;
    };
    const std::vector<Hiding> hidings = {
        {.how = "on another workspace", .hide = {{"workspace", "2"}}, .show = {{"workspace", "1"}}},
        // Shown from the scratchpad it floats; tiled again after.
        {.how = "in the scratchpad",
         .hide = {{kWindow, "move", "scratchpad"}},
         .show = {{kWindow, "scratchpad", "show"}, {kWindow, "floating", "disable"}}},
    };
    for (const Hiding& hiding : hidings) {
        SCOPED_TRACE(hiding.how);
        [&] { // a failed assertion ends this case alone
            for (const std::vector<std::string>& command : hiding.hide)
                ASSERT_TRUE(sway.message(command)) << hiding.how << ": sway did not " << command.back();
            ASSERT_TRUE(runUntil([&] { return !onScreen(sway); }))
                << hiding.how << ": sway's tree still has the window on screen";
            // The known limit: XWayland tells its clients nothing of this, so the window draws on.
            int hidden = app.frames();
            EXPECT_TRUE(runUntil([&] { return app.frames() >= hidden + 30; }))
                << hiding.how << ": hidden, it stopped drawing after " << app.frames() - hidden
                << " frames. If it now rests because it can tell that it is hidden, the known limit "
                   "\"brenvix through sway's XWayland does not rest when hidden\" in docs/behaviour.md is "
                   "gone: say so there, and have this test expect the rest.";
            for (const std::vector<std::string>& command : hiding.show)
                ASSERT_TRUE(sway.message(command)) << hiding.how << ": sway did not " << command.back();
            ASSERT_TRUE(runUntil([&] { return onScreen(sway); }))
                << hiding.how << ": sway never showed it again";
            EXPECT_TRUE(drawsWithoutRest(app, 30, seen)) << hiding.how << ", and back on screen: " << seen;
        }();
    }

    // A native Wayland window beside it takes the focus, and the X focus goes from brenvix's window, as
    // when the window is hidden; brenvix's is in plain sight, tiled beside the other.
    Process other(bundleAppPath(), {},
                  withEnv({"APPKIT_BACKEND=wayland", "WAYLAND_DISPLAY=" + sway.socket()}));
    ASSERT_TRUE(runUntil([&] {
        Sway::XWaylandView view = sway.xwaylandView(kTitle);
        return sway.focused("bundle-app") && view.visible && !view.focused &&
               client.focusedWindow() != view.window;
    })) << "bundle-app, a native Wayland window, never took the focus beside brenvix's: "
        << other.errSoFar();
    EXPECT_TRUE(drawsWithoutRest(app, 30, seen)) << "beside a native Wayland window with the focus: " << seen;
    other.signal(SIGTERM);
    EXPECT_EQ(other.wait().exitCode, 0) << "bundle-app";
}

} // namespace
