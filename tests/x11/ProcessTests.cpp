// brenvix as a real process under a bare Xvfb: Ctrl+Q and Ctrl+W, and the startup notification a
// launcher asked for; and what both windowed programs, brenvix and bundle-app, do as processes: keep their
// own name when started through a link or named in bytes that are not UTF-8, and end with a line (and the
// snapshot asked for) when the X server dies; and that what a test starts ends with it, however the test
// fails.

#include "Eventually.h"
#include "LogLines.h"
#include "Png.h"
#include "Process.h"
#include "Programs.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

TEST(BrenvixKeys, CtrlQAndCtrlWEndItInOrderWithStatusZero) {
    for (const char* keys : {"ctrl+q", "ctrl+w"}) {
        Xvfb server;
        Process app(binDir() + "/brenvix", {}, withEnv({"APPKIT_BACKEND=x11"}));
        XClient client;
        unsigned long xid = client.findWindow("bleh Brenvix");
        ASSERT_NE(xid, 0u) << app.errSoFar();
        ASSERT_TRUE(eventually([&] { return client.focusedWindow() == xid; }));
        ASSERT_EQ(run("/usr/bin/xdotool", {"key", keys}).exitCode, 0);
        ProcessResult result = app.wait();
        EXPECT_EQ(result.exitCode, 0) << keys << ": " << result.err;
        EXPECT_EQ(logMessages(result.err, "brenvix").size(), 4u) << keys << ": " << result.err;
    }
}

// Started by a launcher with a startup id, brenvix's window names it, so that a window manager may give
// it the focus the launch asked for, and once shown it tells the launcher that it has started. Both are
// UTF-8 (a UTF8_STRING, and a startup-notification message): an id's bytes that are not go escaped.
TEST(StartupNotification, TheWindowNamesTheLaunchersIdAndEndsItsStartupOnceShown) {
    struct Case {
        std::string id;
        std::string named;   // the window's _NET_STARTUP_ID
        std::string removal; // the message that ends the startup
    };
    const Case cases[] = {
        {.id = "launcher-1234-brenvix_TIME5678 \"quoted\"",
         .named = "launcher-1234-brenvix_TIME5678 \"quoted\"",
         .removal = "remove: ID=\"launcher-1234-brenvix_TIME5678 \\\"quoted\\\"\""},
        {.id = "launcher-\xff-caf\xe9_TIME1",
         .named = "launcher-\\xff-caf\\xe9_TIME1",
         .removal = "remove: ID=\"launcher-\\\\xff-caf\\\\xe9_TIME1\""},
    };
    for (const Case& c : cases) {
        [&] { // a failed assertion ends this case alone
            Xvfb server;
            XClient client;
            client.listenForStartupInfo();
            Process app(binDir() + "/brenvix", {},
                        withEnv({"APPKIT_BACKEND=x11", "DESKTOP_STARTUP_ID=" + c.id}));
            unsigned long xid = client.findWindow("bleh Brenvix");
            ASSERT_NE(xid, 0u) << app.errSoFar();
            PropertyValue named = client.property(xid, "_NET_STARTUP_ID");
            EXPECT_EQ(named.type, "UTF8_STRING");
            EXPECT_EQ(named.text(), c.named);
            ASSERT_TRUE(eventually([&] { return !client.startupInfo().empty(); })) << "no startup message";
            EXPECT_EQ(client.startupInfo(), std::vector<std::string>{c.removal});
            app.signal(SIGTERM);
            EXPECT_EQ(app.wait().exitCode, 0);
        }();
    }
}

// Started through a link of another name, a program keeps its own: in its log lines, in its window's
// class, and in where it finds its resources (brenvix its icon, bundle-app its bundle).
TEST(WindowedPrograms, AProgramStartedThroughALinkKeepsItsOwnName) {
    Xvfb server;
    fs::path cube = fs::temp_directory_path() / ("cube-" + std::to_string(getpid()));
    fs::path sample = fs::temp_directory_path() / ("sample-" + std::to_string(getpid()));
    fs::create_symlink(binDir() + "/brenvix", cube);
    fs::create_symlink(bundleAppPath(), sample);
    Process app(cube, {}, withEnv({"APPKIT_BACKEND=x11"}));
    XClient client;
    unsigned long xid = client.findWindow("bleh Brenvix");
    ASSERT_NE(xid, 0u) << app.errSoFar();
    EXPECT_EQ(client.property(xid, "WM_CLASS").text(), std::string("brenvix\0brenvix\0", 16));
    EXPECT_EQ(client.property(xid, "_NET_WM_ICON").items.size(), 2u + 48 * 48);
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(logMessages(result.err, "brenvix").size(), 4u) << result.err;
    ProcessResult bundled =
        run(sample, {}, withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=1"}));
    EXPECT_EQ(bundled.exitCode, 0) << "its bundle was not found: " << bundled.err;
    fs::remove(cube);
    fs::remove(sample);
}

// Whether `text` has a byte beyond ASCII.
bool hasByteBeyondAscii(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A program whose name is not UTF-8 has a name in UTF-8 wherever it shows it: its bytes that are not are
// escaped as "\xNN" in its window's class (which window managers match as UTF-8, and sway passes on) and
// in its log lines, as are those of a path that it logs.
TEST(WindowedPrograms, AProgramNamedInBytesThatAreNotUtf8ShowsItsNameInUtf8) {
    CopyNamedInOtherBytes copy;
    const std::string escaped = "bren\\xffvix";
    const std::string headerName = "bren\\\\xffvix"; // as logMessages' pattern has it: the backslash itself
    {
        Xvfb server;
        Process app(copy.program(), {}, withEnv({"APPKIT_BACKEND=x11"}));
        XClient client;
        unsigned long xid = client.findWindow("bleh Brenvix");
        ASSERT_NE(xid, 0u) << app.errSoFar();
        PropertyValue named = client.property(xid, "WM_CLASS");
        EXPECT_EQ(named.text(), escaped + '\0' + escaped + '\0');
        app.signal(SIGTERM);
        ProcessResult result = app.wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(logMessages(result.err, headerName).size(), 4u) << result.err;
        EXPECT_FALSE(hasByteBeyondAscii(result.err)) << result.err;
    }
    // A path in a directory named in other bytes, logged.
    const std::string snapshot = (copy.directory() / "missing" / "cube.png").string();
    ProcessResult refused =
        run(copy.program(), {}, withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_SNAPSHOT=" + snapshot}));
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    std::vector<std::string> messages = logMessages(refused.err, headerName);
    ASSERT_EQ(messages.size(), 1u) << refused.err;
    EXPECT_NE(messages[0].find("/caf\\xe9-" + std::to_string(getpid()) + "/missing/cube.png"),
              std::string::npos)
        << messages[0];
    EXPECT_FALSE(hasByteBeyondAscii(refused.err)) << refused.err;
}

struct WindowedProgram {
    const char* program;
    const char* windowTitle;
    uint32_t background; // what its frames show at their corners
    int width;           // its window's content
    int height;
};

// A case is named by its program (and its padding bytes are never read).
void PrintTo(const WindowedProgram& windowed, std::ostream* out) {
    *out << windowed.program;
}

class X11Connection : public ::testing::TestWithParam<WindowedProgram> {};

TEST_P(X11Connection, KillingTheServerEndsTheProgramWithALineAndNonZeroStatus) {
    Xvfb server;
    Process app(binDir() + "/" + GetParam().program, {}, withEnv({"APPKIT_BACKEND=x11"}));
    {
        XClient client; // gone before the server, so that only the program sees the connection break
        unsigned long xid = client.findWindow(GetParam().windowTitle);
        ASSERT_NE(xid, 0u) << app.errSoFar();
        ASSERT_TRUE(eventually([&] { return client.isMapped(xid); })); // mid-run
    }
    server.kill();
    ProcessResult result = app.wait();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.signal, 0) << "a crash, not an exit";
    EXPECT_NE(result.err.find("X11: the connection to the X server was lost"), std::string::npos)
        << result.err;
}

// The server killed after frames went out, a run that asked for a snapshot still gets the last frame that
// was presented, with a line saying so, and fails with status 1 all the same.
TEST_P(X11Connection, KillingTheServerMidRunStillWritesTheLastFramePresented) {
    const WindowedProgram& program = GetParam();
    const std::string picture = temporaryPicture(std::string("lost-server-") + program.program);
    Xvfb server;
    Process app(binDir() + "/" + program.program, {},
                withEnv({"APPKIT_BACKEND=x11", "APPKIT_SNAPSHOT=" + picture}));
    {
        XClient client;
        unsigned long xid = client.findWindow(program.windowTitle);
        ASSERT_NE(xid, 0u) << app.errSoFar();
        // Frames went out: the screen shows the window's.
        ASSERT_TRUE(eventually([&] {
            return client.isMapped(xid) &&
                   client.colourSpan(program.background, client.geometry(xid)).width > 0;
        })) << app.errSoFar();
    }
    server.kill();
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.signal, 0) << "a crash, not an exit";
    std::vector<std::string> messages = logMessages(result.err, program.program);
    ASSERT_GE(messages.size(), 2u) << result.err;
    EXPECT_EQ(messages[messages.size() - 2], "X11: the connection to the X server was lost; exiting");
    EXPECT_EQ(messages.back(), "AppKit: the X server was lost; the last frame presented (" +
                                   std::to_string(program.width) + " x " + std::to_string(program.height) +
                                   ") was written to " + picture);
    Picture written = readPng(picture);
    ASSERT_EQ(written.width, program.width) << "no snapshot";
    ASSERT_EQ(written.height, program.height);
    const uint8_t* corner = written.at(2, 2);
    EXPECT_EQ(uint32_t{corner[0]} << 16 | uint32_t{corner[1]} << 8 | corner[2], program.background)
        << "the frame is the window's";
    std::filesystem::remove(picture);
}

// Whether the process `pid` has ended (a zombie that its new parent has not reaped yet counts).
bool ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    std::size_t nameEnd = line.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= line.size() || line[nameEnd + 2] == 'Z' ||
           line[nameEnd + 2] == 'X';
}

// A test that fails leaves nothing it started running, however it fails: its server (Xvfb here) and the
// program it tests (brenvix offscreen, which would run until killed) end with it, and so does a program
// it started as another user (as root), whose new user would have cleared the signal that ends it. The test
// runs in a child process, which ends as failing tests do: by Xlib's default handler for an X error, which
// exits with no destructor run (a key test's look at a window that its failure destroyed); by CTest's
// timeout, which kills it; and by a crash.
TEST(Fixtures, WhatAFailingTestStartedEndsWithIt) {
    struct Case {
        const char* name;
        void (*fail)(XClient& client); // in the child; nullptr: it is killed
    };
    const Case cases[] = {
        {.name = "an X error", .fail = [](XClient& client) { client.isMapped(0x7ffffff); }},
        {.name = "killed", .fail = nullptr},
        {.name = "a crash", .fail = [](XClient&) { std::abort(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            int started[2];
            ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
            pid_t test = fork();
            ASSERT_GE(test, 0);
            if (test == 0) {
                close(started[0]);
                Xvfb server;
                Process app(binDir() + "/brenvix", {}, withEnv({"APPKIT_BACKEND=offscreen"}));
                std::unique_ptr<Process> asNobody;
                if (geteuid() == 0) {
                    Command command = asUser(kNobody, {binDir() + "/brenvix"});
                    asNobody = std::make_unique<Process>(command.path, command.args,
                                                         withEnv({"APPKIT_BACKEND=offscreen"}));
                }
                XClient client;
                int pids[3] = {server.pid(), app.pid(), asNobody ? asNobody->pid() : -1};
                if (write(started[1], pids, sizeof pids) != sizeof pids)
                    _exit(2);
                if (c.fail)
                    c.fail(client);
                for (;;)
                    pause(); // until killed
            }
            close(started[1]);
            int pids[3] = {-1, -1, -1};
            ssize_t n = read(started[0], pids, sizeof pids);
            close(started[0]);
            if (!c.fail)
                kill(test, SIGKILL);
            int status = 0;
            waitpid(test, &status, 0);
            ASSERT_EQ(n, static_cast<ssize_t>(sizeof pids)) << "the test's servers did not start";
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it did not fail";
            const char* names[] = {"Xvfb", "brenvix", "brenvix as another user"};
            for (int i = 0; i < 3; ++i) {
                if (pids[i] < 0)
                    continue; // not root: nothing was started as another user
                const bool gone = eventually([&] { return ended(pids[i]); });
                EXPECT_TRUE(gone) << names[i] << " outlived the test";
                if (!gone)
                    kill(pids[i], SIGKILL);
            }
        }();
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, X11Connection,
                         ::testing::Values(WindowedProgram{.program = "bundle-app",
                                                           .windowTitle = "bundle-app",
                                                           .background = kWindowBackground,
                                                           .width = 480,
                                                           .height = 320},
                                           WindowedProgram{.program = "brenvix",
                                                           .windowTitle = "bleh Brenvix",
                                                           .background = kBrenvixClearColour,
                                                           .width = 480,
                                                           .height = 480}),
                         [](const auto& test) {
                             return std::string(test.param.program) == "brenvix" ? "brenvix" : "bundle_app";
                         });

} // namespace
