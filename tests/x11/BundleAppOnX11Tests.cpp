// bundle-app as a real process under Xvfb: its window (size, title, position, style and the platform's
// keys), and the frame it presents with its snapshot. The bundle it reads, its arguments and exit status,
// with no display server: bundle/BundleAppTests; on Wayland: WaylandTests; what it shares with brenvix as
// a process: ProcessTests.

#include "Eventually.h"
#include "Keyboard.h"
#include "LogLines.h"
#include "Png.h"
#include "Process.h"
#include "Programs.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kBundleApp = bundleAppPath();

TEST(BundleAppProcess, ShowsItsWindowOnTheWindowBackgroundAndClosingItExitsZero) {
    Xvfb server;
    Process app(kBundleApp, {}, withEnv({"APPKIT_BACKEND=x11"}));
    XClient client;
    unsigned long xid = client.findWindow("bundle-app");
    ASSERT_NE(xid, 0u) << app.errSoFar();
    Geometry g = client.geometry(xid);
    EXPECT_EQ(g.width, 480);
    EXPECT_EQ(g.height, 320);
    EXPECT_TRUE(eventually([&] { return client.screenPixel(g.x + 240, g.y + 160) == kWindowBackground; }));
    EXPECT_EQ(client.screenPixel(g.x, g.y + 319), kWindowBackground);
    client.sendDeleteRequest(xid);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(logMessages(result.err, "bundle-app"), std::vector<std::string>{});
}

TEST(BundleAppProcess, TheBundlesTitlePositionAndStyleReachTheWindow) {
    Xvfb server;
    InstalledCopy copy("# a sample whose name has a hash in it\n"
                       "title = C# sample   # what follows white space is a comment\n"
                       "width = 200\n"
                       "height = 100\n"
                       "x = 300\n"
                       "y = 150\n"
                       "style = titled closable\n");
    Process app(copy.program(), {}, withEnv({"APPKIT_BACKEND=x11"}));
    XClient client;
    unsigned long xid = client.findWindow("C# sample");
    ASSERT_NE(xid, 0u) << app.errSoFar();
    ASSERT_TRUE(eventually([&] { return client.isMapped(xid); }));
    Geometry g = client.geometry(xid);
    EXPECT_EQ(g.x, 300);
    EXPECT_EQ(g.y, 1024 - 150 - 100) << "y is the content's bottom edge, from the screen's bottom";
    EXPECT_EQ(g.width, 200);
    EXPECT_EQ(g.height, 100);
    // Titled and closable, not resizable or miniaturizable: a fixed size, and a close button.
    int minW, minH, maxW, maxH;
    client.sizeLimits(xid, minW, minH, maxW, maxH);
    EXPECT_EQ(std::vector<int>({minW, minH, maxW, maxH}), std::vector<int>({200, 100, 200, 100}));
    std::vector<long> motif = client.cardinalProperty(xid, "_MOTIF_WM_HINTS");
    ASSERT_EQ(motif.size(), 5u);
    EXPECT_EQ(motif[1], 4 | 32) << "move and close";
    EXPECT_EQ(motif[2], 2 | 8 | 16) << "border, title and menu";
    client.sendDeleteRequest(xid);
    EXPECT_EQ(app.wait().exitCode, 0);
}

// The platform's own keys, typed through XTEST as a user's are, and made up by another client.
TEST(BundleAppProcess, KeysFromTheUserCountAndKeysAnotherClientSendsDoNot) {
    Xvfb server;
    InstalledCopy copy("title = keys\nwidth = 200\nheight = 100\nquit-when-last-window-closes = no\n");
    Process app(copy.program(), {}, withEnv({"APPKIT_BACKEND=x11"}));
    XClient client;
    unsigned long xid = client.findWindow("keys");
    ASSERT_NE(xid, 0u) << app.errSoFar();
    ASSERT_TRUE(eventually([&] { return client.focusedWindow() == xid; }));
    // Made up by another client: ignored.
    client.sendControlKey(xid, "q");
    // Typed: the window closes, and the application, told not to quit then, goes on.
    ASSERT_TRUE(xdotool({"key", "ctrl+w"}));
    ASSERT_TRUE(eventually([&] { return !client.isMapped(xid); }));
    EXPECT_TRUE(client.exists(xid)) << "the made-up Ctrl+Q ended the application";
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// What the platform's keys do whatever the keyboard's state (see Keyboard.h).
TEST(BundleAppProcess, TheKeysHoldWithCapsLockAndOnANonLatinLayout) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            Xvfb server;
            ASSERT_TRUE(giveKeyboardLayouts(c)) << c.name;
            InstalledCopy copy(kKeysBundle);
            Process app(copy.program(), {}, withEnv({"APPKIT_BACKEND=x11"}));
            XClient client;
            unsigned long xid = client.findWindow("keys");
            ASSERT_NE(xid, 0u) << c.name << ": " << app.errSoFar();
            ASSERT_TRUE(eventually([&] { return client.focusedWindow() == xid; })) << c.name;
            ASSERT_TRUE(typeKeyCase(client, c)) << c.name;
            if (c.outcome == KeyCase::Quits) {
                ProcessResult result = app.wait();
                EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
                return; // the next case
            }
            // The window closes, and the application, told not to quit then, goes on.
            ASSERT_TRUE(eventually([&] { return !client.isMapped(xid); })) << c.name;
            EXPECT_TRUE(client.exists(xid)) << c.name << ": the application ended";
            app.signal(SIGTERM);
            EXPECT_EQ(app.wait().exitCode, 0) << c.name;
        }();
    }
}

// A window with no OpenGL view presents its background: frames count and the snapshot shows it.
TEST(BundleAppProcess, ItsWindowPresentsAFrameThatTheSnapshotShows) {
    for (const char* backend : {"offscreen", "x11"}) {
        std::unique_ptr<Xvfb> server;
        if (std::string(backend) == "x11")
            server = std::make_unique<Xvfb>();
        std::string picture = fs::temp_directory_path() / ("bundle-app-" + std::to_string(getpid()) + ".png");
        ProcessResult result = run(kBundleApp, {},
                                   withEnv({std::string("APPKIT_BACKEND=") + backend,
                                            "APPKIT_EXIT_AFTER_FRAMES=1", "APPKIT_SNAPSHOT=" + picture}));
        EXPECT_EQ(result.exitCode, 0) << backend << ": " << result.err;
        Picture frame = readPng(picture);
        ASSERT_EQ(frame.width, 480) << backend;
        ASSERT_EQ(frame.height, 320) << backend;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                ASSERT_EQ(std::vector<int>(frame.at(x, y), frame.at(x, y) + 4),
                          std::vector<int>({236, 236, 236, 255}))
                    << backend << " at " << x << ", " << y;
        fs::remove(picture);
    }
}

} // namespace
