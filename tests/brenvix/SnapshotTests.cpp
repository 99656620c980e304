// APPKIT_SNAPSHOT with brenvix as a real process: the picture it writes is the frame it drew (checked
// against the scene worked out on the CPU), and a snapshot that cannot be written is a failure.

#include "Eventually.h"
#include "LogLines.h"
#include "Png.h"
#include "Process.h"
#include "SceneReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kBrenvix = binDir() + "/brenvix";

// A directory of its own for each test, removed afterwards.
class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        _directory =
            fs::temp_directory_path() / ("snapshot-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(_directory);
        fs::create_directories(_directory);
    }
    void TearDown() override { fs::remove_all(_directory); }

    std::vector<std::string> filesInDirectory() const {
        std::vector<std::string> names;
        if (fs::exists(_directory))
            for (const fs::directory_entry& entry : fs::directory_iterator(_directory))
                names.push_back(entry.path().filename());
        return names;
    }

    fs::path _directory;
};

TEST_F(Snapshot, ThePictureIsTheFrameAtItsClockTopRowFirstInRgbOrder) {
    // Offscreen, the first frame is drawn at clock 0, the window's first expose draws it again, and each
    // tick after that advances the clock: frame 62 is the 60th tick's.
    const int kFrames = 62;
    std::string path = _directory / "frame.png";
    ProcessResult result =
        run(kBrenvix, {},
            withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=" + std::to_string(kFrames),
                     "APPKIT_SNAPSHOT=" + path}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(filesInDirectory(), std::vector<std::string>{"frame.png"}) << "no temporary file is left";
    Picture picture = readPng(path);
    ASSERT_EQ(picture.width, 480);
    ASSERT_EQ(picture.height, 480);

    float clock = 0;
    for (int tick = 0; tick < kFrames - 2; ++tick)
        clock += 0.016666668f;
    SceneReference reference(clock, 480, 480);
    int compared = 0;
    int facesSeen[6] = {};
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 480; ++x) {
            if (reference.steep(x, y, 2.0))
                continue;
            ReferencePixel expected = reference.pixel(x, y);
            const uint8_t* actual = picture.at(x, y);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(actual[c], expected.rgb[c], 3.0)
                    << "channel " << c << " at (" << x << ", " << y << ") of face " << expected.face;
            ASSERT_EQ(actual[3], 255);
            if (expected.face >= 0)
                ++facesSeen[expected.face];
            ++compared;
        }
    }
    // At about one second the cube has turned enough to show more than one face.
    int faces = 0;
    for (int count : facesSeen)
        faces += count > 1000;
    EXPECT_GE(faces, 2);
    EXPECT_GT(compared, 480 * 480 / 2);
}

TEST_F(Snapshot, APathThatCannotBeWrittenEndsTheProgramAtStartUp) {
    std::string file = _directory / "a-file";
    { std::ofstream(file) << "not a directory"; }
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {_directory / "missing" / "frame.png", "No such file or directory"},
        {file + "/frame.png", "Not a directory"},
        {_directory.string(), "it is a directory"},
        {"/proc/frame.png", ""}, // a file system that takes no new files, even from root
    };
    for (const Case& c : cases) {
        ProcessResult result =
            run(kBrenvix, {}, withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_SNAPSHOT=" + c.path}));
        EXPECT_EQ(result.exitCode, 1) << c.path << ": " << result.err;
        std::vector<std::string> messages = logMessages(result.err, "brenvix");
        ASSERT_EQ(messages.size(), 1u) << "nothing ran before it: " << result.err;
        EXPECT_EQ(messages[0].rfind("AppKit: cannot write the snapshot " + c.path + ": " + c.reason, 0), 0u)
            << messages[0];
    }
}

TEST_F(Snapshot, AWriteThatFailsAtTheEndMakesTheStatusNonZeroAfterTeardown) {
    std::string path = _directory / "frame.png";
    Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_SNAPSHOT=" + path}));
    ASSERT_TRUE(app.waitForErr("GLSL version:", kHangGuard)) << app.errSoFar();
    fs::remove_all(_directory); // the directory goes while frames are drawn
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_EQ(messages.size(), 5u) << result.err;
    EXPECT_EQ(messages[4], "AppKit: cannot write the snapshot " + path + ": No such file or directory");
}

TEST_F(Snapshot, ARunThatPresentedNoFrameWritesNothingAndFails) {
    // Mesa offering only OpenGL 2.0 refuses brenvix's context: its view never presents.
    std::string path = _directory / "frame.png";
    Process app(
        kBrenvix, {},
        withEnv({"APPKIT_BACKEND=offscreen", "MESA_GL_VERSION_OVERRIDE=2.0", "APPKIT_SNAPSHOT=" + path}));
    ASSERT_TRUE(app.waitForErr("Brenvix: failed to create NSOpenGLContext.", kHangGuard)) << app.errSoFar();
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "AppKit: no frame was presented; no snapshot written to " + path);
    EXPECT_TRUE(filesInDirectory().empty());
}

} // namespace
