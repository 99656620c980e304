// bundle-app as a real process: its window under Xvfb, its bundle, its arguments and exit status; and
// what any windowed program of ours does when the X server dies.

#include "Process.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kBundleApp = binDir() + "/bundle-app";

// A copy of bundle-app in a fresh tree of its own, with the given bundle text (none if empty).
std::string installCopy(const std::string& bundleText) {
    fs::path root = fs::temp_directory_path() / ("bundle-app-test-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::copy_file(kBundleApp, root / "bin" / "bundle-app");
    if (!bundleText.empty()) {
        fs::create_directories(root / "share" / "bundle-app");
        std::ofstream(root / "share" / "bundle-app" / "bundle.ini") << bundleText;
    }
    return (root / "bin" / "bundle-app").string();
}

TEST(BundleApp, ShowsItsWindowAndClosingItExitsZero) {
    Xvfb server;
    Process app(kBundleApp, {}, withEnv({"APPKIT_BACKEND=x11"}));
    XClient client;
    unsigned long xid = client.findWindow("bundle-app", 10000);
    ASSERT_NE(xid, 0u) << app.errSoFar();
    Geometry g = client.geometry(xid);
    EXPECT_EQ(g.width, 480);
    EXPECT_EQ(g.height, 320);
    client.sendDeleteRequest(xid);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

TEST(BundleApp, MissingOrMalformedBundleGivesALineAndNonZeroStatus) {
    struct Case {
        const char* name;
        std::string bundle;
        std::string expected;
    };
    const Case cases[] = {
        {"missing", "", "cannot open the application bundle"},
        {"not key = value", "title = x\nwidth 10\n", "bundle.ini:2: expected \"key = value\""},
        {"bad size", "title = x\nwidth = 0\nheight = 10\n", "bundle.ini:2: width must be a whole number"},
        {"unknown key", "title = x\ncolour = red\n", "bundle.ini:2: unknown key \"colour\""},
        {"unknown style", "style = titled wobbly\n", "bundle.ini:1: unknown style \"wobbly\""},
        {"no title", "width = 10\nheight = 10\n", "title, width and height are required"},
    };
    for (const Case& c : cases) {
        std::string copy = installCopy(c.bundle);
        ProcessResult result = run(copy, {}, withEnv({"APPKIT_BACKEND=offscreen"}));
        EXPECT_NE(result.exitCode, 0) << c.name;
        EXPECT_EQ(result.signal, 0) << c.name;
        EXPECT_NE(result.err.find("NSApplicationMain: "), std::string::npos) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find("bundle.ini"), std::string::npos) << c.name << ": names the file";
    }
}

TEST(BundleApp, ArgumentsReachApplicationMainUntouchedAndItsStatusIsTheExitStatus) {
    const std::string standIn = binDir() + "/../tests/bundle_app_with_stand_in";
    for (int status : {0, 3, 42}) {
        ProcessResult result = run(standIn, {"first", "", "with space", "--flag=é"},
                                   withEnv({"STAND_IN_STATUS=" + std::to_string(status)}));
        EXPECT_EQ(result.exitCode, status);
        EXPECT_EQ(result.out, "argc=5\n[" + standIn + "]\n[first]\n[]\n[with space]\n[--flag=é]\n");
    }
}

struct WindowedProgram {
    const char* program;
    const char* windowTitle;
};

class X11Connection : public ::testing::TestWithParam<WindowedProgram> {};

TEST_P(X11Connection, KillingTheServerEndsTheProgramWithALineAndNonZeroStatusWithinASecond) {
    Xvfb server;
    Process app(binDir() + "/" + GetParam().program, {}, withEnv({"APPKIT_BACKEND=x11"}));
    {
        XClient client; // gone before the server, so that only the program sees the connection break
        ASSERT_NE(client.findWindow(GetParam().windowTitle, 10000), 0u) << app.errSoFar();
    }
    usleep(200000); // mid-run
    server.kill();
    auto killed = std::chrono::steady_clock::now();
    ProcessResult result = app.wait();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.signal, 0) << "a crash, not an exit";
    EXPECT_LT(seconds, 1.0);
    EXPECT_NE(result.err.find("X11: the connection to the X server was lost"), std::string::npos)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, X11Connection,
                         ::testing::Values(WindowedProgram{"bundle-app", "bundle-app"},
                                           WindowedProgram{"brenvix", "bleh Brenvix"}),
                         [](const auto& test) {
                             return std::string(test.param.program) == "brenvix" ? "brenvix" : "bundle_app";
                         });

} // namespace
