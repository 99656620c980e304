// brenvix as a real process with no display server: offscreen with its snapshot, its settings, --help
// and --version, and its log on a pipe that is full or whose reader has gone; with Mesa unable to give it
// a context; with no display named; and with a backend or a display it cannot have. Its snapshots:
// SnapshotTests; under Xvfb: x11/BrenvixOnX11Tests; other X clients against it: x11/HostilePeerTests.

#include "Eventually.h"
#include "LogLines.h"
#include "Png.h"
#include "Process.h"
#include "Programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;

const std::string kBrenvix = brenvixPath();
const uint32_t kBackground = kBrenvixClearColour;

std::vector<std::string> brenvixMessages(const std::string& err) {
    return logMessages(err, "brenvix");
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

// With no display named at all, nobody could see a window: a run that is not scripted (nothing that
// ends it by itself, a frame count that does not fit included) ends before any window with one line that
// says what to set, and status 1, rather than drawing offscreen for ever; a run that one setting alone
// scripts is drawn offscreen, as one that asks for it by name is.
TEST(BackendChoice, WithNoDisplayNamedOnlyARunThatAsksForItIsDrawnOffscreen) {
    const std::string none = "AppKit: no display is named: set WAYLAND_DISPLAY or DISPLAY to the display to "
                             "show windows on, or APPKIT_BACKEND=offscreen to draw them offscreen";
    const std::string offscreen = "AppKit: no display is named (neither WAYLAND_DISPLAY nor DISPLAY is set); "
                                  "windows are rendered offscreen";
    const std::vector<std::string> nothingNamed = {"DISPLAY",         "WAYLAND_DISPLAY",
                                                   "WAYLAND_SOCKET",  "APPKIT_BACKEND",
                                                   "APPKIT_SNAPSHOT", "APPKIT_EXIT_AFTER_FRAMES"};
    struct Case {
        std::string program;
        std::vector<std::string> env;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {.program = "brenvix", .env = {}, .lines = {none}},
        {.program = "bundle-app", .env = {}, .lines = {none}},
        {.program = "brenvix",
         .env = {"APPKIT_EXIT_AFTER_FRAMES=soon"},
         .lines = {"AppKit: APPKIT_EXIT_AFTER_FRAMES=\"soon\" is not a positive whole number; ignoring it",
                   none}},
    };
    for (const Case& c : cases) {
        ProcessOptions options = withEnv(c.env);
        options.unsetEnv = nothingNamed;
        ProcessResult result = run(binDir() + "/" + c.program, {}, options);
        std::string label = c.program + " " + ::testing::PrintToString(c.env);
        EXPECT_FALSE(result.timedOut) << label << ": it never ended";
        EXPECT_EQ(result.exitCode, 1) << label << ": " << result.err;
        EXPECT_EQ(logMessages(result.err, c.program), c.lines) << label;
        EXPECT_EQ(result.out, "") << label;
    }

    // Scripted by a frame count alone, it ends by itself; by a snapshot alone, it draws until it is told
    // to end, and writes the picture.
    ProcessOptions counted = withEnv({"APPKIT_EXIT_AFTER_FRAMES=3"});
    counted.unsetEnv = nothingNamed;
    ProcessResult result = run(kBrenvix, {}, counted);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = brenvixMessages(result.err);
    ASSERT_EQ(messages.size(), 5u) << result.err;
    EXPECT_EQ(messages[0], offscreen);
    std::string snapshot = temporaryPicture("no-display");
    ProcessOptions pictured = withEnv({"APPKIT_SNAPSHOT=" + snapshot});
    pictured.unsetEnv = nothingNamed;
    Process app(kBrenvix, {}, pictured);
    ASSERT_TRUE(app.waitForErr("GLSL version:", kHangGuard)) << app.errSoFar();
    app.signal(SIGTERM);
    result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    messages = brenvixMessages(result.err);
    ASSERT_EQ(messages.size(), 5u) << result.err;
    EXPECT_EQ(messages[0], offscreen);
    EXPECT_EQ(readPng(snapshot).width, 480);
    std::filesystem::remove(snapshot);
}

// With no OpenGL driver at all there is no pixel format and so no window: a run that waits for frames
// would wait for ever, so it ends with a line and status 1, after brenvix's own lines, and writes no
// picture. A run that waits for nothing keeps going without a window until it is told to quit.
// No driver, for real, in both Mesa releases: Mesa 22 is sent to look for its drivers where there are
// none; Mesa 25 ignores that (its drivers are linked into its libEGL), so software rendering is forced
// (a GPU's driver is not used either) and the software renderer named is one that does not exist, which
// Mesa then does not replace with another. Mesa 22 honours that too, but would load its driver, fail to
// make the screen and unload it with some of its own allocations held by it alone, which the leak check
// reports as a leak of no module it can name: so there the driver is kept from loading at all.
const std::vector<std::string> kNoDriver = {"LIBGL_DRIVERS_PATH=/nonexistent", "LIBGL_ALWAYS_SOFTWARE=1",
                                            "GALLIUM_DRIVER=nonexistent"};

TEST(BrenvixOffscreen, AScriptedRunThatCanNeverDrawEndsWithALineAndStatusOne) {
    const std::string cannotDraw = "AppKit: no window can present a frame; APPKIT_EXIT_AFTER_FRAMES or "
                                   "APPKIT_SNAPSHOT cannot be met, the "
                                   "run fails";
    std::string snapshot = temporaryPicture("never-drawn");
    for (const std::string& setting :
         {std::string("APPKIT_EXIT_AFTER_FRAMES=5"), "APPKIT_SNAPSHOT=" + snapshot}) {
        std::vector<std::string> env = kNoDriver;
        env.insert(env.end(), {"APPKIT_BACKEND=offscreen", setting});
        ProcessResult result = run(kBrenvix, {}, withEnv(env));
        EXPECT_FALSE(result.timedOut) << setting;
        EXPECT_EQ(result.exitCode, 1) << setting << ": " << result.err;
        std::vector<std::string> messages = brenvixMessages(result.err);
        ASSERT_FALSE(messages.empty()) << setting;
        EXPECT_EQ(messages.end()[-2], "Brenvix: aborting window setup, no OpenGL pixel format.") << setting;
        EXPECT_EQ(messages.back(), cannotDraw) << setting;
        EXPECT_FALSE(std::filesystem::exists(snapshot)) << setting;
        // Why the driver could not be had, as Mesa's loader warns of it (no such driver file, or no
        // screen made of it), is the first line's reason, not a line of its own.
        EXPECT_EQ(messages[0].rfind("EGL: eglInitialize failed (0x3001): ", 0), 0u) << messages[0];
        EXPECT_NE(messages[0].find("; libEGL warning: "), std::string::npos) << messages[0];
        // So is what EGL itself reported of it (through EGL_KHR_debug).
        EXPECT_NE(messages[0].find("DRI2: failed to load driver"), std::string::npos) << messages[0];
        EXPECT_EQ(static_cast<std::size_t>(std::count(result.err.begin(), result.err.end(), '\n')),
                  messages.size())
            << "a line not of the log's format: " << result.err;
    }
    std::vector<std::string> env = kNoDriver;
    env.push_back("APPKIT_BACKEND=offscreen");
    Process app(kBrenvix, {}, withEnv(env));
    ASSERT_TRUE(app.waitForErr("aborting window setup", kHangGuard)) << app.errSoFar();
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err.find(cannotDraw), std::string::npos);
}

// Standard error a pipe that is full and that nobody reads (a stalled reader, a terminal whose output is
// stopped, a log collector that stalls): brenvix's lines cannot go out, and SIGTERM still ends it: neither
// the program nor its watchdog waits in the log for good.
TEST(BrenvixOffscreen, SigtermEndsItWhileItsLogCannotBeWritten) {
    int log[2];
    ASSERT_EQ(pipe2(log, O_CLOEXEC | O_NONBLOCK), 0);
    while (write(log[1], std::string(4096, 'x').data(), 4096) > 0) {
    }
    ASSERT_EQ(fcntl(log[1], F_SETFL, 0), 0); // brenvix's writes block, as on any full pipe
    ProcessOptions options = withEnv({"APPKIT_BACKEND=offscreen"});
    options.standardError = log[1];
    Process app(kBrenvix, {}, options);
    close(log[1]);
    ASSERT_TRUE(eventually([&] { return catchesSignal(app.pid(), SIGTERM); }));
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    close(log[0]);
    EXPECT_FALSE(result.timedOut) << "SIGTERM went unanswered";
    EXPECT_TRUE(result.exitCode == 0 || result.signal == SIGTERM)
        << "status " << result.exitCode << ", signal " << result.signal;
}

// The same in a scripted run, which ends by itself: the log's first line waits its bound for the pipe and
// the lines after it are dropped at once, so the run ends in order, with status 0, by itself (the signal
// watchdog, which ends a run that SIGTERM could not end in order, is never called on).
TEST(BrenvixOffscreen, AScriptedRunEndsByItselfWhileItsLogCannotBeWritten) {
    int log[2];
    ASSERT_EQ(pipe2(log, O_CLOEXEC | O_NONBLOCK), 0);
    while (write(log[1], std::string(4096, 'x').data(), 4096) > 0) {
    }
    ASSERT_EQ(fcntl(log[1], F_SETFL, 0), 0); // brenvix's writes block, as on any full pipe
    ProcessOptions options = withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=30"});
    options.standardError = log[1];
    options.timeout = 6 * kHangGuard; // a guard against a hang only
    ProcessResult result = run(kBrenvix, {}, options);
    close(log[1]);
    close(log[0]);
    EXPECT_FALSE(result.timedOut) << "the run waited on its log";
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
}

// Offscreen, a frame waits for the one before the last to be drawn, a second at most: a driver that never
// finishes a frame (undrawn_frames, loaded before the driver, stands in for one: Mesa always finishes)
// holds a scripted run up for that long a frame, and the run still ends by itself, in order.
TEST(BrenvixOffscreen, AScriptedRunEndsWhenTheDriverNeverFinishesAFrame) {
    const std::string report =
        std::filesystem::temp_directory_path() / ("undrawn-frames-" + std::to_string(getpid()));
    std::filesystem::remove(report);
    const char* asan = std::getenv("ASAN_OPTIONS");
    ProcessOptions options = withEnv(
        {"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=4",
         std::string("LD_PRELOAD=") + UNDRAWN_FRAMES, "UNDRAWN_FRAMES_REPORT=" + report,
         // the sanitizers' runtime then comes after the library
         std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"});
    options.timeout = 6 * kHangGuard; // a guard against a hang only
    ProcessResult result = run(kBrenvix, {}, options);
    std::error_code error;
    const auto waits = std::filesystem::file_size(report, error);
    std::filesystem::remove(report);
    EXPECT_FALSE(result.timedOut) << "a frame the driver never finished held the run up for good";
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(error) << "the driver was never asked to wait for a frame: " << result.err;
    EXPECT_GT(waits, 0u);
}

// Standard error a pipe whose reader has gone (brenvix 2>&1 | head -n 4): the lines are lost, and
// brenvix runs on to its end: SIGPIPE does not kill it.
TEST(BrenvixOffscreen, AStandardErrorWhoseReaderHasGoneLosesTheLinesNotTheProgram) {
    int log[2];
    ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
    close(log[0]);
    ProcessOptions options = withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=3"});
    options.standardError = log[1];
    ProcessResult result = run(kBrenvix, {}, options);
    close(log[1]);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
}

// --help and --version, as a terminal user tries them first: a usage or the version on standard output,
// nothing else, status 0, and no window (no display is named, and nothing is drawn offscreen either). The
// first of them counts; other arguments are ignored, and the program runs.
TEST(BrenvixOffscreen, HelpAndVersionAnswerOnStandardOutput) {
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        std::string out; // what standard output starts with
    };
    const std::string bundleApp = bundleAppPath();
    const Case cases[] = {
        {.program = "brenvix", .arguments = {"--help"}, .out = "Usage: brenvix [--help | --version]\n"},
        {.program = "brenvix", .arguments = {"--version"}, .out = "brenvix 1.0\n"},
        {.program = "brenvix", .arguments = {"--frobnicate", "--version", "--help"}, .out = "brenvix 1.0\n"},
        {.program = "bundle-app", .arguments = {"--help"}, .out = "Usage: bundle-app [--help | --version]\n"},
        {.program = "bundle-app", .arguments = {"--version"}, .out = "bundle-app 1.0\n"},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.unsetEnv = {"APPKIT_BACKEND", "DISPLAY", "WAYLAND_DISPLAY"};
        ProcessResult result = run(c.program == "brenvix" ? kBrenvix : bundleApp, c.arguments, options);
        std::string name = c.program + " " + c.arguments[0];
        EXPECT_EQ(result.exitCode, 0) << name;
        EXPECT_EQ(result.err, "") << name;
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << name << ": " << result.out;
        if (c.out.rfind("Usage", 0) == 0) {
            for (const char* setting : {"APPKIT_BACKEND", "APPKIT_SNAPSHOT", "APPKIT_EXIT_AFTER_FRAMES"})
                EXPECT_NE(result.out.find(setting), std::string::npos) << name << ": " << setting;
        } else {
            EXPECT_EQ(result.out, c.out) << name;
        }
    }
    // Any other argument is the program's: it runs.
    ProcessResult ran =
        run(kBrenvix, {"--frobnicate"}, withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=1"}));
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(brenvixMessages(ran.err).size(), 4u) << ran.err;
}

// A usage or version that cannot be written (a full device, standard output closed) says why on standard
// error, as greet-tool does, and the program ends with status 1.
TEST(BrenvixOffscreen, HelpAndVersionThatCannotBeWrittenSayWhy) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    struct Output {
        const char* what;
        int descriptor;
        const char* reason;
    };
    const Output outputs[] = {
        {.what = "a full device", .descriptor = full, .reason = "No space left on device"},
        {.what = "closed", .descriptor = ProcessOptions::kClosed, .reason = "Bad file descriptor"},
    };
    for (const std::string program : {"brenvix", "bundle-app"}) {
        for (const char* option : {"--help", "--version"}) {
            for (const Output& output : outputs) {
                ProcessOptions options;
                options.unsetEnv = {"APPKIT_BACKEND", "DISPLAY", "WAYLAND_DISPLAY"};
                options.standardOutput = output.descriptor;
                ProcessResult result = run(binDir() + "/" + program, {option}, options);
                std::string name = program + " " + option + ", standard output " + output.what;
                EXPECT_EQ(result.signal, 0) << name;
                EXPECT_EQ(result.exitCode, 1) << name;
                EXPECT_EQ(result.err, program + ": write error: " + output.reason + "\n") << name;
            }
        }
    }
    close(full);
}

// A frame count in anything but digits (white space and signs included, and an empty value) is logged and
// ignored: the program runs on until it is told to quit.
TEST(BrenvixOffscreen, ASettingThatDoesNotFitIsLoggedAndIgnored) {
    for (const std::string value : {"soon", " 5", "5 ", "+5", "0", ""}) {
        Process app(kBrenvix, {}, withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=" + value}));
        ASSERT_TRUE(app.waitForErr("GLSL version:", kHangGuard)) << app.errSoFar();
        app.signal(SIGTERM);
        ProcessResult result = app.wait();
        EXPECT_EQ(result.exitCode, 0) << "[" << value << "]";
        std::vector<std::string> messages = brenvixMessages(result.err);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0], "AppKit: APPKIT_EXIT_AFTER_FRAMES=\"" + value +
                                   "\" is not a positive whole number; ignoring it");
    }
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
        {.program = "brenvix",
         .env = {"DISPLAY=:9999"},
         .unset = {"APPKIT_BACKEND", "WAYLAND_DISPLAY"},
         .line = "X11: cannot open the display \":9999\": "},
        {.program = "bundle-app",
         .env = {"DISPLAY=:9999"},
         .unset = {"APPKIT_BACKEND", "WAYLAND_DISPLAY"},
         .line = "X11: cannot open the display \":9999\": "},
        {.program = "brenvix",
         .env = {"APPKIT_BACKEND=x11"},
         .unset = {"DISPLAY"},
         .line = "X11: cannot open a display: DISPLAY is not set"},
        {.program = "brenvix",
         .env = {"APPKIT_BACKEND=x11", "DISPLAY=no-such-host:0"},
         .unset = {},
         .line = "X11: cannot open the display"},
        {.program = "brenvix",
         .env = {"APPKIT_BACKEND=bogus"},
         .unset = {},
         .line = "AppKit: APPKIT_BACKEND=\"bogus\" names no backend; the backends are wayland, x11 and "
                 "offscreen"},
    };
    for (const Case& c : cases) {
        [&] { // a failed assertion ends this case alone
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
        }();
    }
}

// A listening socket where a free display :N's would be; -1 on failure. Connections wait in its backlog
// until accepted.
int listenAsADisplay(std::string& display, std::string& socketPath) {
    std::filesystem::create_directories("/tmp/.X11-unix");
    int number = 600 + getpid() % 300;
    while (std::filesystem::exists(socketPath = "/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0)
        return -1;
    display = ":" + std::to_string(number);
    return listener;
}

// A server whose refusal carries control characters (a terminal's escape codes, a line break): the one
// line shows them escaped, as all text from outside.
TEST(BackendChoice, AServersRefusalIsEscapedInTheLine) {
    std::string display;
    std::string socketPath;
    int listener = listenAsADisplay(display, socketPath);
    ASSERT_GE(listener, 0);
    const std::string reason = "\x1b[31mgo away\x1b[0m\rnow";
    std::thread server([&] {
        int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        char prefix[12];
        [[maybe_unused]] ssize_t n = read(client, prefix, sizeof prefix); // the client's setup request
        // "Failed": 0, the reason's length, protocol 11.0, the length of what follows in 4-byte units.
        std::string padded = reason + std::string((4 - reason.size() % 4) % 4, ' ');
        std::string reply = {0, static_cast<char>(reason.size()),     11, 0, 0,
                             0, static_cast<char>(padded.size() / 4), 0};
        reply += padded;
        n = write(client, reply.data(), reply.size());
        close(client);
    });
    ProcessOptions options = withEnv({"DISPLAY=" + display});
    options.unsetEnv = {"APPKIT_BACKEND", "WAYLAND_DISPLAY"};
    ProcessResult result = run(kBrenvix, {}, options);
    server.join();
    close(listener);
    std::filesystem::remove(socketPath);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(
        brenvixMessages(result.err),
        std::vector<std::string>{"X11: cannot open the display \"" + display +
                                 "\": the server refused the connection: \\x1b[31mgo away\\x1b[0m\\x0dnow"});
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line, and nothing else: " << result.err;
}

// A server that accepts the connection and never answers it: Xlib would wait for ever. The program waits
// as long as its setting says, here a short time.
TEST(BackendChoice, ADisplayThatNeverAnswersEndsTheProgramWithALine) {
    std::string display;
    std::string socketPath;
    int listener = listenAsADisplay(display, socketPath);
    ASSERT_GE(listener, 0);
    ProcessOptions options = withEnv({"DISPLAY=" + display, "APPKIT_CONNECT_TIMEOUT=0.5"});
    options.unsetEnv = {"APPKIT_BACKEND", "WAYLAND_DISPLAY"};
    ProcessResult result = run(kBrenvix, {}, options);
    close(listener);
    std::filesystem::remove(socketPath);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(
        brenvixMessages(result.err),
        std::vector<std::string>{"X11: cannot open the display \"" + display +
                                 "\": the X server accepted the connection but did not answer within 0.5 "
                                 "seconds"});
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line, and nothing else: " << result.err;
}

} // namespace
