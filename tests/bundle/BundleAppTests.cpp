// bundle-app as a real process: its window under Xvfb (size, title, position, style and the platform's
// keys), the frame it presents and its snapshot, the bundle it reads beside itself (missing, malformed,
// not a small regular file), its arguments and exit status, and a run with no thread for the signal
// watch. What it does on Wayland: WaylandTests; what it shares with brenvix as a process: ProcessTests.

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

TEST(BundleAppProcess, MissingOrMalformedBundleGivesALineAndNonZeroStatus) {
    struct Case {
        const char* name;
        std::string bundle;
        std::string expected;
    };
    // What each malformed bundle says is the parser's own test (BundleParserTests); here, that the
    // program finds the file beside itself and fails with the parser's line.
    const Case cases[] = {
        {.name = "missing", .bundle = "", .expected = "cannot open the application bundle"},
        {.name = "malformed",
         .bundle = "title = x\nwidth 10\n",
         .expected = "bundle.ini:2: expected \"key = value\""},
    };
    for (const Case& c : cases) {
        InstalledCopy copy(c.bundle);
        ProcessResult result = run(copy.program(), {}, withEnv({"APPKIT_BACKEND=offscreen"}));
        EXPECT_NE(result.exitCode, 0) << c.name;
        EXPECT_EQ(result.signal, 0) << c.name;
        EXPECT_NE(result.err.find("NSApplicationMain: "), std::string::npos) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find("bundle.ini"), std::string::npos) << c.name << ": names the file";
    }
}

// A bundle is a regular file of a sane size: what is not (a FIFO nobody writes to, a device that never
// ends, a huge file) gets its line at once, never a wait or a read without end.
TEST(BundleAppProcess, ABundleThatIsNotASmallRegularFileIsRefusedAtOnce) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        const char* why;
    };
    const Case cases[] = {
        {.name = "a FIFO",
         .make = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
         .why = "it is not a regular file"},
        {.name = "a link to /dev/zero",
         .make = [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
         .why = "it is not a regular file"},
        {.name = "2 MiB",
         .make =
             [](const std::string& path) {
                 std::ofstream(path) << "title = big\nwidth = 10\nheight = 10\n" << std::string(2 << 20, '#');
             },
         .why = "it is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        InstalledCopy copy("title = replaced\nwidth = 10\nheight = 10\n");
        fs::remove(copy.bundle());
        c.make(copy.bundle());
        ProcessResult result = run(copy.program(), {}, withEnv({"APPKIT_BACKEND=offscreen"}));
        EXPECT_FALSE(result.timedOut) << c.name;
        EXPECT_EQ(result.exitCode, 1) << c.name << ": " << result.err;
        EXPECT_EQ(logMessages(result.err, "bundle-app"),
                  std::vector<std::string>{"NSApplicationMain: cannot read the application bundle " +
                                           copy.bundle() + ": " + c.why})
            << c.name;
    }
}

// No thread can be made for the process (an ordinary user at `ulimit -u`, here with none allowed): the
// thread that ends the program when a signal cannot end it in order is not there, the program says so in
// one line and runs on.
TEST(BundleAppProcess, WithNoThreadForTheSignalWatchItSaysSoAndRunsOn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "running as another user with a limit of its own needs root";
    // A copy in the temporary directory, which that user can reach wherever the build tree is (a package
    // build's is private to its builder).
    InstalledCopy copy("title = bundle-app\nwidth = 200\nheight = 100\n");
    ProcessResult result = run(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", "prlimit", "--nproc=0", copy.program()},
        // The leak check at exit needs a thread of its own too.
        withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=1", "ASAN_OPTIONS=detect_leaks=0"}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "bundle-app");
    ASSERT_FALSE(messages.empty()) << result.err;
    EXPECT_EQ(
        messages[0].rfind("AppKit: cannot start the thread that ends the program when a signal cannot end it "
                          "in order (",
                          0),
        0u)
        << messages[0];
}

TEST(BundleAppProcess, ArgumentsReachApplicationMainUntouchedAndItsStatusIsTheExitStatus) {
    const std::string standIn = binDir() + "/../tests/bundle_app_with_stand_in";
    for (int status : {0, 3, 42}) {
        ProcessResult result = run(standIn, {"first", "", "with space", "--flag=é"},
                                   withEnv({"STAND_IN_STATUS=" + std::to_string(status)}));
        EXPECT_EQ(result.exitCode, status);
        EXPECT_EQ(result.out, "argc=5\n[" + standIn + "]\n[first]\n[]\n[with space]\n[--flag=é]\n");
    }
}

} // namespace
