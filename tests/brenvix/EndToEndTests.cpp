// brenvix as a real process: under Xvfb as a user sees it, offscreen with its snapshot, and with Mesa
// refusing its context.

#include "Process.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace testing_support;

const std::string kBrenvix = binDir() + "/brenvix";
const uint32_t kBackground = 0x1a1f2e; // (26, 31, 46)

// The messages of the NSLog entries in `err`, without their headers.
std::vector<std::string> logMessages(const std::string& err) {
    static const std::regex header(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} brenvix\[\d+:\d+\] )");
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        std::string line = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::smatch match;
        if (std::regex_search(line, match, header))
            messages.push_back(match.suffix());
        else if (!messages.empty())
            messages.back() += "\n" + line;
        else
            messages.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return messages;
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

// Width and height from a PNG file's header; 0 × 0 if it is not a PNG.
std::pair<int, int> pngSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[24] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!file || std::memcmp(header, signature, 8) != 0)
        return {0, 0};
    auto be32 = [&](int at) {
        return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3];
    };
    return {be32(16), be32(20)};
}

class BrenvixOnX11 : public ::testing::Test {
protected:
    Xvfb _server;
};

TEST_F(BrenvixOnX11, ShowsItsWindowDrawsTheCubeAndClosingItExitsZero) {
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=x11"}));
    {
        XClient client;
        unsigned long xid = client.findWindow("bleh Brenvix", 10000);
        ASSERT_NE(xid, 0u) << app.errSoFar();
        Geometry g = client.geometry(xid);
        EXPECT_EQ(g.width, 480);
        EXPECT_EQ(g.height, 480);
        EXPECT_EQ(g.x, 200);
        EXPECT_EQ(g.y, 1024 - 200 - 480);
        // The cube covers the centre; the corners show the background.
        uint32_t centre = 0;
        for (int attempt = 0; attempt < 100 && (centre == 0 || centre == kBackground); ++attempt) {
            usleep(20000);
            centre = client.screenPixel(g.x + 240, g.y + 240);
        }
        EXPECT_NE(centre, kBackground);
        EXPECT_NE(centre, 0u);
        EXPECT_EQ(client.screenPixel(g.x + 2, g.y + 2), kBackground);
        EXPECT_EQ(client.screenPixel(g.x + 477, g.y + 477), kBackground);
        client.sendDeleteRequest(xid);
    }
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = logMessages(result.err);
    expectImplementationLines(messages);
    EXPECT_EQ(messages.size(), 4u) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(BrenvixOnX11, WindowDestroyedByAnotherClientEndsItQuietlyWithStatusZero) {
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=x11"}));
    {
        XClient client;
        unsigned long xid = client.findWindow("bleh Brenvix", 10000);
        ASSERT_NE(xid, 0u) << app.errSoFar();
        usleep(200000);
        client.destroyWindow(xid);
    }
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(logMessages(result.err).size(), 4u) << "no X errors after the window went: " << result.err;
}

TEST_F(BrenvixOnX11, PresentsAboutSixtyFramesASecondAndWritesItsSnapshot) {
    std::string snapshot =
        std::filesystem::temp_directory_path() / ("brenvix-x11-" + std::to_string(getpid()) + ".png");
    // 180 presented frames: the first, an expose or two, and the timer's ticks, about three seconds.
    ProcessResult result =
        run(kBrenvix, {},
            withEnv({"APPKIT_BACKEND=x11", "APPKIT_EXIT_AFTER_FRAMES=180", "APPKIT_SNAPSHOT=" + snapshot}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_GT(result.seconds, 177.0 / 60.0) << "frames came faster than the 60 Hz timer";
    EXPECT_LT(result.seconds, 6.0);
    EXPECT_EQ(pngSize(snapshot), std::make_pair(480, 480));
    std::filesystem::remove(snapshot);
}

TEST_F(BrenvixOnX11, SigtermEndsItInOrderWithStatusZero) {
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=x11"}));
    ASSERT_TRUE(app.waitForErr("GLSL version:", std::chrono::milliseconds(10000))) << app.errSoFar();
    usleep(300000); // some frames
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(logMessages(result.err).size(), 4u) << "teardown reported something: " << result.err;
}

TEST_F(BrenvixOnX11, ContextRefusedByTheDriverShowsTheWindowAndKeepsRunning) {
    // Mesa offering only OpenGL 2.0 refuses the 2.1 context.
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=x11", "MESA_GL_VERSION_OVERRIDE=2.0"}));
    {
        XClient client;
        ASSERT_NE(client.findWindow("bleh Brenvix", 10000), 0u) << app.errSoFar();
    }
    usleep(300000);
    app.signal(SIGINT);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = logMessages(result.err);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Brenvix: failed to create NSOpenGLContext.");
    EXPECT_EQ(result.err.find("OpenGL vendor"), std::string::npos);
}

TEST(BrenvixOffscreen, RendersWithoutADisplayAndWritesTheSnapshot) {
    std::string snapshot =
        std::filesystem::temp_directory_path() / ("brenvix-" + std::to_string(getpid()) + ".png");
    ProcessOptions options = withEnv({"APPKIT_EXIT_AFTER_FRAMES=30", "APPKIT_SNAPSHOT=" + snapshot});
    options.unsetEnv = {"DISPLAY", "APPKIT_BACKEND"};
    ProcessResult result = run(kBrenvix, {}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = logMessages(result.err);
    ASSERT_EQ(messages.size(), 5u) << result.err;
    EXPECT_EQ(messages[0].rfind("AppKit: cannot open the X display", 0), 0u) << messages[0];
    expectImplementationLines({messages.begin() + 1, messages.end()});
    EXPECT_EQ(pngSize(snapshot), std::make_pair(480, 480));
    std::filesystem::remove(snapshot);
}

TEST(BrenvixOffscreen, BadSettingsAreLoggedAndIgnored) {
    Process app(kBrenvix, {},
                withEnv({"APPKIT_BACKEND=wayland", "APPKIT_EXIT_AFTER_FRAMES=soon", "DISPLAY=:9999"}));
    ASSERT_TRUE(app.waitForErr("GLSL version:", std::chrono::milliseconds(10000))) << app.errSoFar();
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("APPKIT_BACKEND=\"wayland\" is neither x11 nor offscreen"), std::string::npos);
    EXPECT_NE(result.err.find("APPKIT_EXIT_AFTER_FRAMES=\"soon\" is not a positive whole number"),
              std::string::npos);
}

} // namespace
