// brenvix's window under sway (headless, as an unprivileged user), which draws server-side decorations:
// sizes that sway sets reach the window whole, the compositor's frame included.

#include "BrenvixInProcess.h"
#include "Recorders.h"
#include "Sway.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace testing_support;

// The app id of a window made in this process: the program's name.
const std::string kAppId = "brenvix_desktop_tests";

// Floating, set to a size, then to a smaller one, the window's content and sway's frame around
// it follow each time: sway's tree places the window at the size its view has, inside a frame of that
// size plus the border, and does not stay at the larger size around the smaller content.
TEST(BrenvixInProcessOnSway, ShrunkBySwayTheFrameFollowsTheContent) {
    Sway compositor("for_window [app_id=\"" + kAppId + "\"] floating enable");
    Brenvix app("wayland");
    const std::string window = "[app_id=\"" + kAppId + "\"]";
    // Floating from the start, at its own size, in a frame of sway's border.
    ASSERT_TRUE(runUntil([&] {
        Sway::Placement placed = compositor.placement(kAppId);
        return placed.content.width == 480 && placed.frame.width == 484;
    }));
    for (auto [width, height] : {std::pair{640, 360}, std::pair{400, 300}}) {
        std::string size = std::to_string(width) + " x " + std::to_string(height);
        ASSERT_TRUE(
            compositor.message({window, "resize", "set", std::to_string(width), std::to_string(height)}));
        Sway::Placement placed;
        NSSize view{};
        // Settled: sway's frame has the size asked for, and the window in it the size of the view.
        ASSERT_TRUE(runUntil([&] {
            placed = compositor.placement(kAppId);
            view = app.view()->bounds().size;
            return placed.frame.width == width && placed.content.width == static_cast<int>(view.width) &&
                   placed.content.height == static_cast<int>(view.height);
        })) << size
            << ": sway's frame " << placed.frame.width << " x " << placed.frame.height << " around "
            << placed.content.width << " x " << placed.content.height << ", the view " << view.width << " x "
            << view.height;
        EXPECT_LT(view.width, width) << size << ": the border is outside the content";
        EXPECT_LE(placed.frame.height - placed.content.height, height - static_cast<int>(view.height))
            << size;
        // The next size goes to sway once it has read the window's answer to this one: sway holds a
        // command that comes while it waits for that answer, and then takes a floating window's size from
        // the answer, over what the command asked. Its tree shows what it was told at once, so the tree
        // alone does not tell; two frames out do. The window answers in its configure, before anything it
        // draws at the new size, and after the first frame at that size the next goes out only once sway
        // has answered a frame callback asked with it, after it has read all that came before.
        int presented = app.frames();
        ASSERT_TRUE(runUntil([&] { return app.frames() >= presented + 2; })) << size << ": no frames";
    }
}

// Floating at 1 × 1, less than sway's border and title bar, the window is configured with no room inside
// (a size below 0): its view keeps 1 × 1, draws and presents there, and the program lives on; given room
// again, the view follows.
TEST(BrenvixInProcessOnSway, WithNoRoomInsideTheViewKeepsOnePointAndFollowsWhenRoomComes) {
    Sway compositor("floating_minimum_size 1 x 1\nfor_window [app_id=\"" + kAppId + "\"] floating enable");
    Brenvix app("wayland");
    const std::string window = "[app_id=\"" + kAppId + "\"]";
    ASSERT_TRUE(runUntil([&] { return compositor.placement(kAppId).content.width == 480; }));
    ASSERT_TRUE(compositor.message({window, "resize", "set", "1", "1"}));
    ASSERT_TRUE(runUntil([&] { return app.view()->bounds().size == NSMakeSize(1, 1); }))
        << "the view is " << app.view()->bounds().size.width << " x " << app.view()->bounds().size.height;
    int frames = app.frames();
    EXPECT_TRUE(runUntil([&] { return app.frames() > frames + 2; })) << "no frames at 1 x 1";
    ASSERT_TRUE(compositor.message({window, "resize", "set", "400", "300"}));
    Sway::Placement placed;
    EXPECT_TRUE(runUntil([&] {
        placed = compositor.placement(kAppId);
        NSSize view = app.view()->bounds().size;
        return view.width > 300 && placed.content.width == static_cast<int>(view.width) &&
               placed.content.height == static_cast<int>(view.height);
    })) << "sway's window "
        << placed.content.width << " x " << placed.content.height << ", the view "
        << app.view()->bounds().size.width << " x " << app.view()->bounds().size.height;
}

} // namespace
