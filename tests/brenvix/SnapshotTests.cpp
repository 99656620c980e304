// APPKIT_SNAPSHOT with brenvix as a real process: the picture it writes is the frame it drew (checked
// against the scene worked out on the CPU), and a snapshot that cannot be written is a failure.

#include "Eventually.h"
#include "LogLines.h"
#include "Png.h"
#include "Process.h"
#include "Programs.h"
#include "SceneReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kBrenvix = brenvixPath();

// A directory of its own for each test, removed afterwards.
class BrenvixSnapshot : public ::testing::Test {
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

TEST_F(BrenvixSnapshot, ThePictureIsTheFrameAtItsClockTopRowFirstInRgbOrder) {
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

// Three frames offscreen, the picture written to `path`.
ProcessResult threeFramesTo(const std::string& path) {
    return run(
        kBrenvix, {},
        withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=3", "APPKIT_SNAPSHOT=" + path}));
}

bool isBrenvixPicture(const Picture& picture) {
    return picture.width == 480 && picture.height == 480;
}

// A link is followed: the file it points to gets the picture, a dangling one's target is created (as cp
// does), and the link stays a link.
TEST_F(BrenvixSnapshot, APictureGoesToTheFileALinkPointsTo) {
    fs::create_directories(_directory / "pictures");
    struct Case {
        const char* name;
        fs::path link;
        std::string pointsTo; // as the link holds it
        fs::path target;
        bool targetExists;
    };
    const Case cases[] = {
        {.name = "to a file",
         .link = _directory / "to-a-file.png",
         .pointsTo = "pictures/existing.png",
         .target = _directory / "pictures/existing.png",
         .targetExists = true},
        {.name = "dangling",
         .link = _directory / "dangling.png",
         .pointsTo = "pictures/new.png",
         .target = _directory / "pictures/new.png",
         .targetExists = false},
        {.name = "absolute, through another link",
         .link = _directory / "chain.png",
         .pointsTo = (_directory / "to-a-file.png").string(),
         .target = _directory / "pictures/existing.png",
         .targetExists = true},
    };
    for (const Case& c : cases) {
        if (c.targetExists && !fs::exists(c.target))
            std::ofstream(c.target) << "an old picture";
        fs::create_symlink(c.pointsTo, c.link);
        ProcessResult result = threeFramesTo(c.link);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.name;
        EXPECT_TRUE(isBrenvixPicture(readPng(c.target))) << c.name;
    }
    EXPECT_EQ(filesInDirectory().size(), 4u) << "no temporary file is left beside the links";
    std::vector<std::string> pictures;
    for (const fs::directory_entry& entry : fs::directory_iterator(_directory / "pictures"))
        pictures.push_back(entry.path().filename());
    std::sort(pictures.begin(), pictures.end());
    EXPECT_EQ(pictures, (std::vector<std::string>{"existing.png", "new.png"}));
}

// A path that is no regular file (a pipe, a FIFO, a device) is written straight through, and nothing is
// made beside it.
TEST_F(BrenvixSnapshot, APipeOrAFifoGetsThePictureStraightThrough) {
    // Standard output, a pipe to the test: `APPKIT_SNAPSHOT=/dev/stdout brenvix | display` works.
    ProcessResult piped = threeFramesTo("/dev/stdout");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    std::string fromPipe = _directory / "from-pipe.png";
    std::ofstream(fromPipe, std::ios::binary) << piped.out;
    EXPECT_TRUE(isBrenvixPicture(readPng(fromPipe)));
    fs::remove(fromPipe);

    // A FIFO that a reader has open.
    std::string fifo = _directory / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY); // waits for the program to open it
        char buffer[65536];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(n));
        if (fd >= 0)
            ::close(fd);
    });
    ProcessResult toFifo = threeFramesTo(fifo);
    reader.join();
    EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err;
    std::string fromFifo = _directory / "from-fifo.png";
    std::ofstream(fromFifo, std::ios::binary) << received;
    EXPECT_TRUE(isBrenvixPicture(readPng(fromFifo)));
    fs::remove(fromFifo);
    EXPECT_EQ(filesInDirectory(), std::vector<std::string>{"fifo"}) << "nothing is made beside a FIFO";

    // A FIFO that nobody reads: the program does not wait for a reader for ever.
    ProcessResult unread = threeFramesTo(fifo);
    EXPECT_EQ(unread.exitCode, 1) << unread.err;
    std::vector<std::string> messages = logMessages(unread.err, "brenvix");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "AppKit: cannot write the snapshot " + fifo + ": nobody is reading it");
}

// Standard output a file with no name of its own (deleted, or a memfd), reached through a link to
// /proc/self/fd/1 as /dev/stdout is: the picture goes straight through to the file, where its descriptor
// stands, after what was written to it before, and the link stays: nothing is renamed over the link.
TEST_F(BrenvixSnapshot, AFileWithNoNameOfItsOwnGetsThePictureStraightThrough) {
    const fs::path link = _directory / "stdout";
    fs::create_symlink("/proc/self/fd/1", link);
    struct Case {
        const char* name;
        int (*make)(const fs::path& directory);
    };
    const Case cases[] = {
        {.name = "a deleted file",
         .make =
             [](const fs::path& directory) {
                 std::string path = directory / "deleted.png";
                 int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
                 ::unlink(path.c_str());
                 return fd;
             }},
        {.name = "a memfd", .make = [](const fs::path&) { return memfd_create("picture", MFD_CLOEXEC); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            int fd = c.make(_directory);
            ASSERT_GE(fd, 0) << c.name;
            ASSERT_EQ(::write(fd, "an old picture, longer than nothing", 35), 35);
            ProcessOptions options = withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=3",
                                              "APPKIT_SNAPSHOT=" + link.string()});
            options.standardOutput = fd;
            ProcessResult result = run(kBrenvix, {}, options);
            EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
            EXPECT_TRUE(fs::is_symlink(link)) << c.name << ": the link was replaced";
            std::string written;
            char buffer[65536];
            ssize_t n;
            for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
                written.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
            EXPECT_EQ(written.substr(0, 35), "an old picture, longer than nothing") << c.name;
            std::string copy = _directory / "copy.png";
            std::ofstream(copy, std::ios::binary)
                << written.substr(std::min<std::size_t>(35, written.size()));
            EXPECT_TRUE(isBrenvixPicture(readPng(copy))) << c.name << ": " << written.size() << " bytes";
            fs::remove(copy);
        }();
    }
}

// Standard output a regular file that the program shares with others, as a shell's redirection makes it
// (brenvix >> log.txt, or a group of commands into one file): the picture goes in where the descriptor
// stands, after the lines before it, and what follows it goes after it; nothing of the file is replaced.
TEST_F(BrenvixSnapshot, AStandardOutputFileSharedWithOthersGetsThePictureWhereItStands) {
    const std::string log = _directory / "log.txt";
    std::ofstream(log) << "HEADER\n";
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const char* path : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        ProcessOptions options = withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=3",
                                          std::string("APPKIT_SNAPSHOT=") + path});
        options.standardOutput = fd;
        ProcessResult result = run(kBrenvix, {}, options);
        EXPECT_EQ(result.exitCode, 0) << path << ": " << result.err;
        ASSERT_EQ(::write(fd, "TRAILER\n", 8), 8);
    }
    ::close(fd);
    std::ifstream in(log, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(written.rfind("HEADER\n", 0), 0u) << "the lines before the picture are gone";
    // Three pictures, each followed by the trailer written after it.
    std::size_t at = 7;
    for (int picture = 0; picture < 3; ++picture) {
        std::size_t trailer = written.find("TRAILER\n", at);
        ASSERT_NE(trailer, std::string::npos) << "picture " << picture;
        std::string copy = _directory / "copy.png";
        std::ofstream(copy, std::ios::binary) << written.substr(at, trailer - at);
        EXPECT_TRUE(isBrenvixPicture(readPng(copy))) << "picture " << picture;
        fs::remove(copy);
        at = trailer + 8;
    }
    EXPECT_EQ(at, written.size());
    EXPECT_EQ(filesInDirectory(), std::vector<std::string>{"log.txt"}) << "nothing is left beside it";
}

// As an ordinary user ("nobody"), a picture file that is there and that the user may not replace is
// refused before anything is drawn, with a line and status 1, and left as it was, as cp and the shell's >
// leave it: one the user may not write (mode 0444, in the user's own directory), and one of another user
// in a sticky directory such as /tmp, which only its owner may replace.
TEST_F(BrenvixSnapshot, AFileItsUserMayNotReplaceIsRefusedBeforeTheFirstFrame) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making files of other users and running as another user needs root";
    struct Case {
        const char* name;
        uid_t directoryOwner;
        mode_t directoryMode;
        uid_t fileOwner;
        mode_t fileMode;
        const char* reason;
    };
    const Case cases[] = {
        {.name = "read-only, in the user's own directory",
         .directoryOwner = kNobody,
         .directoryMode = 0755,
         .fileOwner = kNobody,
         .fileMode = 0444,
         .reason = "Permission denied"},
        {.name = "another user's, in a sticky directory",
         .directoryOwner = 0,
         .directoryMode = 01777,
         .fileOwner = 0,
         .fileMode = 0666,
         .reason = "it is another user's, in a directory where only its owner may replace it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            char pattern[] = "/tmp/appkit-keep-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            const std::string directory = pattern;
            const std::string keep = directory + "/keep.png";
            std::ofstream(keep) << "kept";
            ASSERT_EQ(chown(keep.c_str(), c.fileOwner, c.fileOwner), 0);
            ASSERT_EQ(chmod(keep.c_str(), c.fileMode), 0);
            ASSERT_EQ(chown(directory.c_str(), c.directoryOwner, c.directoryOwner), 0);
            ASSERT_EQ(chmod(directory.c_str(), c.directoryMode), 0);
            Command asNobody = asUser(kNobody, {kBrenvix});
            ProcessResult result = run(asNobody.path, asNobody.args,
                                       withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=3",
                                                "APPKIT_SNAPSHOT=" + keep}));
            EXPECT_EQ(result.exitCode, 1) << c.name << ": " << result.err;
            EXPECT_EQ(logMessages(result.err, "brenvix"),
                      std::vector<std::string>{"AppKit: cannot write the snapshot " + keep + ": " + c.reason})
                << c.name;
            std::ifstream in(keep);
            std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(kept, "kept") << c.name;
            fs::remove_all(directory);
        }();
    }
}

// Standard output a terminal that the program cannot open, since it has no controlling terminal: the
// line says so, and not that nobody is reading it, as of a FIFO.
TEST_F(BrenvixSnapshot, NoControllingTerminalIsNamedAsSuch) {
    ProcessResult result =
        run("/usr/bin/setsid", {"--wait", kBrenvix},
            withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=3", "APPKIT_SNAPSHOT=/dev/tty"}));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(),
              "AppKit: cannot write the snapshot /dev/tty: the program has no controlling terminal");
}

// Started with standard output closed, a snapshot asked of it fails at start-up and says why; the
// descriptor, guarded, is taken by nothing else the program opens. /dev/null itself is written to.
TEST_F(BrenvixSnapshot, AClosedStandardOutputIsNamedAsSuch) {
    struct Case {
        std::string path;
        int status;
    };
    const Case cases[] = {
        {.path = "/dev/stdout", .status = 1},     {.path = "/dev/fd/1", .status = 1},
        {.path = "/proc/self/fd/1", .status = 1}, {.path = (_directory / "out").string(), .status = 1},
        {.path = "/dev/null", .status = 0},
    };
    fs::create_symlink("/dev/stdout", _directory / "out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        [&] { // a failed assertion ends this case alone
            ProcessOptions options = withEnv(
                {"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=3", "APPKIT_SNAPSHOT=" + c.path});
            options.standardOutput = ProcessOptions::kClosed;
            ProcessResult result = run(kBrenvix, {}, options);
            EXPECT_EQ(result.exitCode, c.status) << c.path << ": " << result.err;
            std::vector<std::string> messages = logMessages(result.err, "brenvix");
            if (c.status == 0)
                return; // the next case
            ASSERT_EQ(messages.size(), 1u) << c.path << ": " << result.err;
            EXPECT_EQ(messages[0],
                      "AppKit: cannot write the snapshot " + c.path + ": standard output is closed");
        }();
    }
}

// A replaced file keeps its mode, and a name as long as the file system takes is taken.
TEST_F(BrenvixSnapshot, AReplacedFileKeepsItsModeAndAnyNameIsTaken) {
    const fs::path kept = _directory / "kept.png";
    std::ofstream(kept) << "an old picture";
    ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
    ProcessResult result = threeFramesTo(kept);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    struct stat status;
    ASSERT_EQ(stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(isBrenvixPicture(readPng(kept)));

    const fs::path longest = _directory / (std::string(251, 'n') + ".png"); // 255 bytes, NAME_MAX
    result = threeFramesTo(longest);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(isBrenvixPicture(readPng(longest)));
    EXPECT_EQ(filesInDirectory().size(), 2u) << "no temporary file is left";
}

TEST_F(BrenvixSnapshot, APathThatCannotBeWrittenEndsTheProgramAtStartUp) {
    std::string file = _directory / "a-file";
    std::ofstream(file) << "not a directory"; // closed at the end of the statement
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {.path = _directory / "missing" / "frame.png", .reason = "No such file or directory"},
        {.path = file + "/frame.png", .reason = "Not a directory"},
        {.path = _directory.string(), .reason = "it is a directory"},
        {.path = "/proc/frame.png", .reason = ""}, // a file system that takes no new files, even from root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        [&] { // a failed assertion ends this case alone
            ProcessResult result =
                run(kBrenvix, {}, withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_SNAPSHOT=" + c.path}));
            EXPECT_EQ(result.exitCode, 1) << c.path << ": " << result.err;
            std::vector<std::string> messages = logMessages(result.err, "brenvix");
            ASSERT_EQ(messages.size(), 1u) << "nothing ran before it: " << result.err;
            EXPECT_EQ(messages[0].rfind("AppKit: cannot write the snapshot " + c.path + ": " + c.reason, 0),
                      0u)
                << messages[0];
        }();
    }
}

TEST_F(BrenvixSnapshot, AWriteThatFailsAtTheEndMakesTheStatusNonZeroAfterTeardown) {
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

// A device with no room: one line says so, and libpng adds none of its own.
TEST_F(BrenvixSnapshot, AFullDeviceGetsOneLineAndFailsTheRun) {
    ProcessResult result = threeFramesTo("/dev/full");
    EXPECT_EQ(result.exitCode, 1) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "AppKit: writing the snapshot /dev/full failed: No space left on device");
    EXPECT_EQ(static_cast<std::size_t>(std::count(result.err.begin(), result.err.end(), '\n')),
              messages.size())
        << "a line not of the log's format: " << result.err;
}

TEST_F(BrenvixSnapshot, ARunWhoseViewCanNeverPresentEndsByItselfWritesNothingAndFails) {
    // Mesa offering only OpenGL 2.0 refuses brenvix's context: its window shows, and its view never
    // presents. Waiting for a frame would be waiting for ever.
    std::string path = _directory / "frame.png";
    ProcessResult result =
        run(kBrenvix, {},
            withEnv({"APPKIT_BACKEND=offscreen", "MESA_GL_VERSION_OVERRIDE=2.0", "APPKIT_SNAPSHOT=" + path}));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_GE(messages.size(), 2u) << result.err;
    EXPECT_EQ(messages.end()[-2], "Brenvix: failed to create NSOpenGLContext.");
    EXPECT_EQ(messages.back(), "AppKit: no window can present a frame; APPKIT_EXIT_AFTER_FRAMES or "
                               "APPKIT_SNAPSHOT cannot be met, the run fails");
    EXPECT_TRUE(filesInDirectory().empty());
}

} // namespace
