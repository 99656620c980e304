// brenvix's CPU while its window can be seen and while it cannot, on each backend, beside a process that
// only sleeps (the floor: what an idle process costs).
//   resting_bench [seconds]     seconds per measurement, 10 unless given
//
// Hidden as a person hides it: under Openbox in Xvfb, iconified from Openbox's title bar; under kwin_x11 in
// Xvfb, compositing, left on another desktop with KWin's Ctrl+F2; on Weston's X11 backend in Xvfb,
// minimised with the decoration's button; on a headless sway, left on another workspace.

#include "Eventually.h"
#include "Process.h"
#include "Programs.h"
#include "Sway.h"
#include "Weston.h"
#include "WindowManager.h"
#include "XClient.h"
#include "Xvfb.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;

// Percent of one core that each of `pids` uses over `seconds`.
std::vector<double> cpuPercent(const std::vector<int>& pids, double seconds) {
    std::vector<double> before;
    for (int pid : pids)
        before.push_back(processCpuSeconds(pid));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::vector<double> result;
    for (std::size_t i = 0; i < pids.size(); ++i)
        result.push_back((processCpuSeconds(pids[i]) - before[i]) / seconds * 100);
    return result;
}

// Measures brenvix visible, then hidden by `hide`, beside a sleeping process.
void measure(const char* desktop, const std::vector<std::string>& env, const std::function<bool()>& shown,
             const std::function<bool()>& hide, double seconds) {
    Process app(brenvixPath(), {}, withEnv(env));
    Process sleeper("/bin/sleep", {"1000"});
    if (!eventually(shown)) {
        std::printf("  %-34s the window was not shown: %s\n", desktop, app.errSoFar().c_str());
        return;
    }
    std::vector<double> visible = cpuPercent({app.pid(), sleeper.pid()}, seconds);
    if (!hide()) {
        std::printf("  %-34s could not hide the window\n", desktop);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // it comes to rest within 250 ms
    std::vector<double> hidden = cpuPercent({app.pid(), sleeper.pid()}, seconds);
    std::printf("  %-34s visible %6.2f %%   hidden %6.3f %%   sleeping process %6.3f %% / %6.3f %%   goal: "
                "hidden <= 0.2 %%\n",
                desktop, visible[0], hidden[0], visible[1], hidden[1]);
    app.signal(SIGTERM);
    app.wait();
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    std::printf("brenvix's CPU over %.0f s, in percent of one core\n", seconds);
    {
        Xvfb server{"1024x768x24"};
        WindowManager manager(WindowManager::Kind::openbox); // ready once it manages new windows
        XClient client;
        unsigned long xid = 0;
        measure(
            "X11, Openbox, iconified", {"APPKIT_BACKEND=x11"},
            [&] {
                return (xid = client.windowNamed("bleh Brenvix")) != 0 &&
                       client.parent(xid) != client.rootWindow();
            },
            [&] {
                std::vector<Geometry> buttons = client.openboxTitleButtons(xid); // iconify first
                return buttons.size() == 3 &&
                       xdotool({"mousemove", std::to_string(buttons[0].x + 6),
                                std::to_string(buttons[0].y + 6)}) &&
                       xdotool({"click", "1"});
            },
            seconds);
    }
    {
        Xvfb server{"1024x768x24"};
        WindowManager manager(WindowManager::Kind::kwinX11);
        XClient client;
        unsigned long xid = 0;
        auto toDesktop2 = [&] { return xdotool({"key", "ctrl+F2"}); }; // kwin_x11's shortcut
        measure(
            "X11, kwin_x11, another desktop", {"APPKIT_BACKEND=x11"},
            [&] {
                return (xid = client.windowNamed("bleh Brenvix")) != 0 &&
                       client.parent(xid) != client.rootWindow();
            },
            toDesktop2, seconds);
    }
    {
        WestonWithASeat seat;
        Geometry window{};
        measure(
            "Wayland, Weston, minimised", {"APPKIT_BACKEND=wayland"},
            [&] { return (window = seat.span(kBrenvixClearColour)).width == 480; },
            [&] {
                return xdotool({"mousemove", std::to_string(window.x + window.width - 80),
                                std::to_string(window.y - 12)}) &&
                       xdotool({"click", "1"});
            },
            seconds);
    }
    {
        Sway compositor;
        auto toWorkspace2 = [&] { return compositor.message({"workspace", "2"}); };
        measure(
            "Wayland, sway, another workspace", {"APPKIT_BACKEND=wayland"},
            [&] { return compositor.hasWindow("brenvix"); }, toWorkspace2, seconds);
    }
    return 0;
}
