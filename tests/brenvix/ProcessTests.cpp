// brenvix as a real process under a bare Xvfb: Ctrl+Q and Ctrl+W, and the startup notification a
// launcher asked for; and what both windowed programs, brenvix and bundle-app, do as processes: keep their
// own name when started through a link, and end with a line when the X server dies; and that what a test
// starts ends with it, however the test fails.

#include "Eventually.h"
#include "LogLines.h"
#include "Process.h"
#include "Programs.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
// it the focus the launch asked for, and once shown it tells the launcher that it has started.
TEST(StartupNotification, TheWindowNamesTheLaunchersIdAndEndsItsStartupOnceShown) {
    Xvfb server;
    XClient client;
    client.listenForStartupInfo();
    const std::string id = "launcher-1234-brenvix_TIME5678 \"quoted\"";
    Process app(binDir() + "/brenvix", {}, withEnv({"APPKIT_BACKEND=x11", "DESKTOP_STARTUP_ID=" + id}));
    unsigned long xid = client.findWindow("bleh Brenvix");
    ASSERT_NE(xid, 0u) << app.errSoFar();
    PropertyValue named = client.property(xid, "_NET_STARTUP_ID");
    EXPECT_EQ(named.type, "UTF8_STRING");
    EXPECT_EQ(named.text(), id);
    ASSERT_TRUE(eventually([&] { return !client.startupInfo().empty(); })) << "no startup message";
    EXPECT_EQ(client.startupInfo(),
              std::vector<std::string>{"remove: ID=\"launcher-1234-brenvix_TIME5678 \\\"quoted\\\"\""});
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait().exitCode, 0);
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

struct WindowedProgram {
    const char* program;
    const char* windowTitle;
};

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
// program it tests (brenvix offscreen, which would run until killed) end with it. The test runs in a
// child process, which ends as failing tests do: by Xlib's default handler for an X error, which exits
// with no destructor run (a key test's look at a window that its failure destroyed); by CTest's
// timeout, which kills it; and by a crash.
TEST(Fixtures, WhatAFailingTestStartedEndsWithIt) {
    struct Case {
        const char* name;
        void (*fail)(XClient& client); // in the child; nullptr: it is killed
    };
    const Case cases[] = {
        {"an X error", [](XClient& client) { client.isMapped(0x7ffffff); }},
        {"killed", nullptr},
        {"a crash", [](XClient&) { std::abort(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int started[2];
        ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
        pid_t test = fork();
        ASSERT_GE(test, 0);
        if (test == 0) {
            close(started[0]);
            Xvfb server;
            Process app(binDir() + "/brenvix", {}, withEnv({"APPKIT_BACKEND=offscreen"}));
            XClient client;
            int pids[2] = {server.pid(), app.pid()};
            if (write(started[1], pids, sizeof pids) != sizeof pids)
                _exit(2);
            if (c.fail)
                c.fail(client);
            for (;;)
                pause(); // until killed
        }
        close(started[1]);
        int pids[2] = {-1, -1};
        ssize_t n = read(started[0], pids, sizeof pids);
        close(started[0]);
        if (!c.fail)
            kill(test, SIGKILL);
        int status = 0;
        waitpid(test, &status, 0);
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof pids)) << "the test's servers did not start";
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it did not fail";
        for (int pid : pids) {
            const bool gone = eventually([&] { return ended(pid); });
            EXPECT_TRUE(gone) << (pid == pids[0] ? "Xvfb" : "brenvix") << " outlived the test";
            if (!gone)
                kill(pid, SIGKILL);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, X11Connection,
                         ::testing::Values(WindowedProgram{"bundle-app", "bundle-app"},
                                           WindowedProgram{"brenvix", "bleh Brenvix"}),
                         [](const auto& test) {
                             return std::string(test.param.program) == "brenvix" ? "brenvix" : "bundle_app";
                         });

} // namespace
