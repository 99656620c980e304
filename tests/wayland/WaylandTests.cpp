// The programs as Wayland clients of real compositors, each started by its test with its socket in a
// private runtime directory: Weston (headless, or on its X11 backend in an Xvfb, for a seat that XTEST
// drives), sway (headless), GNOME's mutter and KDE's KWin; and compositors that never configure a window
// or never answer at all, and none to reach. Which compositor is chosen, and when X11 is used instead.

#include "Eventually.h"
#include "KWin.h"
#include "Keyboard.h"
#include "Launcher.h"
#include "LogLines.h"
#include "Mutter.h"
#include "Png.h"
#include "Process.h"
#include "Programs.h"
#include "ProtocolLines.h"
#include "SceneReference.h"
#include "Sway.h"
#include "Weston.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kBrenvix = brenvixPath();
// Where the output of a compositor nested in an Xvfb (Weston with a seat, mutter) is on the X screen.
constexpr Geometry kNestedOutput = WestonWithASeat::kOutput;

// The programs choose Wayland by themselves when WAYLAND_DISPLAY names a compositor.
ProcessOptions onWayland(std::vector<std::string> env) {
    ProcessOptions options = withEnv(std::move(env));
    options.unsetEnv = {"APPKIT_BACKEND", "DISPLAY"};
    return options;
}

// On failure, the lines of a protocol log (WAYLAND_DEBUG=1) that name one of `objects` ("wl_pointer@"),
// in the form ProtocolLines.h reads them into.
std::string linesNaming(const std::string& rawLog, const std::vector<std::string>& objects) {
    const std::string log = protocolLog(rawLog);
    std::string lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = std::min(log.find('\n', start), log.size());
        std::string line = log.substr(start, end - start);
        if (std::any_of(objects.begin(), objects.end(),
                        [&](const std::string& object) { return line.find(object) != std::string::npos; }))
            lines += line + "\n";
        start = end + 1;
    }
    return lines;
}

// The last frame `program` presented on the compositor in place when it ended after `frames` frames;
// empty if it failed.
Picture lastFrameOnWayland(const std::string& program, int frames) {
    std::string path = temporaryPicture("wayland-frame");
    ProcessResult result =
        run(program, {},
            onWayland({"APPKIT_EXIT_AFTER_FRAMES=" + std::to_string(frames), "APPKIT_SNAPSHOT=" + path}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Picture picture = readPng(path);
    fs::remove(path);
    return picture;
}

// The frame brenvix draws at `frames`, offscreen, where no window system has a say in it.
Picture offscreenFrame(int frames) {
    std::string path = temporaryPicture("offscreen-frame");
    ProcessResult result =
        run(kBrenvix, {},
            withEnv({"APPKIT_BACKEND=offscreen", "APPKIT_EXIT_AFTER_FRAMES=" + std::to_string(frames),
                     "APPKIT_SNAPSHOT=" + path}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Picture picture = readPng(path);
    fs::remove(path);
    return picture;
}

// Whether two renderings are of the same frame: llvmpipe on two window systems may differ by a rounding
// step.
bool samePicture(const Picture& actual, const Picture& expected) {
    if (actual.width != expected.width || actual.height != expected.height)
        return false;
    for (int y = 0; y < actual.height; ++y)
        for (int x = 0; x < actual.width; ++x)
            for (int c = 0; c < 4; ++c)
                if (std::abs(actual.at(x, y)[c] - expected.at(x, y)[c]) > 3)
                    return false;
    return true;
}

// The object a protocol log names right after `at` in the form "interface@id", with its id.
std::string objectAfter(const std::string& log, std::size_t at, const std::string& interface) {
    std::size_t start = log.find(interface + "@", at);
    if (start == std::string::npos)
        return {};
    std::size_t end = log.find_first_not_of("0123456789", start + interface.size() + 1);
    return log.substr(start, end - start);
}

// Shown means configured. From the client's own protocol log: the toplevel was made with its title and
// its app id (brenvix's desktop entry's name), the compositor's first configure came and was
// acknowledged, and only then did the view commit its first frame.
void expectConfiguredBeforeTheFirstFrame(const std::string& rawLog) {
    constexpr std::size_t npos = std::string::npos;
    const std::string log = protocolLog(rawLog);
    std::size_t made = log.find(".get_toplevel(new id xdg_toplevel@");
    ASSERT_NE(made, npos) << "no toplevel was made";
    std::string xdgSurface = objectAfter(log, log.rfind('\n', made), "xdg_surface");
    std::string toplevel = objectAfter(log, made, "xdg_toplevel");
    // The view's subsurface is made before the window is shown, and so before any of the decorations'.
    std::string view = objectAfter(log, log.find(".get_subsurface(new id wl_subsurface@"), "wl_surface");
    ASSERT_FALSE(view.empty()) << "no view";
    std::size_t firstFrame = log.find(view + ".attach(wl_buffer@");
    ASSERT_NE(firstFrame, npos) << "the view never presented a frame";
    std::size_t title = log.find(toplevel + ".set_title(\"bleh Brenvix\")");
    std::size_t appId = log.find(toplevel + ".set_app_id(\"brenvix\")");
    std::size_t configure = log.find(xdgSurface + ".configure(", made);
    std::size_t acknowledged = configure == npos ? npos : log.find(xdgSurface + ".ack_configure(", configure);
    EXPECT_LT(title, firstFrame) << "no title before the first frame";
    EXPECT_LT(appId, firstFrame) << "no app id before the first frame";
    EXPECT_LT(configure, firstFrame) << "no configure before the first frame";
    EXPECT_LT(acknowledged, firstFrame) << "the configure was not acknowledged before the first frame";
}

// What a protocol log (WAYLAND_DEBUG=1) shows of the frames the view's surface committed: how many, and
// how many of them went out before the compositor had answered any frame callback (of the window's
// surfaces, or its view's) since the view's commit before, after its first: frames it had not asked for.
struct ViewCommits {
    int frames = 0;
    int notAskedFor = 0;
};

ViewCommits viewCommits(const std::string& rawLog) {
    ViewCommits counted;
    const std::string log = protocolLog(rawLog);
    // The view's subsurface is made before the window is shown, and so before any of the decorations'.
    std::string view = objectAfter(log, log.find(".get_subsurface(new id wl_subsurface@"), "wl_surface");
    if (view.empty())
        return counted;
    std::vector<std::string> callbacks; // frame callbacks asked, not answered or taken again yet
    bool answered = false;
    bool attached = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        auto has = [&](const std::string& text) { return line.find(text) != std::string::npos; };
        if (has("new id wl_callback@")) {
            // A callback's id is taken again once it is gone: it names the new one from now on.
            std::string callback = objectAfter(line, line.find("new id "), "wl_callback");
            std::erase(callbacks, callback);
            if (has("wl_surface@") && has(".frame("))
                callbacks.push_back(callback);
        } else if (has("wl_callback@") && has(".done(")) {
            answered |= std::erase(callbacks, objectAfter(line, 0, "wl_callback")) > 0;
        } else if (has(view + ".attach(wl_buffer@")) {
            attached = true;
        } else if (has(view + ".commit()") && attached) {
            if (counted.frames > 0 && !answered)
                ++counted.notAskedFor;
            ++counted.frames;
            answered = attached = false;
        }
    }
    return counted;
}

// The sizes that a protocol log (WAYLAND_DEBUG=1) shows in its lines that `pattern` matches, from `from`
// on: its first group a width, its second a height.
struct LoggedSize {
    int width = 0, height = 0;
    std::size_t end = 0; // where its line ends
};
std::vector<LoggedSize> loggedSizes(const std::string& log, const std::regex& pattern, std::size_t from = 0) {
    std::vector<LoggedSize> sizes;
    for (auto match = std::sregex_iterator(log.begin() + static_cast<long>(from), log.end(), pattern);
         match != std::sregex_iterator(); ++match)
        sizes.push_back({std::stoi((*match)[1]), std::stoi((*match)[2]),
                         from + static_cast<std::size_t>(match->position() + match->length())});
    return sizes;
}
// A toplevel's configure, and the least size and the geometry that the program sets (an object is
// "xdg_toplevel@27" in libwayland's log before 1.22, "xdg_toplevel#27" since).
const std::regex kToplevelConfigure(R"(xdg_toplevel[@#][0-9]+\.configure\((-?[0-9]+), (-?[0-9]+),)");
const std::regex kMinimumSize(R"(xdg_toplevel[@#][0-9]+\.set_min_size\((-?[0-9]+), (-?[0-9]+)\))");
const std::regex kWindowGeometry(R"(\.set_window_geometry\(-?[0-9]+, -?[0-9]+, (-?[0-9]+), (-?[0-9]+)\))");

// Whether the compositor has read the program's answer to the configure whose line ends at `from` in its
// protocol log: the commit of the surface that acknowledged it, after its ack_configure, and then a
// callback that the program asked for after that commit (a frame's, or a sync's) has come back, or its
// id been freed. A compositor reads a client's requests in order and answers a callback only once it has
// read the request that asked for it, so by then it has read that commit too. (The id's release is
// logged when it comes; the callback's answer only when its queue is read: Mesa reads the answer to the
// sync after a swap at its next swap, which a window that the compositor does not show may never make.)
bool answerRead(const std::string& log, std::size_t from) {
    std::string xdgSurface; // the one that acknowledged the configure, and its wl_surface
    std::string surface;
    bool committed = false;
    std::vector<std::string> asked; // callbacks asked for after the commit
    auto wasAsked = [&](const std::string& callback) {
        return std::find(asked.begin(), asked.end(), callback) != asked.end();
    };
    for (const ProtocolLine& line : protocolLines(std::string_view(log).substr(from))) {
        if (line.request && line.name == "ack_configure" && xdgSurface.empty()) {
            xdgSurface = line.object;
            for (const ProtocolLine& made : protocolLines(std::string_view(log).substr(0, from)))
                if (made.name == "get_xdg_surface" && made.args.rfind("new id " + xdgSurface + ",", 0) == 0)
                    surface = made.args.substr(made.args.find(", ") + 2);
        } else if (line.request && !surface.empty() && line.object == surface && line.name == "commit") {
            committed = true;
        } else if (line.request && committed && line.args.rfind("new id wl_callback@", 0) == 0) {
            asked.push_back(line.args.substr(7));
        } else if (!line.request && line.name == "done" && wasAsked(line.object)) {
            return true;
        } else if (!line.request && line.name == "delete_id" && wasAsked("wl_callback@" + line.args)) {
            return true;
        }
    }
    return false;
}

// A compositor for a parameterised test: its name, and the compositor itself for as long as the test
// keeps what start() gives.
struct Compositor {
    const char* name;
    std::function<std::shared_ptr<void>()> start;
};

std::string compositorName(const ::testing::TestParamInfo<Compositor>& info) {
    return info.param.name;
}

void PrintTo(const Compositor& compositor, std::ostream* out) {
    *out << compositor.name;
}

const Compositor kCompositors[] = {
    {.name = "Weston", .start = [] { return std::make_shared<Weston>(); }},
    // Floating, so that the window keeps its own size.
    {.name = "sway",
     .start = [] { return std::make_shared<Sway>("for_window [app_id=brenvix] floating enable"); }},
    {.name = "mutter",
     .start =
         [] {
             // Nested in an X server of its own, which goes after it.
             struct Nested {
                 Xvfb server{"1024x768x24"};
                 Mutter mutter;
             };
             return std::make_shared<Nested>();
         }},
    {.name = "KWin", .start = [] { return std::make_shared<KWin>(); }},
};

class BrenvixFramesOn : public ::testing::TestWithParam<Compositor> {};

// A run that ends after one frame shows a window the compositor configured, and its snapshot is the
// clock-0 frame: the first frame goes out to a toplevel that exists, and only then counts as presented.
TEST_P(BrenvixFramesOn, ItsOneFrameGoesToAToplevelTheCompositorConfigured) {
    const Picture clockZero = offscreenFrame(1);
    std::shared_ptr<void> compositor = GetParam().start();
    std::string path = temporaryPicture("one-frame");
    ProcessResult result =
        run(kBrenvix, {},
            onWayland({"WAYLAND_DEBUG=1", "APPKIT_EXIT_AFTER_FRAMES=1", "APPKIT_SNAPSHOT=" + path}));
    EXPECT_EQ(result.exitCode, 0) << result.err.substr(0, 2000);
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_EQ(messages.size(), 4u) << result.err.substr(0, 2000);
    EXPECT_EQ(messages[0].rfind("OpenGL vendor:", 0), 0u);
    expectConfiguredBeforeTheFirstFrame(result.err);
    EXPECT_TRUE(samePicture(readPng(path), clockZero)) << "the one frame is not the frame at clock 0";
    fs::remove(path);
}

// Each frame goes out once the compositor has asked for it: a frame drawn before the compositor answered
// the callback of the one before waits for the answer, and the newest waiting goes out then. None is
// committed for nothing, whatever rate the compositor shows frames at (Weston's headless output, about
// 38 a second; sway's, mutter's and KWin's, 60), and the run still ends after the frames it counts.
TEST_P(BrenvixFramesOn, EachFrameGoesOutOnceTheCompositorAsksForIt) {
    std::shared_ptr<void> compositor = GetParam().start();
    ProcessResult result = run(kBrenvix, {}, onWayland({"WAYLAND_DEBUG=1", "APPKIT_EXIT_AFTER_FRAMES=120"}));
    ASSERT_EQ(result.exitCode, 0) << result.err.substr(0, 2000);
    ViewCommits commits = viewCommits(result.err);
    EXPECT_GE(commits.frames, 120);
    EXPECT_EQ(commits.notAskedFor, 0) << "of " << commits.frames << " frames";
}

INSTANTIATE_TEST_SUITE_P(Compositors, BrenvixFramesOn, ::testing::ValuesIn(kCompositors), compositorName);

// The numbers of ticks of brenvix's clock, from `fewest` to `most`, at which the scene worked out from its
// definition matches `picture` in every pixel of a sparse grid. Neighbouring ticks can both match there:
// the grid leaves out the pixels where the picture changes steeply, the cube's edges.
std::vector<int> ticksThatMayHaveDrawn(const Picture& picture, int fewest, int most) {
    std::vector<int> found;
    float clock = 0;
    for (int tick = 0; tick < fewest; ++tick)
        clock += 0.016666668f;
    for (int ticks = fewest; ticks <= most; ++ticks, clock += 0.016666668f) {
        SceneReference reference(clock, picture.width, picture.height);
        bool matches = true;
        for (int y = 4; y < picture.height && matches; y += 8)
            for (int x = 4; x < picture.width && matches; x += 8) {
                if (reference.steep(x, y, 2.0))
                    continue;
                ReferencePixel expected = reference.pixel(x, y);
                for (int c = 0; c < 3; ++c)
                    matches = matches && std::abs(picture.at(x, y)[c] - expected.rgb[c]) <= 3.0;
            }
        if (matches)
            found.push_back(ticks);
    }
    return found;
}

// The frame a run shows last, after a number of frames shown, is a frame the program drew at its clock:
// the offscreen frame at that clock. Frames that the compositor was not ready for are not shown, and
// the clock goes on meanwhile: Weston's headless output repaints about 38 times a second, so the 62nd
// frame shown is drawn at some 100 ticks, not 60.
TEST(BrenvixOnWayland, ItsLastFrameShownIsTheOffscreenFrameAtItsClock) {
    const int kFrames = 62;
    Picture shown;
    {
        Weston compositor;
        shown = lastFrameOnWayland(kBrenvix, kFrames);
    }
    ASSERT_FALSE(shown.empty());
    std::vector<int> candidates = ticksThatMayHaveDrawn(shown, kFrames - 2, 40 * kFrames);
    ASSERT_FALSE(candidates.empty()) << "the frame shown is none the program drew after " << kFrames
                                     << " frames shown";
    // Offscreen, the first two frames are drawn at clock 0 (the first, and the window's first expose),
    // and each tick after that advances it: frame n is drawn at n - 2 ticks.
    EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                            [&](int ticks) { return samePicture(shown, offscreenFrame(ticks + 2)); }))
        << "the frame shown is not the offscreen frame at any of " << testing::PrintToString(candidates)
        << " ticks";
}

TEST(BrenvixOnWayland, TheCompositorsSizeReachesTheView) {
    // sway tiles a window alone on its output over all of it: 1024 × 768, with no border.
    Sway compositor("default_border none");
    Picture frame = lastFrameOnWayland(kBrenvix, 10);
    EXPECT_EQ(frame.width, 1024);
    EXPECT_EQ(frame.height, 768);
    ASSERT_FALSE(frame.empty());
    EXPECT_TRUE(isBrenvixBackground(frame.at(0, 0)));
    EXPECT_TRUE(isBrenvixBackground(frame.at(1023, 767)));
    EXPECT_FALSE(isBrenvixBackground(frame.at(512, 384))) << "the cube stays in the middle";
}

TEST(BrenvixOnWayland, OnAScaledOutputTheDrawableStaysInPoints) {
    // An output at scale 2: the window keeps its size in points and the compositor scales it.
    Weston compositor({"--scale=2"});
    Picture frame = lastFrameOnWayland(kBrenvix, 3);
    EXPECT_EQ(frame.width, 480);
    EXPECT_EQ(frame.height, 480);
}

// SIGTERM ends brenvix in order, also while its compositor answers nothing at all (stopped): a present
// then finds no free buffer, and must not keep the program waiting for one.
TEST(BrenvixOnWayland, SigtermEndsItInOrderWithStatusZeroEvenWithTheCompositorStopped) {
    for (bool stopped : {false, true}) {
        Weston compositor;
        Process app(kBrenvix, {}, onWayland({"WAYLAND_DEBUG=1"}));
        ASSERT_TRUE(app.waitForErr("GLSL version:", kHangGuard)) << app.errSoFar();
        if (stopped) {
            // Drawing: its protocol log shows surfaces committed, the view's among them.
            auto commits = [&] {
                const std::string& err = app.errSoFar();
                std::size_t count = 0;
                for (std::size_t at = err.find(".commit()"); at != std::string::npos;
                     at = err.find(".commit()", at + 1))
                    ++count;
                return count;
            };
            ASSERT_TRUE(eventually([&] { return commits() >= 20; })) << "it never drew";
            kill(compositor.pid(), SIGSTOP);
            // Then the program comes to a stop of its own: waiting without a deadline, in a present or
            // resting once no frame callback came back. Its protocol log is read
            // meanwhile: a full pipe would stop it in a write instead.
            ASSERT_TRUE(eventually([&] {
                app.errSoFar();
                return sleepsWithoutDeadline(app.pid());
            })) << "it never stopped";
        }
        app.signal(SIGTERM);
        ProcessResult result = app.wait();
        if (stopped)
            kill(compositor.pid(), SIGCONT);
        EXPECT_FALSE(result.timedOut) << "stopped " << stopped << ": SIGTERM went unanswered";
        EXPECT_EQ(result.exitCode, 0) << "stopped " << stopped;
        EXPECT_EQ(logMessages(result.err, "brenvix").size(), 4u) << "stopped " << stopped;
    }
}

// A compositor that never configures the window (silent_compositor.cpp; no real one can be made to hang
// just there). SIGTERM while showing the window waits for the configure ends brenvix in order at once;
// with no signal, showing gives up after its limit (here a short one) with one line, and brenvix rests as
// with a window nobody can see until SIGTERM ends it in order.
TEST(BrenvixOnWayland, ACompositorThatNeverConfiguresTheWindow) {
    char runtime[] = "/tmp/appkit-silent-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    const std::string runtimeDirectory = "XDG_RUNTIME_DIR=" + std::string(runtime);
    Process compositor(SILENT_COMPOSITOR, {"wayland-silent"}, withEnv({runtimeDirectory}));
    ASSERT_TRUE(compositor.waitForErr("listening", kHangGuard)) << compositor.errSoFar();
    const std::string shortLimit = "APPKIT_CONFIGURE_TIMEOUT=0.5";
    const std::string noConfigure =
        "Wayland: the compositor sent no configure for the window \"bleh Brenvix\" "
        "within 0.5 s; it counts as hidden until one comes";
    {
        Process app(kBrenvix, {},
                    onWayland({runtimeDirectory, "WAYLAND_DISPLAY=wayland-silent", "WAYLAND_DEBUG=1"}));
        // The toplevel is asked for: showing it waits now.
        ASSERT_TRUE(app.waitForErr(".set_app_id(\"brenvix\")", kHangGuard)) << app.errSoFar();
        app.signal(SIGTERM);
        ProcessResult result = app.wait();
        EXPECT_EQ(result.exitCode, 0) << "SIGTERM while showing: signal " << result.signal << "\n"
                                      << result.err;
        std::vector<std::string> messages = logMessages(result.err, "brenvix");
        EXPECT_EQ(messages.size(), 4u) << "SIGTERM while showing: " << ::testing::PrintToString(messages);
    }
    {
        Process app(
            kBrenvix, {},
            onWayland({runtimeDirectory, "WAYLAND_DISPLAY=wayland-silent", "WAYLAND_DEBUG=1", shortLimit}));
        ASSERT_TRUE(app.waitForErr(noConfigure, kHangGuard)) << app.errSoFar();
        EXPECT_TRUE(eventually([&] { return sleepsWithoutDeadline(app.pid()); })) << "it does not rest";
        app.signal(SIGTERM);
        ProcessResult result = app.wait();
        EXPECT_EQ(result.exitCode, 0);
        // Its first frame was drawn after the wait, and went nowhere: no buffer goes to a window that its
        // compositor has not configured. The log is read whole first: it holds the toplevel made and its
        // surface committed, so that no attach found means none was made.
        std::vector<ProtocolLine> requests = protocolLines(result.err);
        std::erase_if(requests, [](const ProtocolLine& line) { return !line.request; });
        auto sent = [&](const std::function<bool(const ProtocolLine&)>& matches) {
            return std::any_of(requests.begin(), requests.end(), matches);
        };
        ASSERT_TRUE(sent([](const ProtocolLine& line) {
            return line.name == "get_toplevel" && line.args.starts_with("new id xdg_toplevel@");
        })) << "no toplevel in the protocol log:\n"
            << result.err.substr(0, 2000);
        ASSERT_TRUE(sent([](const ProtocolLine& line) {
            return line.object.starts_with("wl_surface@") && line.name == "commit";
        })) << "no surface committed in the protocol log";
        EXPECT_FALSE(sent([](const ProtocolLine& line) {
            return line.name == "attach" && line.args.starts_with("wl_buffer@");
        })) << linesNaming(result.err, {".attach("});
        std::vector<std::string> messages = logMessages(result.err, "brenvix");
        ASSERT_EQ(messages.size(), 5u) << result.err;
        EXPECT_EQ(messages[0].rfind("OpenGL vendor:", 0), 0u);
        EXPECT_EQ(messages[4], noConfigure);
    }
    // A run that waits for frames has no window that can present one: it says so, and fails rather than
    // going on for ever after the line.
    for (const char* setting : {"APPKIT_EXIT_AFTER_FRAMES=3", "APPKIT_SNAPSHOT=/dev/null"}) {
        ProcessOptions options =
            onWayland({runtimeDirectory, "WAYLAND_DISPLAY=wayland-silent", setting, shortLimit});
        ProcessResult result = run(kBrenvix, {}, options);
        EXPECT_EQ(result.exitCode, 1) << setting << ": " << result.err;
        std::vector<std::string> messages = logMessages(result.err, "brenvix");
        ASSERT_EQ(messages.size(), 6u) << setting << ": " << result.err;
        EXPECT_EQ(messages[4], noConfigure) << setting;
        EXPECT_EQ(messages[5],
                  "AppKit: no window can present a frame; APPKIT_EXIT_AFTER_FRAMES or APPKIT_SNAPSHOT "
                  "cannot be met, the run fails")
            << setting;
    }
    compositor.signal(SIGTERM);
    compositor.wait();
    fs::remove_all(runtime);
}

// A compositor that ends the connection with a protocol error (silent_compositor.cpp, told to refuse the
// toplevel: no real compositor does that to a client that keeps the protocol): one line, which names the
// object, gives the code once, as the protocol carries it (unsigned: wlroots' -1 arrives as 4294967295),
// and the compositor's message; status 1. Whether the program reads the error first or first finds the
// connection closed under a request, the line is the same.
TEST(BrenvixOnWayland, AProtocolErrorIsOneLineWithTheCodeOnce) {
    char runtime[] = "/tmp/appkit-refusing-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    const std::string runtimeDirectory = "XDG_RUNTIME_DIR=" + std::string(runtime);
    Process compositor(SILENT_COMPOSITOR, {"wayland-refusing", "get_toplevel"}, withEnv({runtimeDirectory}));
    ASSERT_TRUE(compositor.waitForErr("listening", kHangGuard)) << compositor.errSoFar();
    ProcessResult result =
        run(kBrenvix, {}, onWayland({runtimeDirectory, "WAYLAND_DISPLAY=wayland-refusing"}));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_EQ(messages.size(), 5u) << result.err;
    EXPECT_EQ(messages[0].rfind("OpenGL vendor:", 0), 0u);
    EXPECT_TRUE(std::regex_match(messages[4], std::regex("Wayland: protocol error 4294967295 on "
                                                         "xdg_surface@[0-9]+: get_toplevel is refused "
                                                         "here; exiting")))
        << messages[4];
    compositor.signal(SIGTERM);
    compositor.wait();
    fs::remove_all(runtime);
}

TEST(BrenvixOnWayland, LosingTheCompositorEndsItWithALineAndNonZeroStatus) {
    Weston compositor;
    Process app(kBrenvix, {}, onWayland({}));
    ASSERT_TRUE(app.waitForErr("GLSL version:", kHangGuard)) << app.errSoFar();
    compositor.kill();
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.signal, 0) << "a crash, not an exit";
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().rfind("Wayland: the connection to the compositor was lost", 0), 0u)
        << messages.back();
}

// The compositor lost after frames went out, a run that asked for a snapshot still gets the last frame
// that was presented, with a line saying so, and fails with status 1 all the same; lost before any frame
// went out (a compositor that never configures the window: silent_compositor.cpp), a line says that no
// snapshot was written, and why.
TEST(BrenvixOnWayland, LosingTheCompositorMidRunStillWritesTheLastFramePresented) {
    const std::string picture = temporaryPicture("lost-compositor");
    {
        WestonWithASeat seat;
        Process app(kBrenvix, {}, onWayland({"APPKIT_SNAPSHOT=" + picture}));
        // Frames went out: the compositor shows the window's background.
        ASSERT_TRUE(eventually([&] { return seat.span(kBrenvixClearColour).width > 0; })) << app.errSoFar();
        seat.compositor().kill();
        ProcessResult result = app.wait();
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.signal, 0) << "a crash, not an exit";
        std::vector<std::string> messages = logMessages(result.err, "brenvix");
        ASSERT_GE(messages.size(), 2u) << result.err;
        EXPECT_EQ(
            messages[messages.size() - 2].rfind("Wayland: the connection to the compositor was lost", 0), 0u)
            << result.err;
        EXPECT_EQ(messages.back(),
                  "AppKit: the compositor was lost; the last frame presented (480 x 480) was written to " +
                      picture);
        Picture written = readPng(picture);
        ASSERT_EQ(written.width, 480) << "no snapshot";
        ASSERT_EQ(written.height, 480);
        EXPECT_TRUE(isBrenvixBackground(written.at(2, 2))) << "the frame is brenvix's";
        fs::remove(picture);
    }
    char runtime[] = "/tmp/appkit-silent-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    const std::string runtimeDirectory = "XDG_RUNTIME_DIR=" + std::string(runtime);
    Process compositor(SILENT_COMPOSITOR, {"wayland-silent"}, withEnv({runtimeDirectory}));
    ASSERT_TRUE(compositor.waitForErr("listening", kHangGuard)) << compositor.errSoFar();
    Process app(kBrenvix, {},
                onWayland({runtimeDirectory, "WAYLAND_DISPLAY=wayland-silent", "WAYLAND_DEBUG=1",
                           "APPKIT_SNAPSHOT=" + picture}));
    // The toplevel is asked for: showing it waits for a configure that never comes.
    ASSERT_TRUE(app.waitForErr(".set_app_id(\"brenvix\")", kHangGuard)) << app.errSoFar();
    compositor.signal(SIGKILL);
    compositor.wait();
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_FALSE(messages.empty()) << result.err;
    EXPECT_EQ(messages.back(), "AppKit: the compositor was lost before any frame was presented; no snapshot "
                               "written to " +
                                   picture);
    EXPECT_FALSE(fs::exists(picture));
    fs::remove_all(runtime);
}

// A copy named in bytes that are not UTF-8 ("bren\xffvix") has an app id in UTF-8, as every Wayland string
// must be, its other bytes escaped as "\xNN": sway's tree, which its IPC sends as JSON, carries it so, and
// sway's criteria match the window by it.
TEST(BrenvixOnWayland, ACopyNamedInBytesThatAreNotUtf8HasAnAppIdInUtf8) {
    CopyNamedInOtherBytes copy;
    Sway compositor;
    Process app(copy.program(), {}, onWayland({}));
    // In JSON, the escape's backslash is doubled.
    const std::string appId = "bren\\\\xffvix";
    ASSERT_TRUE(eventually([&] { return compositor.hasWindow(appId); }))
        << run("/usr/bin/swaymsg", {"-t", "get_tree"}).out << app.errSoFar();
    std::string tree = run("/usr/bin/swaymsg", {"-t", "get_tree"}).out;
    EXPECT_EQ(tree.find('\xff'), std::string::npos) << "sway passes on bytes that are not UTF-8";
    // A criterion finds the window by it: sway marks it.
    EXPECT_TRUE(compositor.message({"[app_id=\"^bren.xffvix$\"]", "mark", "found-by-its-app-id"}));
    EXPECT_NE(run("/usr/bin/swaymsg", {"-t", "get_marks"}).out.find("\"found-by-its-app-id\""),
              std::string::npos);
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// A title longer than a Wayland message carries goes to the compositor cut, at a character's start, to
// what fits (4083 bytes), and the window is shown: sent whole, it would end the connection ("Data too big
// for buffer").
TEST(BundleAppOnWayland, ATitleTooLongForTheProtocolIsSentCut) {
    struct Case {
        const char* name;
        std::string character;
        std::size_t sent; // bytes of it the compositor gets
    };
    const Case cases[] = {
        {.name = "ASCII", .character = "t", .sent = 4083},
        {.name = "two bytes a character", .character = "\xc3\xa9", .sent = 4082},       // é
        {.name = "three bytes a character", .character = "\xe2\x82\xac", .sent = 4083}, // €
    };
    Weston compositor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            std::string title;
            while (title.size() < 5000)
                title += c.character;
            InstalledCopy copy("title = " + title + "\nwidth = 200\nheight = 100\n");
            ProcessResult result =
                run(copy.program(), {}, onWayland({"WAYLAND_DEBUG=1", "APPKIT_EXIT_AFTER_FRAMES=1"}));
            EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err.substr(0, 2000);
            std::size_t at = result.err.find(".set_title(\"");
            ASSERT_NE(at, std::string::npos) << c.name;
            at += 12;
            std::size_t end = result.err.find("\")", at);
            ASSERT_NE(end, std::string::npos) << c.name;
            EXPECT_EQ(result.err.substr(at, end - at), title.substr(0, c.sent)) << c.name;
        }();
    }
}

TEST(BundleAppOnWayland, ItsWindowPresentsItsBackground) {
    Weston compositor;
    Picture frame = lastFrameOnWayland(binDir() + "/bundle-app", 1);
    ASSERT_EQ(frame.width, 480);
    ASSERT_EQ(frame.height, 320);
    EXPECT_EQ(std::vector<int>(frame.at(240, 160), frame.at(240, 160) + 3),
              std::vector<int>({236, 236, 236}));
}

// Over the window's own surfaces the pointer is the window's own: a cursor set on entering them, as the
// client's protocol log shows (a nested compositor's picture does not show the host's cursor). For a
// compositor nested in this process's X display, whose 800 x 600 output is at its top-left.
void expectCursorSetOverTheContent(XClient& client) {
    Process app(kBrenvix, {}, onWayland({"WAYLAND_DEBUG=1"}));
    Geometry window{};
    ASSERT_TRUE(eventually([&] {
        return (window = client.colourSpan(kBrenvixClearColour, kNestedOutput)).width == 480;
    })) << app.errSoFar();
    // From outside the compositor's output, over the window's resize border, into the content, as a
    // user's pointer comes.
    ASSERT_EQ(run("/usr/bin/xdotool", {"mousemove", "1000", "750"}).exitCode, 0);
    ASSERT_EQ(run("/usr/bin/xdotool",
                  {"mousemove", std::to_string(window.x + window.width + 3), std::to_string(window.y + 240)})
                  .exitCode,
              0);
    ASSERT_EQ(run("/usr/bin/xdotool",
                  {"mousemove", std::to_string(window.x + window.width - 40), std::to_string(window.y + 240)})
                  .exitCode,
              0);
    // The view's subsurface: "get_subsurface(new id wl_subsurface@N, wl_surface@VIEW, wl_surface@WINDOW)".
    auto viewSurface = [&] {
        const std::string log = protocolLog(app.errSoFar());
        std::size_t at = log.find(".get_subsurface(new id wl_subsurface@");
        if (at == std::string::npos)
            return std::string();
        std::size_t start = log.find("wl_surface@", at);
        return log.substr(start, log.find(',', start) - start);
    };
    // An enter of our pointer on the view, with its serial, then a cursor set with that serial.
    auto cursorSetOnEntering = [&] {
        const std::string log = protocolLog(app.errSoFar());
        std::string view = viewSurface();
        for (std::size_t at = 0; !view.empty() && (at = log.find(".enter(", at)) != std::string::npos; ++at) {
            // "[timestamp] object.enter(...)": the timestamp may be padded with spaces.
            std::size_t objectStart = log.find("] ", log.rfind('\n', at) + 1) + 2;
            std::string object = log.substr(objectStart, at - objectStart);
            std::size_t open = at + 7;
            std::string serial = log.substr(open, log.find(',', open) - open);
            std::size_t lineEnd = log.find('\n', at);
            if (object.rfind("wl_pointer@", 0) != 0 ||
                log.substr(at, lineEnd - at).find(view + ",") == std::string::npos)
                continue;
            if (log.find("-> " + object + ".set_cursor(" + serial + ", wl_surface@", lineEnd) !=
                std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(cursorSetOnEntering)) << "no cursor set on entering " << viewSurface() << ":\n"
                                                 << linesNaming(app.errSoFar(), {"wl_pointer@"});
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(logMessages(result.err, "brenvix"));
}

// Weston's X11 backend inside Xvfb has a seat that XTEST drives: a user's clicks and drags reach the
// decorations libdecor draws (Weston offers no server-side ones).
class BrenvixOnWaylandWithASeat : public ::testing::Test {
protected:
    // The brenvix window's content on the screen: the rectangle its clear colour spans.
    Geometry content() { return _seat.span(kBrenvixClearColour); }
    // Whether libdecor has drawn its title bar above `window`'s content: dark while the window is active,
    // grey while it is not.
    bool titleBarDrawn(const Geometry& window) {
        uint32_t bar = _seat.client().screenPixel(window.x + 4, window.y - 12);
        return bar == 0x080706 || bar == 0x303030;
    }
    // Clicks a point of libdecor's title bar, `fromRight` pixels in from the content's right edge, in the
    // middle of the 24-pixel bar above it (its buttons are 32 pixels wide: close, maximise, minimise),
    // once the bar is drawn there. The pointer comes to rest over it before the button goes down.
    bool clickTitleBar(const Geometry& window, int fromRight, int clicks = 1) {
        if (!eventually([&] { return titleBarDrawn(window); }))
            return false;
        return run("/usr/bin/xdotool", {"mousemove", std::to_string(window.x + window.width - fromRight),
                                        std::to_string(window.y - 12)})
                       .exitCode == 0 &&
               run("/usr/bin/xdotool", {"click", "--repeat", std::to_string(clicks), "--delay", "50", "1"})
                       .exitCode == 0;
    }
    // The close button of libdecor's title bar, 16 pixels in from the content's right edge.
    void clickClose(const Geometry& window) { ASSERT_TRUE(clickTitleBar(window, 17)) << "no title bar"; }

    WestonWithASeat _seat;
};

TEST_F(BrenvixOnWaylandWithASeat, TheDecorationsCloseButtonQuitsItWithStatusZero) {
    Process app(kBrenvix, {}, onWayland({}));
    Geometry window{};
    ASSERT_TRUE(eventually([&] { return (window = content()).width == 480 && window.height == 480; }))
        << app.errSoFar();
    clickClose(window);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(logMessages(result.err, "brenvix").size(), 4u) << result.err;
}

TEST_F(BrenvixOnWaylandWithASeat, AUsersResizeReachesTheViewWhichKeepsTheCubeSquare) {
    std::string picture = temporaryPicture("wayland-resized");
    Process app(kBrenvix, {}, onWayland({"APPKIT_SNAPSHOT=" + picture}));
    Geometry window{};
    ASSERT_TRUE(eventually([&] { return (window = content()).width == 480 && window.height == 480; }))
        << app.errSoFar();
    // Drag the bottom-right corner, just outside the content, 120 right and 20 down. The compositor
    // starts the resize once the client has answered the press, so the pointer keeps moving, as a
    // user's would, until the window follows.
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(window.x + window.width + 2),
                         std::to_string(window.y + window.height + 2), "mousedown", "1"}));
    int step = 0;
    Geometry resized{};
    ASSERT_TRUE(eventually([&] {
        ++step;
        xdotool({"mousemove", std::to_string(window.x + window.width + 122 + step % 2),
                 std::to_string(window.y + window.height + 22)});
        return (resized = content()).width >= 600;
    })) << "the drag did not resize it";
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(eventually([&] {
        Geometry now = content();
        bool settled = now.width == resized.width && now.height == resized.height;
        resized = now;
        return settled;
    }));
    EXPECT_GT(resized.height, 480);
    clickClose(resized);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The last frame is of a new size, larger both ways (the drag's last steps may still have been on
    // their way when the screen was read), with the cube square in it.
    Picture frame = readPng(picture);
    EXPECT_GE(frame.width, 600);
    EXPECT_GT(frame.height, 480);
    auto isClear = [](const uint8_t* p) { return p[0] == 0x1a && p[1] == 0x1f && p[2] == 0x2e; };
    int across = 0;
    int down = 0;
    for (int x = 0; x < frame.width; ++x)
        across += !isClear(frame.at(x, frame.height / 2));
    for (int y = 0; y < frame.height; ++y)
        down += !isClear(frame.at(frame.width / 2, y));
    EXPECT_GT(across, 0);
    EXPECT_NEAR(across, down, frame.height / 4) << "the cube was stretched";
    fs::remove(picture);
}

// The keys still reach the window after a click, into the content (the compositor then gives the
// keyboard to the OpenGL view's subsurface) or on the title bar (to libdecor's own surface).
TEST_F(BrenvixOnWaylandWithASeat, TheKeysWorkAfterAClickIntoTheContentOrOnTheTitleBar) {
    struct Case {
        const char* name;
        int fromRight; // where the click goes, in from the content's right edge
        bool onTitleBar;
        const char* keys;
    };
    const Case cases[] = {
        {.name = "a click into the content, Ctrl+W", .fromRight = 240, .onTitleBar = false, .keys = "ctrl+w"},
        {.name = "a click into the content, Ctrl+Q", .fromRight = 240, .onTitleBar = false, .keys = "ctrl+q"},
        {.name = "a click on the title bar, Ctrl+Q", .fromRight = 200, .onTitleBar = true, .keys = "ctrl+q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            Process app(kBrenvix, {}, onWayland({"WAYLAND_DEBUG=1"}));
            Geometry window{};
            ASSERT_TRUE(eventually([&] { return (window = content()).width == 480; }))
                << c.name << app.errSoFar();
            int x = window.x + window.width - c.fromRight;
            int y = c.onTitleBar ? window.y - 12 : window.y + 240;
            ASSERT_EQ(
                run("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"})
                    .exitCode,
                0);
            ASSERT_EQ(run("/usr/bin/xdotool", {"key", c.keys}).exitCode, 0);
            ProcessResult result = app.wait();
            EXPECT_EQ(result.exitCode, 0)
                << c.name << ": " << testing::PrintToString(logMessages(result.err, "brenvix"));
            EXPECT_FALSE(result.timedOut)
                << c.name << ": the keys did nothing; the window at " << window.x << ", " << window.y
                << ", clicked at " << x << ", " << y << "; its input:\n"
                << linesNaming(result.err, {"wl_keyboard@", "wl_pointer@", "configure("});
            ASSERT_TRUE(eventually([&] { return content().width == 0; })) << "the window is gone";
        }();
    }
}

// Maximised with the decoration's button and restored with it again, the window returns to the size it
// had: the compositor's restoring configure leaves the size to the client (0 × 0).
TEST_F(BrenvixOnWaylandWithASeat, RestoredAfterMaximisingItHasItsSizeAgain) {
    Process app(kBrenvix, {}, onWayland({}));
    Geometry window{};
    ASSERT_TRUE(eventually([&] { return (window = content()).width == 480 && window.height == 480; }))
        << app.errSoFar();
    ASSERT_TRUE(clickTitleBar(window, 49));
    // Maximised, and settled there (the decorations move after the content has grown).
    Geometry maximised{};
    ASSERT_TRUE(eventually([&] {
        Geometry now = content();
        bool settled = now.width > 600 && now.x == maximised.x && now.y == maximised.y &&
                       now.width == maximised.width && now.height == maximised.height;
        maximised = now;
        return settled;
    })) << "not maximised";
    ASSERT_TRUE(clickTitleBar(maximised, 49));
    Geometry restored{};
    ASSERT_TRUE(eventually([&] { return (restored = content()).width < 600 && restored.width > 0; }))
        << "not restored";
    ASSERT_TRUE(eventually([&] { return (restored = content()).width == 480 && restored.height == 480; }))
        << "restored to " << restored.width << " x " << restored.height;
    clickClose(restored);
    EXPECT_EQ(app.wait().exitCode, 0);
}

TEST_F(BrenvixOnWaylandWithASeat, ThePointerOverTheContentIsTheCursorThemesDefault) {
    expectCursorSetOverTheContent(_seat.client());
}

// GNOME's mutter, nested in an Xvfb, showed no pointer over the content, or the last one libdecor set
// over the decorations: the same holds there.
TEST(BrenvixOnMutter, ThePointerOverTheContentIsTheCursorThemesDefault) {
    Xvfb server{"1024x768x24"};
    Mutter compositor;
    XClient client;
    expectCursorSetOverTheContent(client);
}

TEST_F(BrenvixOnWaylandWithASeat, CtrlQAndCtrlWFromTheKeyboardEndItWithStatusZero) {
    for (const char* keys : {"ctrl+q", "ctrl+w"}) {
        Process app(kBrenvix, {}, onWayland({}));
        Geometry window{};
        ASSERT_TRUE(eventually([&] { return (window = content()).width == 480; })) << app.errSoFar();
        // The pointer over the window: Xvfb's focus follows it into the compositor's window, and the
        // compositor has given the new window its keyboard.
        ASSERT_EQ(run("/usr/bin/xdotool",
                      {"mousemove", std::to_string(window.x + 240), std::to_string(window.y + 240)})
                      .exitCode,
                  0);
        ASSERT_EQ(run("/usr/bin/xdotool", {"key", keys}).exitCode, 0);
        ProcessResult result = app.wait();
        EXPECT_EQ(result.exitCode, 0) << keys << ": " << result.err;
        EXPECT_EQ(logMessages(result.err, "brenvix").size(), 4u) << keys << ": " << result.err;
        ASSERT_TRUE(eventually([&] { return content().width == 0; })) << "the window is gone";
    }
}

// The platform's keys through the seat, told apart: Ctrl+W closes the window and bundle-app, told not to
// quit then, goes on; Ctrl+Q ends it. They hold whatever the keyboard's state, as on X11 (see
// Keyboard.h): the compositor takes the keymap and its state from the X server.
TEST(BundleAppOnWaylandWithASeat, TheKeysCloseOrQuitWhateverTheKeyboardsState) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            WestonWithASeat seat([&] { return giveKeyboardLayouts(c); });
            XClient& client = seat.client();
            InstalledCopy copy(kKeysBundle);
            Process app(copy.program(), {}, onWayland({}));
            Geometry window{};
            ASSERT_TRUE(eventually([&] { return (window = seat.span(kWindowBackground)).width == 200; }))
                << c.name << ": " << app.errSoFar();
            // The pointer over the window: Xvfb's focus follows it into the compositor's window, and the
            // compositor has given the new window its keyboard.
            ASSERT_EQ(run("/usr/bin/xdotool",
                          {"mousemove", std::to_string(window.x + 100), std::to_string(window.y + 50)})
                          .exitCode,
                      0);
            ASSERT_TRUE(typeKeyCase(client, c)) << c.name;
            if (c.outcome == KeyCase::Quits) {
                ProcessResult result = app.wait();
                EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
                EXPECT_EQ(result.signal, 0) << c.name << ": it did not quit";
                return; // the next case
            }
            ASSERT_TRUE(eventually([&] { return seat.span(kWindowBackground).width == 0; }))
                << c.name << ": the window stayed";
            // Still running after its window went: only a kill ends it.
            app.signal(SIGKILL);
            EXPECT_EQ(app.wait().signal, SIGKILL) << c.name << ": it quit";
        }();
    }
}

// sway, a tiling compositor that draws server-side decorations, headless and run as an unprivileged user.

// Asked for client-side decorations at any time, the window draws them (libdecor does): new surfaces of
// its own after the compositor configured the new mode.
TEST(BrenvixOnSway, ClientSideDecorationsOnRequestAreDrawn) {
    Sway compositor;
    Process app(kBrenvix, {}, onWayland({"WAYLAND_DEBUG=1"}));
    ASSERT_TRUE(eventually([&] { return compositor.hasWindow("brenvix"); })) << app.errSoFar();
    ASSERT_TRUE(compositor.message({"[app_id=brenvix]", "floating", "enable"}));
    ASSERT_TRUE(compositor.message({"[app_id=brenvix]", "border", "csd"}));
    const std::string clientSide = "zxdg_toplevel_decoration_v1@";
    auto decorationsDrawn = [&] {
        const std::string log = protocolLog(app.errSoFar());
        // The mode the compositor configured: 1, client-side; then the decorations' subsurfaces.
        std::size_t configured = log.find(".configure(1)", log.find(clientSide));
        return configured != std::string::npos &&
               log.find(".get_subsurface(", configured) != std::string::npos;
    };
    EXPECT_TRUE(eventually(decorationsDrawn)) << "no decorations drawn after the compositor asked for them";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait().exitCode, 0);
}

// A launcher's activation token gives the first window the focus, as a launcher uses it: a real token
// from the compositor, asked by a launcher whose window has the focus (taken from another window), with
// the serial of a key typed into it through the seat and its surface. sway, told to focus a window that
// asks with a token and never to give a new brenvix window the focus by itself, takes the token only
// for a surface that has its role and content (the token goes out once the window has them), and sway
// 1.10 only from a launcher that asked so: a token asked without the key's serial, or without the
// launcher's surface, marks the window urgent instead, and the focus stays with the launcher.
TEST(BrenvixOnSway, ALaunchersTokenGivesTheFirstWindowTheFocus) {
    Sway compositor("focus_on_window_activation focus\nno_focus [app_id=brenvix]");
    Process holder(bundleAppPath(), {}, onWayland({}));
    ASSERT_TRUE(eventually([&] { return compositor.focused("bundle-app"); })) << holder.errSoFar();
    Launcher launcher;
    std::string why;
    ASSERT_TRUE(launcher.ready(why)) << why;
    ASSERT_TRUE(eventually([&] { return compositor.focused("launcher"); })) << "the launcher has no focus";
    std::string token = launcher.tokenForAKeyTyped("brenvix", why);
    ASSERT_FALSE(token.empty()) << why;
    Process app(kBrenvix, {}, onWayland({"XDG_ACTIVATION_TOKEN=" + token}));
    ASSERT_TRUE(eventually([&] { return compositor.hasWindow("brenvix"); })) << app.errSoFar();
    EXPECT_TRUE(eventually([&] { return compositor.focused("brenvix"); }))
        << "the window did not take the focus with the token";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait().exitCode, 0);
    holder.signal(SIGTERM);
    EXPECT_EQ(holder.wait().exitCode, 0);
}

// A launcher that connects to the compositor and hands the connection over in WAYLAND_SOCKET, with no
// WAYLAND_DISPLAY (as compositors start their helper clients): the program's window goes to that
// compositor, as with WAYLAND_DISPLAY, never offscreen.
TEST(BrenvixOnSway, ASocketHandedOverInWaylandSocketIsTheCompositor) {
    Sway compositor;
    int connection = socket(AF_UNIX, SOCK_STREAM, 0); // inherited by the program
    ASSERT_GE(connection, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", std::getenv("XDG_RUNTIME_DIR"),
                  compositor.socket().c_str());
    ASSERT_EQ(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ProcessOptions handedOver = withEnv({"WAYLAND_SOCKET=" + std::to_string(connection)});
    handedOver.unsetEnv = {"APPKIT_BACKEND", "DISPLAY", "WAYLAND_DISPLAY"};
    Process app(kBrenvix, {}, handedOver);
    close(connection);
    EXPECT_TRUE(eventually([&] { return compositor.hasWindow("brenvix"); }))
        << "no window on the compositor: " << app.errSoFar();
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_EQ(messages.size(), 4u) << result.err;
    EXPECT_EQ(messages[0].rfind("OpenGL vendor:", 0), 0u);
}

// A compositor that configures the window with no room inside it (its frame or border larger than the
// size: sway with a huge border, or floating at 1 × 1 with its title bar, KWin with a frame of 1 × 1 around
// its title bar) sends a size below 0, or 1 × 1 where it keeps the window that much itself, by its release:
// the window answers with a geometry of at least 1 × 1, never one that the compositor ends the connection
// for, and lives on; given room again, it takes it. Each case takes whichever the compositor in place
// sends (BrenvixOnSway. and BrenvixOnKWin.WithNoRoomInsideItAnswersWithAGeometryTheProtocolAllowsAndLivesOn).
// One case: what the compositor in place is made to do.
struct NoRoomCase {
    std::string name;
    std::function<bool()> leaveNoRoom;
    std::function<bool()> giveRoom;
    std::function<bool()> hasRoom; // the compositor shows the window with room inside
};

void expectItLivesWithNoRoomInside(const NoRoomCase& c) {
    Process app(kBrenvix, {}, onWayland({"WAYLAND_DEBUG=1"}));
    ASSERT_TRUE(eventually(c.hasRoom)) << c.name << ": never shown: " << app.errSoFar();
    const std::size_t squeezed = app.errSoFar().size();
    ASSERT_TRUE(c.leaveNoRoom()) << c.name;
    // The configure with little or no room comes (a size below 0, or 1 x 1 from a compositor that
    // keeps the window that much itself), and is answered.
    LoggedSize noRoom;
    ASSERT_TRUE(eventually([&] {
        for (const LoggedSize& size : loggedSizes(app.errSoFar(), kToplevelConfigure, squeezed))
            if (size.width != 0 && size.height != 0 && size.width < 100 && size.height < 100) {
                noRoom = size;
                return !loggedSizes(app.errSoFar(), kWindowGeometry, noRoom.end).empty();
            }
        return false;
    })) << c.name
        << ": no configure without room was answered: " << linesNaming(app.errSoFar(), {"xdg_"});
    // The compositor has read that answer before it is given room, and shows the window so. Room given
    // while the answer is still on its way can be lost to it, as a person's resize, coming later, is not:
    // sway holds a command that comes while it waits for the window's answer to the squeeze, and then
    // takes a floating window's size from that answer, over the size the command asked for. Its tree
    // shows what it was told at once, before the answer comes, so that alone does not tell.
    ASSERT_TRUE(eventually([&] { return answerRead(app.errSoFar(), noRoom.end); }))
        << c.name << ": the compositor never read the answer: " << linesNaming(app.errSoFar(), {"xdg_"});
    ASSERT_TRUE(eventually([&] { return !c.hasRoom(); })) << c.name << ": the compositor never showed it so";
    ASSERT_TRUE(c.giveRoom()) << c.name << ", gone? "
                              << ::testing::PrintToString(logMessages(app.errSoFar(), "brenvix"));
    EXPECT_TRUE(eventually(c.hasRoom)) << c.name << ": not given room again: " << app.errSoFar();
    app.signal(SIGTERM);
    ProcessResult result = app.wait();
    EXPECT_EQ(result.exitCode, 0) << c.name << ": "
                                  << ::testing::PrintToString(logMessages(result.err, "brenvix"));
    for (const LoggedSize& size : loggedSizes(result.err, kWindowGeometry))
        EXPECT_TRUE(size.width >= 1 && size.height >= 1)
            << c.name << ": a geometry of " << size.width << " x " << size.height;
    // The compositor was told the least the window can be: some room inside.
    std::vector<LoggedSize> least = loggedSizes(result.err, kMinimumSize);
    ASSERT_FALSE(least.empty()) << c.name << ": no minimum size";
    for (const LoggedSize& size : least)
        EXPECT_TRUE(size.width >= 1 && size.height >= 1)
            << c.name << ": a minimum of " << size.width << " x " << size.height;
    // The answer is as small as it may be: no wider or taller than it must be.
    std::vector<LoggedSize> answer = loggedSizes(result.err, kWindowGeometry, noRoom.end);
    ASSERT_FALSE(answer.empty()) << c.name;
    EXPECT_EQ(answer[0].width, std::max(1, noRoom.width)) << c.name << " for " << noRoom.width;
    EXPECT_EQ(answer[0].height, std::max(1, noRoom.height)) << c.name << " for " << noRoom.height;
}

TEST(BrenvixOnSway, WithNoRoomInsideItAnswersWithAGeometryTheProtocolAllowsAndLivesOn) {
    const std::string window = "[app_id=brenvix]";
    std::optional<Sway> sway;
    // A command for sway about the window.
    auto swayDoes = [&](std::vector<std::string> command) {
        command.insert(command.begin(), window);
        return std::function<bool()>([&sway, command] { return sway->message(command); });
    };
    auto givesRoom = [&] { return sway->placement("brenvix").content.width > 100; };
    sway.emplace();
    expectItLivesWithNoRoomInside({"tiled, a border wider than the output",
                                   swayDoes({"border", "pixel", "600"}), swayDoes({"border", "pixel", "2"}),
                                   givesRoom});
    sway.emplace("floating_minimum_size 1 x 1\nfor_window " + window + " floating enable");
    expectItLivesWithNoRoomInside({"floating at 1 x 1", swayDoes({"resize", "set", "1", "1"}),
                                   swayDoes({"resize", "set", "400", "300"}), givesRoom});
}

TEST(BrenvixOnKWin, WithNoRoomInsideItAnswersWithAGeometryTheProtocolAllowsAndLivesOn) {
    KWin compositor;
    auto frame = [&](int width, int height) {
        return compositor.runScript("const all = workspaceWindows();\n"
                                    "for (let i = 0; i < all.length; ++i)\n"
                                    "    if (all[i].resourceClass == 'brenvix')\n"
                                    "        all[i].frameGeometry = {x: 100, y: 100, width: " +
                                    std::to_string(width) + ", height: " + std::to_string(height) + "};\n");
    };
    expectItLivesWithNoRoomInside({"a frame of 1 x 1", [&] { return frame(1, 1); },
                                   [&] { return frame(300, 300); },
                                   [&] { return compositor.geometry("brenvix").bufferWidth > 100; }});
}

// On KDE's KWin, which decorates the window itself: made smaller by KWin (restored after maximising, or
// given a smaller frame by a script), the window's frame follows its content, and does not stay larger
// around the smaller window, its buttons off screen. The decoration is a title bar and borders as KWin's
// theme draws them (thin ones on each side and below, or none at the sides, by its release), measured
// once the window is placed: the same whatever the window's size.
TEST(BrenvixOnKWin, MadeSmallerItsFrameFollowsTheContent) {
    KWin compositor;
    Process app(kBrenvix, {}, onWayland({}));
    KWin::Geometry placed;
    ASSERT_TRUE(eventually([&] {
        placed = compositor.geometry("brenvix");
        return placed.bufferWidth == 480 && placed.bufferHeight == 480 && placed.frameWidth >= 480 &&
               placed.frameHeight > 480;
    })) << "KWin never framed the window (last seen: frame "
        << placed.frameWidth << " x " << placed.frameHeight << " around " << placed.bufferWidth << " x "
        << placed.bufferHeight << "): " << app.errSoFar();
    const int sides = placed.frameWidth - placed.bufferWidth;
    const int titleBar = placed.frameHeight - placed.bufferHeight;
    auto settles = [&](int width, int height) {
        return eventually([&] {
            placed = compositor.geometry("brenvix");
            return placed.bufferWidth == width && placed.bufferHeight == height &&
                   placed.frameWidth == width + sides && placed.frameHeight > height;
        });
    };
    auto forBrenvix = [](const std::string& action) {
        return "const all = workspaceWindows();\n"
               "for (let i = 0; i < all.length; ++i)\n"
               "    if (all[i].resourceClass == 'brenvix') { const w = all[i]; " +
               action + " }\n";
    };
    ASSERT_TRUE(compositor.runScript(forBrenvix("w.setMaximize(true, true);")));
    ASSERT_TRUE(eventually([&] { return compositor.geometry("brenvix").bufferWidth == 1024; }))
        << "not maximised";
    ASSERT_TRUE(compositor.runScript(forBrenvix("w.setMaximize(false, false);")));
    EXPECT_TRUE(settles(480, 480)) << "restored: frame " << placed.frameWidth << " x " << placed.frameHeight
                                   << " around " << placed.bufferWidth << " x " << placed.bufferHeight;
    EXPECT_EQ(placed.frameHeight - placed.bufferHeight, titleBar);
    ASSERT_TRUE(compositor.runScript(
        forBrenvix("w.frameGeometry = {x: 100, y: 100, width: " + std::to_string(300 + sides) +
                   ", height: " + std::to_string(300 + titleBar) + "};")));
    EXPECT_TRUE(settles(300, 300)) << "made smaller: frame " << placed.frameWidth << " x "
                                   << placed.frameHeight << " around " << placed.bufferWidth << " x "
                                   << placed.bufferHeight;
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait().exitCode, 0);
}

// A socket that accepts the connection and says nothing, as a hung compositor's does: after the time its
// setting gives (here a short one), one line naming it, then X11 where DISPLAY names a display, or status
// 1; never a silent wait for ever.
TEST(WaylandChoice, ACompositorThatNeverAnswers) {
    char runtime[] = "/tmp/appkit-hung-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/wayland-hung", runtime);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0); // connections wait in its backlog, never accepted or answered
    auto line = [](const char* seconds) {
        return "Wayland: cannot use the compositor \"wayland-hung\": it accepted the connection but did not "
               "answer within " +
               std::string(seconds) + " seconds";
    };
    ProcessOptions alone = withEnv({"XDG_RUNTIME_DIR=" + std::string(runtime), "WAYLAND_DISPLAY=wayland-hung",
                                    "APPKIT_CONNECT_TIMEOUT=0.5"});
    alone.unsetEnv = {"APPKIT_BACKEND", "DISPLAY"};
    ProcessResult result = run(kBrenvix, {}, alone);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(logMessages(result.err, "brenvix"), std::vector<std::string>{line("0.5")});

    // The X server that the window goes to then answers within the same limit: the default here, so that
    // what is judged is the compositor's silence, never how fast a real server answers on a busy machine.
    Xvfb server;
    ProcessOptions both = withEnv({"XDG_RUNTIME_DIR=" + std::string(runtime), "WAYLAND_DISPLAY=wayland-hung",
                                   "APPKIT_EXIT_AFTER_FRAMES=3"});
    both.unsetEnv = {"APPKIT_BACKEND"};
    result = run(kBrenvix, {}, both);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_GE(messages.size(), 3u) << result.err;
    EXPECT_EQ(messages[0], line("5"));
    EXPECT_EQ(messages[1], "AppKit: the Wayland compositor cannot be had; windows go to the X display \"" +
                               server.display() + "\"");
    EXPECT_EQ(messages[2].rfind("OpenGL vendor:", 0), 0u);
    close(listener);
    fs::remove_all(runtime);
}

// With no compositor to reach: one line and status 1, unless an X display is named too, where the window
// goes after a line saying so.
TEST(WaylandChoice, ACompositorThatCannotBeReached) {
    char runtime[] = "/tmp/appkit-empty-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    ProcessOptions alone = withEnv({"XDG_RUNTIME_DIR=" + std::string(runtime), "WAYLAND_DISPLAY=nowhere"});
    alone.unsetEnv = {"APPKIT_BACKEND", "DISPLAY"};
    ProcessResult result = run(kBrenvix, {}, alone);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(logMessages(result.err, "brenvix"),
              std::vector<std::string>{
                  "Wayland: cannot connect to the compositor \"nowhere\": No such file or directory"});

    ProcessOptions asked = withEnv({"XDG_RUNTIME_DIR=" + std::string(runtime), "APPKIT_BACKEND=wayland"});
    asked.unsetEnv = {"WAYLAND_DISPLAY", "DISPLAY"};
    result = run(kBrenvix, {}, asked);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(logMessages(result.err, "brenvix").size(), 1u) << result.err;

    // What libwayland says of it is the reason in that one line, not a line of its own.
    ProcessOptions noRuntime = withEnv({"WAYLAND_DISPLAY=nowhere", "APPKIT_BACKEND=wayland"});
    noRuntime.unsetEnv = {"XDG_RUNTIME_DIR", "DISPLAY"};
    result = run(kBrenvix, {}, noRuntime);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(
        logMessages(result.err, "brenvix"),
        std::vector<std::string>{"Wayland: cannot connect to the compositor \"nowhere\": XDG_RUNTIME_DIR "
                                 "is invalid or not set in the environment."});
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line, and nothing else: " << result.err;

    Xvfb server;
    ProcessOptions both = withEnv(
        {"XDG_RUNTIME_DIR=" + std::string(runtime), "WAYLAND_DISPLAY=nowhere", "APPKIT_EXIT_AFTER_FRAMES=3"});
    both.unsetEnv = {"APPKIT_BACKEND"};
    result = run(kBrenvix, {}, both);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> messages = logMessages(result.err, "brenvix");
    ASSERT_EQ(messages.size(), 6u) << result.err;
    EXPECT_EQ(messages[1], "AppKit: the Wayland compositor cannot be had; windows go to the X display \"" +
                               server.display() + "\"");
    EXPECT_EQ(messages[2].rfind("OpenGL vendor:", 0), 0u);
    fs::remove(runtime);
}

} // namespace
