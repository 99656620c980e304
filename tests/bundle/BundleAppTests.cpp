// bundle-app as a real process with no display server: the bundle it reads beside itself (missing,
// malformed, not a small regular file), its arguments and exit status, and a run with no thread for the
// signal watch. Its window under Xvfb: x11/BundleAppOnX11Tests; on Wayland: WaylandTests.

#include "Eventually.h"
#include "LogLines.h"
#include "Png.h"
#include "Process.h"
#include "Programs.h"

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
    Command limited = asUser(kNobody, {"prlimit", "--nproc=0", copy.program()});
    ProcessResult result = run(
        limited.path, limited.args,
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
