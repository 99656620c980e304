// brenvix as a real process under Xvfb, as a user sees it: its window, ended in each way; its server
// stopped, short of a screen, or refusing the connection; and the frames asked for, with its snapshot.
// Other X clients against it: HostilePeerTests; the same program offscreen: brenvix/EndToEndTests.

#include "Eventually.h"
#include "LogLines.h"
#include "Png.h"
#include "Process.h"
#include "Programs.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace testing_support;

const std::string kBrenvix = brenvixPath();
const uint32_t kBackground = kBrenvixClearColour;

std::vector<std::string> brenvixMessages(const std::string& err) {
    return logMessages(err, "brenvix");
}

class BrenvixOnX11 : public ::testing::Test {
protected:
    Xvfb _server;
};

// brenvix's window, where and as large as it asks, and the ways it ends once the window is up: each ends
// it in order with status 0, saying nothing but its own lines.
TEST_F(BrenvixOnX11, ShowsItsWindowAndEndsInOrderHoweverItIsEnded) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        bool draws; // the cube reaches the screen before the act
        void (*act)(Process& app, XClient& client, unsigned long window);
        const char* lastLine; // nullptr: the four lines that say what OpenGL it got, and nothing else
    };
    const Case cases[] = {
        {.name = "closed by the window's close request",
         .env = {},
         .draws = true,
         .act = [](Process&, XClient& client, unsigned long window) { client.sendDeleteRequest(window); },
         .lastLine = nullptr},
        {.name = "its window destroyed by another client",
         .env = {},
         .draws = false,
         .act = [](Process&, XClient& client, unsigned long window) { client.destroyWindow(window); },
         .lastLine = nullptr},
        {.name = "SIGTERM",
         .env = {},
         .draws = true,
         .act = [](Process& app, XClient&, unsigned long) { app.signal(SIGTERM); },
         .lastLine = nullptr},
        // Mesa offering only OpenGL 2.0 refuses the 2.1 context: the window shows, empty, until told to go.
        {.name = "context refused, then SIGINT",
         .env = {"MESA_GL_VERSION_OVERRIDE=2.0"},
         .draws = false,
         .act = [](Process& app, XClient&, unsigned long) { app.signal(SIGINT); },
         .lastLine = "Brenvix: failed to create NSOpenGLContext."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            ProcessOptions options = withEnv(c.env);
            options.env.push_back("APPKIT_BACKEND=x11");
            Process app(kBrenvix, {}, options);
            {
                XClient client;
                unsigned long xid = client.findWindow("bleh Brenvix");
                ASSERT_NE(xid, 0u) << c.name << ": " << app.errSoFar();
                ASSERT_TRUE(eventually([&] { return client.isMapped(xid); })) << c.name;
                Geometry g = client.geometry(xid);
                EXPECT_EQ(g.width, 480) << c.name;
                EXPECT_EQ(g.height, 480) << c.name;
                EXPECT_EQ(g.x, 200) << c.name;
                EXPECT_EQ(g.y, 1024 - 200 - 480)
                    << c.name << ": the origin is the bottom-left of the content";
                if (c.draws) {
                    // The cube covers the centre once frames arrive; the corners show the background.
                    ASSERT_TRUE(eventually([&] {
                        uint32_t centre = client.screenPixel(g.x + 240, g.y + 240);
                        return centre != kBackground && client.screenPixel(g.x + 2, g.y + 2) == kBackground;
                    })) << c.name
                        << ": never drawn";
                    EXPECT_EQ(client.screenPixel(g.x + 477, g.y + 477), kBackground) << c.name;
                }
                c.act(app, client, xid);
            }
            ProcessResult result = app.wait();
            EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
            EXPECT_EQ(result.out, "") << c.name;
            std::vector<std::string> messages = brenvixMessages(result.err);
            if (c.lastLine) {
                ASSERT_FALSE(messages.empty()) << c.name;
                EXPECT_EQ(messages.back(), c.lastLine) << c.name;
                EXPECT_EQ(result.err.find("OpenGL vendor"), std::string::npos) << c.name;
            } else {
                expectImplementationLines(messages);
                EXPECT_EQ(messages.size(), 4u) << c.name << ": " << result.err;
            }
        }();
    }
}

// With its X server stopped, brenvix's next frame waits inside the X library for an answer that never
// comes, and the run loop never gets the signal: SIGTERM and SIGINT end it anyway, with a line, and the
// status the signal gives, once the short limit it has to end the program in order is spent.
TEST_F(BrenvixOnX11, ASignalEndsItEvenWithItsServerStopped) {
    for (int signal : {SIGTERM, SIGINT}) {
        Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=x11", "APPKIT_SIGNAL_EXIT_TIMEOUT=0.5"}));
        ASSERT_TRUE(app.waitForErr("GLSL version:", kHangGuard)) << app.errSoFar();
        kill(_server.pid(), SIGSTOP);
        // Stuck: asleep with no deadline, waiting for the server (its timer would wake it otherwise).
        EXPECT_TRUE(eventually([&] { return sleepsWithoutDeadline(app.pid()); })) << "it never got stuck";
        app.signal(signal);
        ProcessResult result = app.wait();
        kill(_server.pid(), SIGCONT);
        EXPECT_FALSE(result.timedOut) << strsignal(signal) << " went unanswered";
        EXPECT_EQ(result.signal, signal);
        std::vector<std::string> messages = brenvixMessages(result.err);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), std::string("AppKit: ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                       " could not end the program in order within 0.5 s; ending it now");
    }
}

// A screen that the X server does not have: the line says so, rather than that no server answered.
TEST_F(BrenvixOnX11, AScreenTheServerDoesNotHaveIsNamedAsSuch) {
    ProcessOptions options = withEnv({"DISPLAY=" + _server.display() + ".5"});
    options.unsetEnv = {"APPKIT_BACKEND", "WAYLAND_DISPLAY"};
    ProcessResult result = run(kBrenvix, {}, options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(brenvixMessages(result.err),
              std::vector<std::string>{"X11: cannot open the display \"" + _server.display() +
                                       ".5\": the X server has no such screen (it has 1)"});
}

TEST_F(BrenvixOnX11, EndsAfterTheFramesAskedForAndWritesItsSnapshot) {
    std::string snapshot = temporaryPicture("brenvix-x11");
    ProcessResult result =
        run(kBrenvix, {},
            withEnv({"APPKIT_BACKEND=x11", "APPKIT_EXIT_AFTER_FRAMES=30", "APPKIT_SNAPSHOT=" + snapshot}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Picture picture = readPng(snapshot);
    ASSERT_EQ(picture.width, 480);
    ASSERT_EQ(picture.height, 480);
    EXPECT_TRUE(isBrenvixBackground(picture.at(0, 0)));
    EXPECT_TRUE(isBrenvixBackground(picture.at(479, 479)));
    EXPECT_FALSE(isBrenvixBackground(picture.at(240, 240)));
    std::filesystem::remove(snapshot);
}

TEST(BackendChoice, ADisplayThatRefusesTheConnectionEndsTheProgramWithTheServersReason) {
    // A server that admits only clients with a cookie from its authority file, and a client without one.
    std::string authority = temporaryPicture("xvfb-authority");
    {
        auto field = [](const std::string& bytes) {
            return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff)} +
                   bytes;
        };
        std::ofstream file(authority, std::ios::binary);
        file << std::string{1, 0} // FamilyLocal
             << field("localhost") << field("0") << field("MIT-MAGIC-COOKIE-1") << field("0123456789abcdef");
    }
    Xvfb server("640x480x24", {"-auth", authority});
    ProcessOptions options = withEnv({"XAUTHORITY=/nonexistent/authority"});
    options.unsetEnv = {"APPKIT_BACKEND", "WAYLAND_DISPLAY"};
    ProcessResult result = run(kBrenvix, {}, options);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(
        brenvixMessages(result.err),
        std::vector<std::string>{"X11: cannot open the display \"" + server.display() +
                                 "\": the server refused the connection: Authorization required, but no "
                                 "authorization protocol specified"});
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line, and nothing else: " << result.err;
    std::filesystem::remove(authority);
}

} // namespace
