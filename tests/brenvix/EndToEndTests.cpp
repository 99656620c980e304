// brenvix as a real process: under Xvfb as a user sees it, offscreen with its snapshot, with Mesa
// refusing its context, and with a backend it cannot have.

#include "Eventually.h"
#include "LogLines.h"
#include "Png.h"
#include "Process.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace testing_support;

const std::string kBrenvix = binDir() + "/brenvix";
const uint32_t kBackground = 0x1a1f2e; // (26, 31, 46)

std::vector<std::string> brenvixMessages(const std::string& err) {
    return logMessages(err, "brenvix");
}

void expectImplementationLines(const std::vector<std::string>& messages) {
    ASSERT_GE(messages.size(), 4u);
    const char* prefixes[] = {
        "OpenGL vendor:   ", "OpenGL renderer: ", "OpenGL version:  ", "GLSL version:    "};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].rfind(prefixes[i], 0), 0u) << messages[i];
        EXPECT_GT(messages[i].size(), std::strlen(prefixes[i])) << messages[i];
    }
}

std::string temporaryPicture(const std::string& name) {
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".png");
}

class BrenvixOnX11 : public ::testing::Test {
protected:
    Xvfb _server;
};

TEST_F(BrenvixOnX11, ShowsItsWindowDrawsTheCubeAndClosingItExitsZero) {
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=x11"}));
    {
        XClient client;
        unsigned long xid = client.findWindow("bleh Brenvix");
        ASSERT_NE(xid, 0u) << app.errSoFar();
        Geometry g = client.geometry(xid);
        EXPECT_EQ(g.width, 480);
        EXPECT_EQ(g.height, 480);
        EXPECT_EQ(g.x, 200);
        EXPECT_EQ(g.y, 1024 - 200 - 480);
        // The cube covers the centre once frames arrive; the corners show the background.
        ASSERT_TRUE(eventually([&] {
            uint32_t centre = client.screenPixel(g.x + 240, g.y + 240);
            return centre != kBackground && client.screenPixel(g.x + 2, g.y + 2) == kBackground;
        })) << "never drawn";
        EXPECT_EQ(client.screenPixel(g.x + 477, g.y + 477), kBackground);
        client.sendDeleteRequest(xid);
    }
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = brenvixMessages(result.err);
    expectImplementationLines(messages);
    EXPECT_EQ(messages.size(), 4u) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(BrenvixOnX11, WindowDestroyedByAnotherClientEndsItQuietlyWithStatusZero) {
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=x11"}));
    {
        XClient client;
        unsigned long xid = client.findWindow("bleh Brenvix");
        ASSERT_NE(xid, 0u) << app.errSoFar();
        ASSERT_TRUE(eventually([&] { return client.isMapped(xid); }));
        client.destroyWindow(xid);
    }
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(brenvixMessages(result.err).size(), 4u) << "no X errors after the window went: " << result.err;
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
    auto isBackground = [](const uint8_t* p) { return p[0] == 26 && p[1] == 31 && p[2] == 46; };
    EXPECT_TRUE(isBackground(picture.at(0, 0)));
    EXPECT_TRUE(isBackground(picture.at(479, 479)));
    EXPECT_FALSE(isBackground(picture.at(240, 240)));
    std::filesystem::remove(snapshot);
}

TEST_F(BrenvixOnX11, SigtermEndsItInOrderWithStatusZero) {
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=x11"}));
    {
        XClient client;
        unsigned long xid = client.findWindow("bleh Brenvix");
        ASSERT_NE(xid, 0u) << app.errSoFar();
        Geometry g = client.geometry(xid);
        // Frames are running once the cube is on screen.
        ASSERT_TRUE(eventually([&] { return client.screenPixel(g.x + 240, g.y + 240) != kBackground; }));
    }
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(brenvixMessages(result.err).size(), 4u) << "teardown reported something: " << result.err;
}

TEST_F(BrenvixOnX11, ContextRefusedByTheDriverShowsTheWindowAndKeepsRunning) {
    // Mesa offering only OpenGL 2.0 refuses the 2.1 context.
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=x11", "MESA_GL_VERSION_OVERRIDE=2.0"}));
    {
        XClient client;
        unsigned long xid = client.findWindow("bleh Brenvix");
        ASSERT_NE(xid, 0u) << app.errSoFar();
        ASSERT_TRUE(eventually([&] { return client.isMapped(xid); }));
    }
    app.signal(SIGINT);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = brenvixMessages(result.err);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Brenvix: failed to create NSOpenGLContext.");
    EXPECT_EQ(result.err.find("OpenGL vendor"), std::string::npos);
}

TEST(BrenvixOffscreen, RendersWithoutADisplayAndSaysSo) {
    std::string snapshot = temporaryPicture("brenvix");
    ProcessOptions options = withEnv({"APPKIT_EXIT_AFTER_FRAMES=30", "APPKIT_SNAPSHOT=" + snapshot});
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "APPKIT_BACKEND"};
    ProcessResult result = run(kBrenvix, {}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = brenvixMessages(result.err);
    ASSERT_EQ(messages.size(), 5u) << result.err;
    EXPECT_EQ(messages[0], "AppKit: no display is named (neither WAYLAND_DISPLAY nor DISPLAY is set); "
                           "windows are rendered offscreen");
    expectImplementationLines({messages.begin() + 1, messages.end()});
    EXPECT_EQ(readPng(snapshot).width, 480);
    std::filesystem::remove(snapshot);
}

TEST(BrenvixOffscreen, ASettingThatDoesNotFitIsLoggedAndIgnored) {
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=soon"}));
    ASSERT_TRUE(app.waitForErr("GLSL version:", kHangGuard)) << app.errSoFar();
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> messages = brenvixMessages(result.err);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0],
              "AppKit: APPKIT_EXIT_AFTER_FRAMES=\"soon\" is not a positive whole number; ignoring it");
}

// A backend that was asked for, or implied by DISPLAY, and cannot be had ends the program before any
// window with one line and status 1; nothing falls back to offscreen.
TEST(BackendChoice, ABackendThatCannotBeHadEndsTheProgramWithOneLine) {
    struct Case {
        const char* program;
        std::vector<std::string> env;
        std::vector<std::string> unset;
        std::string line;
    };
    const Case cases[] = {
        // The reason is the system's: no socket at all, or nobody listening on it.
        {"brenvix",
         {"DISPLAY=:9999"},
         {"APPKIT_BACKEND", "WAYLAND_DISPLAY"},
         "X11: cannot open the display \":9999\": "},
        {"bundle-app",
         {"DISPLAY=:9999"},
         {"APPKIT_BACKEND", "WAYLAND_DISPLAY"},
         "X11: cannot open the display \":9999\": "},
        {"brenvix", {"APPKIT_BACKEND=x11"}, {"DISPLAY"}, "X11: cannot open a display: DISPLAY is not set"},
        {"brenvix", {"APPKIT_BACKEND=x11", "DISPLAY=no-such-host:0"}, {}, "X11: cannot open the display"},
        {"brenvix",
         {"APPKIT_BACKEND=bogus"},
         {},
         "AppKit: APPKIT_BACKEND=\"bogus\" names no backend; the backends are wayland, x11 and offscreen"},
    };
    for (const Case& c : cases) {
        std::string snapshot = temporaryPicture("never-written");
        ProcessOptions options = withEnv(c.env);
        options.env.push_back("APPKIT_SNAPSHOT=" + snapshot);
        options.unsetEnv = c.unset;
        ProcessResult result = run(binDir() + "/" + c.program, {}, options);
        std::string label = std::string(c.program) + " " + c.line;
        EXPECT_EQ(result.exitCode, 1) << label << ": " << result.err;
        std::vector<std::string> messages = logMessages(result.err, c.program);
        ASSERT_EQ(messages.size(), 1u) << label << ": " << result.err;
        EXPECT_EQ(messages[0].rfind(c.line, 0), 0u) << messages[0];
        EXPECT_FALSE(std::filesystem::exists(snapshot)) << label;
    }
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
