// brenvix under the X window managers people use, each driven as a person drives it (its own keys and
// title bar, through XTEST; a pager's or a bar's requests where that is how a person reaches it): the
// window is framed with its title, the manager's close action and brenvix's keys end it with status 0,
// hidden in each of the manager's ways it rests and shown again it draws, and maximised and restored it
// has its own size again. One table of managers; each test runs over all of them.

#include "BrenvixInProcess.h"
#include "Eventually.h"
#include "LogLines.h"
#include "Process.h"
#include "Recorders.h"
#include "RestExpectation.h"
#include "WindowManager.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace testing_support;

// What a step is given: the manager, another client to look with, and brenvix's window.
struct Desk {
    WindowManager& manager;
    XClient& client;
    unsigned long window;
};
using Step = std::function<void(Desk&)>;

struct Hiding {
    const char* how;
    Step hide;
    Step show;
};

struct Manager {
    const char* name;
    WindowManager::Kind kind;
    const char* closeKeys; // the manager's own close action
    std::vector<Hiding> hidings;
    // Before maximising: i3 tiles a new window over the whole screen, and floats it at its own size.
    Step toOwnSize;
    Step maximise;
    Step restore;
};

Step keys(const char* combination) {
    return [combination](Desk&) { ASSERT_TRUE(xdotool({"key", combination})) << combination; };
}

// A double click on the middle of the title bar, which Openbox, xfwm4 and kwin_x11 take to maximise or
// restore. A manager takes two clicks for one double click only within its double-click time, and on a
// loaded machine the second click can come too late (xfwm4 then took them as two single clicks, which do
// nothing): as a person would, it is clicked again once the manager has decided what the clicks were
// (it has handled them, and no longer holds the pointer to see whether another click follows) and the
// window's state says that it did not toggle.
void toggleMaximisedWithTheTitleBar(Desk& desk) {
    std::vector<long> extents = desk.client.cardinalProperty(desk.window, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4u) << "the manager gave no frame extents";
    Geometry window = desk.client.geometry(desk.window);
    const bool wasMaximised = desk.client.maximised(desk.window);
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(window.x + window.width / 2),
                             std::to_string(window.y - extents[2] / 2)}));
        ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
        ASSERT_TRUE(desk.manager.caughtUp()) << "the manager stopped answering";
        ASSERT_TRUE(eventually([&] { return !desk.client.pointerGrabbed(); }))
            << "the manager never let go of the pointer";
        ASSERT_TRUE(desk.manager.caughtUp()) << "the manager stopped answering";
        if (desk.client.maximised(desk.window) != wasMaximised)
            return;
    }
    FAIL() << kAttempts << " double clicks on the title bar were not taken as one";
}
// Another window over brenvix's, as a second program's would be; gone again when shown.
unsigned long gCover = 0;
void showAnotherWindow(Desk& desk) {
    gCover = desk.client.showWindowOver({0, 0, 300, 300});
}
void closeAnotherWindow(Desk& desk) {
    desk.client.destroyWindow(gCover);
}

void activate(Desk& desk) {
    // As a taskbar brings a window back when its button is clicked: it asks the manager to activate it.
    ASSERT_TRUE(xdotool({"windowactivate", std::to_string(desk.window)}));
}

// As a pager switches desktops when one is clicked: the manager unmaps the windows of other desktops.
Hiding onAnotherDesktop(const char* how) {
    auto away = [](Desk&) { ASSERT_TRUE(xdotool({"set_desktop", "1"})); };
    auto back = [](Desk&) { ASSERT_TRUE(xdotool({"set_desktop", "0"})); };
    return {how, away, back};
}

const std::vector<Manager>& managers() {
    static const std::vector<Manager> table = {
        {.name = "Openbox",
         .kind = WindowManager::Kind::openbox,
         .closeKeys = "alt+F4",
         .hidings = {{.how = "iconified with its title bar's button",
                      .hide =
                          [](Desk& desk) {
                              std::vector<Geometry> buttons = desk.client.openboxTitleButtons(desk.window);
                              ASSERT_EQ(buttons.size(), 3u) << "Openbox's title bar has other buttons";
                              ASSERT_TRUE(xdotool({"mousemove", std::to_string(buttons[0].x + 6),
                                                   std::to_string(buttons[0].y + 6)}));
                              ASSERT_TRUE(xdotool({"click", "1"}));
                          },
                      .show = activate},
                     // Openbox's own Ctrl+Alt+Right did the same by hand, but on a loaded machine under the
                     // sanitizers its keys were sometimes not taken.
                     onAnotherDesktop("on another desktop")},
         .toOwnSize = [](Desk&) {},
         .maximise = toggleMaximisedWithTheTitleBar,
         .restore = toggleMaximisedWithTheTitleBar},
        // i3 unmaps its frame, not the window, on another workspace and in the scratchpad: the window
        // stays mapped, and only its frame's UnmapNotify says that it cannot be seen.
        {.name = "i3",
         .kind = WindowManager::Kind::i3,
         .closeKeys = "alt+shift+q",
         .hidings =
             {{.how = "on another workspace, with i3's keys", .hide = keys("alt+2"), .show = keys("alt+1")},
              {.how = "on another workspace, as i3's bar switches",
               .hide = [](Desk& desk) { ASSERT_TRUE(desk.manager.i3Command("workspace number 2")); },
               .show = [](Desk& desk) { ASSERT_TRUE(desk.manager.i3Command("workspace number 1")); }},
              {.how = "in the scratchpad",
               .hide = keys("alt+shift+minus"),
               .show =
                   [](Desk& desk) {
                       // Shown from the scratchpad it floats; tiled again for the next hiding.
                       keys("alt+minus")(desk);
                       ASSERT_TRUE(desk.manager.i3Command("[title=\"bleh Brenvix\"] floating disable"));
                   }},
              // Tabbed, with another window as the tab in front (which the server says covers it).
              {.how = "behind another tab",
               .hide =
                   [](Desk& desk) {
                       keys("alt+w")(desk);
                       showAnotherWindow(desk);
                   },
               .show = closeAnotherWindow}},
         .toOwnSize = keys("alt+shift+space"),
         .maximise = keys("alt+f"),
         .restore = keys("alt+f")},
        // xfwm4's default keys: Alt+F9 hides (iconifies) the window.
        {.name = "xfwm4",
         .kind = WindowManager::Kind::xfwm4,
         .closeKeys = "alt+F4",
         .hidings = {{.how = "iconified with its key", .hide = keys("alt+F9"), .show = activate},
                     onAnotherDesktop("on another workspace")},
         .toOwnSize = [](Desk&) {},
         .maximise = toggleMaximisedWithTheTitleBar,
         .restore = toggleMaximisedWithTheTitleBar},
        // kwin_x11, compositing: on another desktop the window stays mapped, in the normal state, and only
        // the desktop numbers say that it is not shown. Its default keys: Ctrl+F1, F2… switch desktops,
        // Meta+Page Down minimises.
        {.name = "kwin_x11",
         .kind = WindowManager::Kind::kwinX11,
         .closeKeys = "alt+F4",
         .hidings = {{.how = "on another desktop, with KWin's keys",
                      .hide = keys("ctrl+F2"),
                      .show = keys("ctrl+F1")},
                     onAnotherDesktop("on another desktop, as a pager switches"),
                     {.how = "minimised with its key", .hide = keys("super+Next"), .show = activate}},
         .toOwnSize = [](Desk&) {},
         .maximise = toggleMaximisedWithTheTitleBar,
         .restore = toggleMaximisedWithTheTitleBar},
    };
    return table;
}

class UnderAWindowManager : public ::testing::TestWithParam<Manager> {
protected:
    void SetUp() override { unsetenv("WAYLAND_DISPLAY"); }
    Xvfb _server{"1024x768x24"};
};

// brenvix as a program, started under the manager: its window, framed, focused; `act` is given it.
void withBrenvix(const Manager& manager, const std::function<void(Desk&, Process&)>& act) {
    WindowManager running(manager.kind);
    XClient client;
    Process app(binDir() + "/brenvix", {}, withEnv({"APPKIT_BACKEND=x11"}));
    unsigned long xid = 0;
    // Framed, and active as the manager sees it (its keys act on its active window), with the focus.
    ASSERT_TRUE(eventually([&] {
        if ((xid = client.windowNamed("bleh Brenvix")) == 0 || client.parent(xid) == client.rootWindow())
            return false;
        PropertyValue active = client.property(client.rootWindow(), "_NET_ACTIVE_WINDOW");
        return !active.items.empty() && static_cast<unsigned long>(active.items[0]) == xid &&
               client.focusedWindow() == xid;
    })) << manager.name
        << " never framed and activated the window titled \"bleh Brenvix\": " << app.errSoFar();
    Desk desk{running, client, xid};
    act(desk, app);
}

TEST_P(UnderAWindowManager, TheManagersCloseActionAndBrenvixsKeysEndItWithStatusZero) {
    const Manager& manager = GetParam();
    for (const char* combination : {manager.closeKeys, "ctrl+q", "ctrl+w"})
        withBrenvix(manager, [&](Desk&, Process& app) {
            ASSERT_TRUE(xdotool({"key", combination}));
            ProcessResult result = app.wait();
            EXPECT_EQ(result.exitCode, 0) << manager.name << ", " << combination << ": " << result.err;
            EXPECT_EQ(logMessages(result.err, "brenvix").size(), 4u)
                << manager.name << ", " << combination << ": " << result.err;
        });
}

TEST_P(UnderAWindowManager, MaximisedAndRestoredItHasItsOwnSizeAgain) {
    const Manager& manager = GetParam();
    withBrenvix(manager, [&](Desk& desk, Process& app) {
        auto size = [&] {
            Geometry g = desk.client.geometry(desk.window);
            return std::to_string(g.width) + "x" + std::to_string(g.height);
        };
        manager.toOwnSize(desk);
        ASSERT_TRUE(eventually([&] { return size() == "480x480"; })) << manager.name << ": " << size();
        manager.maximise(desk);
        ASSERT_TRUE(eventually([&] {
            Geometry g = desk.client.geometry(desk.window);
            return g.width > 900 && g.height > 600;
        })) << manager.name
            << ": maximised, it is " << size();
        manager.restore(desk);
        EXPECT_TRUE(eventually([&] { return size() == "480x480"; }))
            << manager.name << ": restored, it is " << size();
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait().exitCode, 0) << manager.name;
    });
}

TEST_P(UnderAWindowManager, HiddenInEachOfItsWaysItRestsAndShownAgainItDraws) {
    const Manager& manager = GetParam();
    WindowManager running(manager.kind);
    XClient client;
    Brenvix app("x11");
    unsigned long xid = 0;
    ASSERT_TRUE(runUntil([&] {
        return (xid = client.windowNamed("bleh Brenvix")) != 0 && client.parent(xid) != client.rootWindow();
    })) << manager.name
        << " never framed the window";
    Desk desk{running, client, xid};
    for (const Hiding& hiding : manager.hidings)
        expectRestWhileHidden(
            app, [&] { hiding.hide(desk); }, [&] { hiding.show(desk); },
            std::string(manager.name) + ", " + hiding.how);
}

// i3 on two monitors shows a workspace on each, and names the focused monitor's the current desktop
// (_NET_CURRENT_DESKTOP): a window on the other monitor's workspace has another desktop number, and is on
// screen all the same. Alone, or with a compositing manager of its own beside it (picom), it draws there;
// its workspace left on its monitor, it rests.
TEST(UnderI3OnTwoMonitors, OnTheOtherMonitorsWorkspaceItDrawsAndLeftThereItRests) {
    unsetenv("WAYLAND_DISPLAY");
    Xvfb server{"1024x768x24"};
    for (bool compositor : {false, true}) {
        const std::string how = compositor ? "i3 with picom" : "i3 alone";
        WindowManager i3(WindowManager::Kind::i3, 2);
        struct Compositor {
            int pid = -1;
            ~Compositor() { killServer(pid); }
        } picom;
        XClient client;
        if (compositor) {
            picom.pid = spawnServer({"picom", "--config", "/dev/null", "--backend", "xrender"});
            ASSERT_TRUE(startedWithin(picom.pid, [&] { return client.selectionOwner("_NET_WM_CM_S0") != 0; }))
                << how << ": picom never took the compositing manager's selection";
        }
        {
            Brenvix app("x11");
            unsigned long xid = 0;
            ASSERT_TRUE(runUntil([&] {
                return (xid = client.windowNamed("bleh Brenvix")) != 0 && client.isMapped(xid) &&
                       client.parent(xid) != client.rootWindow();
            })) << how
                << ": i3 never framed the window";
            // The window takes the focus once it hears that it is mapped, and i3's focus goes with it: that
            // is over once it has drawn a few frames more (the server told it of the map before this client
            // saw it), and i3 has caught up.
            int drawn = app.frames();
            ASSERT_TRUE(runUntil([&] { return app.frames() >= drawn + 5; })) << how << ": it did not draw";
            // On the right monitor's workspace, the person's pointer and focus on the left monitor (i3's
            // focus follows the pointer, into a window that comes under it too). i3 has heard that the
            // window took the focus before the pointer moves, and that the pointer moved before the window
            // does.
            ASSERT_TRUE(i3.caughtUp());
            ASSERT_TRUE(xdotool({"mousemove", "256", "384"}));
            ASSERT_TRUE(i3.caughtUp());
            ASSERT_TRUE(i3.i3Command("[title=\"bleh Brenvix\"] move to workspace number 2"));
            ASSERT_TRUE(i3.i3Command("workspace number 1"));
            auto desktop = [&](unsigned long window, const char* property) {
                std::vector<long> value = client.cardinalProperty(window, property);
                return value.size() == 1 ? value[0] : -1;
            };
            auto onTheOtherMonitor = [&] {
                return desktop(client.rootWindow(), "_NET_CURRENT_DESKTOP") == 0 &&
                       desktop(xid, "_NET_WM_DESKTOP") == 1 && client.isMapped(xid);
            };
            ASSERT_TRUE(runUntil(onTheOtherMonitor))
                << how << ": the window is not on the other monitor's workspace, or that is not its desktop";
            // The server told it of the current desktop before it told this client: by the time it has
            // drawn 30 frames more, it has heard.
            int frames = app.frames();
            EXPECT_TRUE(runUntil([&] { return app.frames() >= frames + 30; }))
                << how << ": on the other monitor's workspace, on screen, it stopped drawing";
            EXPECT_FALSE(app.resting()) << how;
            ASSERT_TRUE(onTheOtherMonitor()) << how << ": i3 focused the window's workspace meanwhile";
            // Another workspace on its monitor, and back.
            expectRestWhileHidden(
                app,
                [&] {
                    ASSERT_TRUE(i3.i3Command("workspace number 2"));
                    ASSERT_TRUE(i3.i3Command("workspace number 3"));
                },
                [&] { ASSERT_TRUE(i3.i3Command("workspace number 2")); },
                how + ", its monitor showing another workspace");
        }
    }
}

// Under kwin_x11, compositing, a window on every desktop (its desktop 0xFFFFFFFF, as a pager's request
// puts it there) is on the one shown, whichever that is: it draws on each.
TEST(UnderKWinX11, OnEveryDesktopItDrawsOnEach) {
    unsetenv("WAYLAND_DISPLAY");
    Xvfb server{"1024x768x24"};
    WindowManager kwin(WindowManager::Kind::kwinX11);
    XClient client;
    Brenvix app("x11");
    unsigned long xid = 0;
    ASSERT_TRUE(runUntil([&] {
        return (xid = client.windowNamed("bleh Brenvix")) != 0 && client.parent(xid) != client.rootWindow();
    })) << "kwin_x11 never framed the window";
    auto onDesktop = [&](unsigned long window, const char* property, uint32_t desktop) {
        std::vector<long> value = client.cardinalProperty(window, property);
        return value.size() == 1 && static_cast<uint32_t>(value[0]) == desktop;
    };
    constexpr uint32_t kEveryDesktop = 0xFFFFFFFF;
    // A pager's request (source 2).
    client.requestOfManager(xid, "_NET_WM_DESKTOP", {static_cast<long>(kEveryDesktop), 2});
    ASSERT_TRUE(runUntil([&] { return onDesktop(xid, "_NET_WM_DESKTOP", kEveryDesktop); }))
        << "kwin_x11 did not put the window on every desktop";
    for (auto [combination, desktop] : {std::pair{"ctrl+F2", 1u}, std::pair{"ctrl+F1", 0u}}) {
        ASSERT_TRUE(xdotool({"key", combination}));
        ASSERT_TRUE(runUntil([&] { return onDesktop(client.rootWindow(), "_NET_CURRENT_DESKTOP", desktop); }))
            << "kwin_x11: " << combination << " did not switch to desktop " << desktop + 1;
        // The server told it of the switch before it told this client: by the time it has drawn 30 frames
        // more, it has heard.
        int frames = app.frames();
        EXPECT_TRUE(runUntil([&] { return app.frames() >= frames + 30; }))
            << "kwin_x11: on every desktop, it stopped drawing on desktop " << desktop + 1;
        EXPECT_FALSE(app.resting()) << "kwin_x11: on every desktop, it rests on desktop " << desktop + 1;
    }
}

void PrintTo(const Manager& manager, std::ostream* out) {
    *out << manager.name;
}

INSTANTIATE_TEST_SUITE_P(Managers, UnderAWindowManager, ::testing::ValuesIn(managers()),
                         [](const ::testing::TestParamInfo<Manager>& param) { return param.param.name; });

} // namespace
