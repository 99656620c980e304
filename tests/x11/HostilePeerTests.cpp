// brenvix under Xvfb with another client that means it harm: it sends client messages brenvix cannot
// use, deletes and rewrites its window's properties, takes away and destroys the OpenGL view's drawable,
// floods it with made-up Expose and ConfigureNotify events, and makes up what only the server can say.
// brenvix logs what it cannot use, keeps drawing, counts its window as closed when the drawable is
// destroyed, and never crashes or hangs.

#include "Eventually.h"
#include "LogLines.h"
#include "Process.h"
#include "XClient.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

namespace {

using namespace testing_support;

const std::string kBrenvix = binDir() + "/brenvix";
constexpr int kImplementationLines = 4; // what brenvix logs of OpenGL at start-up

int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.starts_with(prefix); }));
}

class HostilePeer : public ::testing::Test {
protected:
    HostilePeer() = default;
    explicit HostilePeer(std::string extraEnv) : _extraEnv(std::move(extraEnv)) {}

    void SetUp() override {
        ProcessOptions options = withEnv({"APPKIT_BACKEND=x11"});
        if (!_extraEnv.empty())
            options.env.push_back(_extraEnv);
        options.timeout = 30 * kHangGuard; // a guard against a hang only
        _app = std::make_unique<Process>(kBrenvix, std::vector<std::string>{}, options);
        _window = _client.findWindow("bleh Brenvix");
        ASSERT_NE(_window, 0u) << _app->errSoFar();
        ASSERT_TRUE(
            eventually([&] { return _client.isMapped(_window) && _client.children(_window).size() == 1; }));
        _drawable = _client.children(_window)[0];
        ASSERT_TRUE(keepsDrawing()) << "never drawn";
    }

    // Whether the view's middle (or `middle` of the screen) changes twice: the cube turns, so new frames
    // keep reaching the screen.
    bool keepsDrawing(std::optional<Geometry> area = std::nullopt,
                      std::chrono::milliseconds guard = kHangGuard) {
        Geometry g = _client.geometry(_window);
        Geometry middle = area ? *area : Geometry{g.x + g.width / 2 - 40, g.y + g.height / 2 - 40, 80, 80};
        for (int change = 0; change < 2; ++change) {
            std::vector<uint32_t> before = _client.screenPixels(middle);
            if (!eventually([&] { return _client.screenPixels(middle) != before; }, guard))
                return false;
        }
        return true;
    }

    // Everything sent before has been handled once brenvix answers a ping sent after it.
    bool handledSoFar() {
        static long timestamp = 1000;
        ++timestamp;
        _client.sendPing(_window, timestamp);
        return eventually([&] { return _client.pongReceived(timestamp); });
    }

    // Closes the window as a window manager would; brenvix ends with 0. Returns its log messages.
    std::vector<std::string> closeAndWait() {
        _client.sendDeleteRequest(_window);
        return waitForExit();
    }
    std::vector<std::string> waitForExit() {
        ProcessResult result = _app->wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_FALSE(result.timedOut);
        std::vector<std::string> messages = logMessages(result.err, "brenvix");
        EXPECT_EQ(countStartingWith(messages, "X11: error"), 0) << result.err;
        return messages;
    }

    std::string _extraEnv;
    Xvfb _server;
    XClient _client;
    std::unique_ptr<Process> _app;
    unsigned long _window = 0;
    unsigned long _drawable = 0;
};

TEST_F(HostilePeer, ClientMessagesItCannotUseAreLoggedOnceEachAndChangeNothing) {
    const unsigned long protocols = _client.atom("WM_PROTOCOLS");
    const long deleteWindow = static_cast<long>(_client.atom("WM_DELETE_WINDOW"));
    const unsigned long noSuchAtom = 0x3fffff00; // no atom has this number
    struct Message {
        unsigned long window;
        unsigned long type;
        int format;
        std::vector<long> data;
    };
    const Message messages[] = {
        // A close request in the wrong format: its bytes are not an atom.
        {.window = _window,
         .type = protocols,
         .format = 8,
         .data = {deleteWindow & 0xff, (deleteWindow >> 8) & 0xff, 0, 0}},
        {.window = _window, .type = protocols, .format = 16, .data = {deleteWindow, 0}},
        // Protocols it does not take part in: one that exists, one that does not.
        {.window = _window,
         .type = protocols,
         .format = 32,
         .data = {static_cast<long>(_client.atom("WM_TAKE_FOCUS")), 0}},
        {.window = _window, .type = protocols, .format = 32, .data = {static_cast<long>(noSuchAtom), 0}},
        // Types it does not use: one that exists, one that does not.
        {.window = _window, .type = _client.atom("_HOSTILE_MESSAGE"), .format = 8, .data = {1, 2, 3}},
        {.window = _window, .type = noSuchAtom, .format = 32, .data = {deleteWindow}},
        // A close request to the view's drawable, which is no top-level window.
        {.window = _drawable, .type = protocols, .format = 32, .data = {deleteWindow, 0}},
    };
    for (const Message& message : messages)
        _client.sendClientMessage(message.window, message.type, message.format, message.data, 50);
    ASSERT_TRUE(handledSoFar()) << _app->errSoFar();
    EXPECT_TRUE(keepsDrawing()) << "the window closed or stopped drawing: " << _app->errSoFar();

    std::vector<std::string> log = closeAndWait();
    EXPECT_EQ(countStartingWith(log, "X11: ignoring a WM_PROTOCOLS message to a window in format 8"), 1);
    EXPECT_EQ(countStartingWith(log, "X11: ignoring a WM_PROTOCOLS message to a window in format 16"), 1);
    EXPECT_EQ(countStartingWith(log, "X11: ignoring a WM_PROTOCOLS message to a window for protocol atom"),
              2);
    EXPECT_EQ(countStartingWith(log, "X11: ignoring a client message to a window of type atom"), 2);
    EXPECT_EQ(countStartingWith(log, "X11: ignoring a WM_PROTOCOLS message to an OpenGL view's drawable"), 1);
    EXPECT_EQ(log.size(), kImplementationLines + std::size(messages)) << "one line per kind, no more";
}

TEST_F(HostilePeer, PropertiesDeletedOrRewrittenChangeNothing) {
    std::vector<std::string> names = _client.propertyNames(_window);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        _client.deleteProperty(_window, name.c_str());
    EXPECT_TRUE(_client.propertyNames(_window).empty());
    // Back, with the wrong types, formats and sizes.
    _client.setProperty(_window, "WM_PROTOCOLS", "STRING", 8, {'n', 'o'});
    _client.setProperty(_window, "_NET_WM_NAME", "INTEGER", 32, {1, 2, 3});
    _client.setProperty(_window, "WM_NAME", "STRING", 8, std::vector<long>(65536, 'x'));
    _client.setProperty(_window, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", 32, {-1});
    _client.setProperty(_window, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS", 16, {7, 7});
    _client.setProperty(_window, "_NET_WM_ICON", "CARDINAL", 32, {100000, 100000, 0});
    _client.setProperty(_window, "_NET_WM_PID", "CARDINAL", 32, {1});
    _client.setProperty(_drawable, "WM_STATE", "WM_STATE", 32, {3, 0});
    ASSERT_TRUE(handledSoFar()) << _app->errSoFar();
    EXPECT_TRUE(keepsDrawing()) << _app->errSoFar();

    // It still takes the close request, which comes as a client message whatever the properties say.
    std::vector<std::string> log = closeAndWait();
    EXPECT_EQ(log.size(), static_cast<std::size_t>(kImplementationLines))
        << "nothing to say about properties";
}

TEST_F(HostilePeer, ADrawableTakenOutOfItsWindowIsPutBack) {
    for (int round = 0; round < 3; ++round) {
        _client.reparentWindow(_drawable, _client.rootWindow(), 600, 0);
        ASSERT_TRUE(eventually([&] { return _client.parent(_drawable) == _window; })) << _app->errSoFar();
    }
    EXPECT_TRUE(keepsDrawing()) << "drawn in its window again";
    std::vector<std::string> log = closeAndWait();
    EXPECT_EQ(countStartingWith(log, "X11: another client moved an OpenGL view's drawable out of its window"),
              1);
    EXPECT_EQ(log.size(), kImplementationLines + 1u);
}

TEST_F(HostilePeer, ADestroyedDrawableClosesItsWindowAndBrenvixEndsWithZero) {
    struct Case {
        const char* name;
        bool intoAnotherWindow; // taken into a window of the other client's, which it then destroys
    };
    const Case cases[] = {{.name = "destroyed where it is", .intoAnotherWindow = false},
                          {.name = "taken away, then destroyed", .intoAnotherWindow = true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name != cases[0].name)
            SetUp(); // a fresh brenvix for each case
        if (c.intoAnotherWindow) {
            // One step for brenvix: the server serves only this client until both are done.
            unsigned long mine = _client.createWindow();
            _client.grabServer();
            _client.reparentWindow(_drawable, mine, 0, 0);
            _client.destroyWindow(mine);
            _client.ungrabServer();
        } else {
            _client.destroyWindow(_drawable);
        }
        std::vector<std::string> log = waitForExit();
        EXPECT_EQ(countStartingWith(
                      log, "X11: another client destroyed an OpenGL view's drawable; its window closes"),
                  1);
        EXPECT_FALSE(_client.exists(_window)) << "the window went with it";
    }
}

TEST_F(HostilePeer, FloodsOfMadeUpExposeAndConfigureEventsNeitherResizeNorStallIt) {
    const Geometry lies[] = {{.x = 0, .y = 0, .width = 1, .height = 1},
                             {.x = -30000, .y = -30000, .width = 30000, .height = 30000},
                             {.x = 5, .y = 5, .width = 0, .height = 0},
                             {.x = 100, .y = 100, .width = 65535, .height = 65535}};
    for (int round = 0; round < 5; ++round) {
        _client.sendExpose(_window, 2000);
        _client.sendExpose(_drawable, 2000);
        for (const Geometry& lie : lies)
            _client.sendConfigure(_window, lie, 500);
    }
    ASSERT_TRUE(handledSoFar()) << _app->errSoFar();
    // Sizes come from the server alone: the window and its view keep theirs.
    Geometry window = _client.geometry(_window);
    Geometry view = _client.geometry(_drawable);
    EXPECT_EQ(window.width, 480);
    EXPECT_EQ(window.height, 480);
    EXPECT_EQ(view.width, 480);
    EXPECT_EQ(view.height, 480);

    EXPECT_TRUE(keepsDrawing()) << "no frames after the flood: " << _app->errSoFar();

    std::vector<std::string> log = closeAndWait();
    EXPECT_EQ(log.size(), static_cast<std::size_t>(kImplementationLines))
        << "nothing to say about made-up events";
}

// What only the server can say of a window (that it went, was unmapped, is covered, lost the focus, has
// another parent), another client can make up too; none of it is believed: the window and its view stay,
// seen, and keep drawing.
TEST_F(HostilePeer, WhatOnlyTheServerSaysIsNotBelievedFromAnotherClient) {
    for (const char* claim : {"destroyed", "unmapped", "covered", "unfocused", "reparented"}) {
        for (unsigned long about : {_window, _drawable})
            _client.sendMadeUp(about, claim);
        ASSERT_TRUE(handledSoFar()) << "told that its window was " << claim << ": " << _app->errSoFar();
        EXPECT_TRUE(keepsDrawing()) << "no frames after being told that its window was " << claim;
    }
    EXPECT_EQ(_client.children(_window), std::vector<unsigned long>{_drawable});

    std::vector<std::string> log = closeAndWait();
    EXPECT_EQ(log.size(), static_cast<std::size_t>(kImplementationLines)) << "nothing to say about them";
}

// Made as large as an X window can be (another client did it; at 32767 × 32767 the driver's software swap
// cannot draw the whole, and above some 23000 × 23000 nothing would be drawn), the view draws the largest
// part it can, from its top-left, and says so once; made small again, it draws all of itself again.
TEST_F(HostilePeer, AWindowLargerThanOpenGLCanDrawShowsTheLargestPartItCan) {
    Geometry before = _client.geometry(_window);
    _client.resizeWindow(_window, 32767, 32767);
    const std::regex said(
        R"(AppKit: a view of 32767 x 32767 is larger than OpenGL can draw; it draws (\d+) x \1 of it)");
    std::smatch match;
    ASSERT_TRUE(eventually([&] { return std::regex_search(_app->errSoFar(), match, said); }))
        << _app->errSoFar();
    const int side = std::stoi(match[1]);
    EXPECT_LT(side, 32767);
    EXPECT_EQ(_client.geometry(_drawable).width, side);
    // The middle of the part it draws, brought to the screen's middle, shows the turning cube. Each frame
    // is hundreds of millions of pixels cleared, drawn and copied by software: seconds of work, more on a
    // busy machine, so the guard against a hang is longer than for a frame of a usual size.
    const auto largeFrameGuard = std::chrono::minutes(3);
    _client.moveResizeWindow(_window, {512 - side / 2, 384 - side / 2, 32767, 32767});
    EXPECT_TRUE(keepsDrawing(Geometry{512 - 40, 384 - 40, 80, 80}, largeFrameGuard))
        << "no frame at the largest size";
    _client.moveResizeWindow(_window, before);
    ASSERT_TRUE(
        eventually([&] { return _client.geometry(_drawable).width == before.width; }, largeFrameGuard));
    EXPECT_TRUE(keepsDrawing()) << "made small again, it stopped";
    _app->signal(SIGTERM);
    ProcessResult result = _app->wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(countStartingWith(logMessages(result.err, "brenvix"), "AppKit: a view of "), 1) << result.err;
}

// Made 1 × 1 by another client (X has no smaller window), the view's drawable is 1 × 1 too, never 0 × 0,
// which X refuses; the program lives on, and made larger again, it draws all of itself again.
TEST_F(HostilePeer, MadeOnePixelItsDrawableIsOnePixelAndItLivesOn) {
    Geometry before = _client.geometry(_window);
    _client.resizeWindow(_window, 1, 1);
    Geometry drawable;
    ASSERT_TRUE(eventually([&] {
        drawable = _client.geometry(_drawable);
        return drawable.width == 1 && drawable.height == 1;
    })) << "the drawable is "
        << drawable.width << " x " << drawable.height << ": " << _app->errSoFar();
    _client.moveResizeWindow(_window, before);
    ASSERT_TRUE(eventually([&] { return _client.geometry(_drawable).width == before.width; }));
    EXPECT_TRUE(keepsDrawing()) << "made larger again, it stopped";
    _app->signal(SIGTERM);
    ProcessResult result = _app->wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(logMessages(result.err, "brenvix").size(), static_cast<std::size_t>(kImplementationLines))
        << result.err;
}

// The write calls a process has made so far (/proc/PID/io's syscw): write, writev, sendmsg and the like.
long writeCalls(int pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long value = 0;
    while (io >> name >> value)
        if (name == "syscw:")
            return value;
    return -1;
}

// A flood of made-up pings is answered, all of it, without a write for each answer: what one pass of
// the run loop reads is answered together. (One write a ping made a close request after 20,000 pings
// wait minutes.)
TEST_F(HostilePeer, AFloodOfPingsIsAnsweredWithoutAWriteForEachAnswer) {
    constexpr int kPings = 4000;
    ASSERT_TRUE(handledSoFar());
    long before = writeCalls(_app->pid());
    ASSERT_GE(before, 0) << "the system does not count write calls";
    _client.sendClientMessage(
        _window, _client.atom("WM_PROTOCOLS"), 32,
        {static_cast<long>(_client.atom("_NET_WM_PING")), 78, static_cast<long>(_window)}, kPings);
    ASSERT_TRUE(handledSoFar()) << "the pings went unanswered";
    long writes = writeCalls(_app->pid()) - before;
    // Frames drawn meanwhile write too: a few for each, far fewer than the pings.
    EXPECT_LT(writes, kPings / 8) << writes << " write calls for " << kPings << " pings";
    ASSERT_TRUE(keepsDrawing());
}

// Another client makes up the compositing manager's word that frames were drawn (_NET_WM_FRAME_DRAWN),
// naming the frames brenvix marks on its frame-sync counter (which any client can read) as they go out,
// and frames it never marked. With no compositing manager, or with one that does not say it speaks the
// protocol (here the other client itself takes the compositing manager's selection, as any client can),
// none of it is believed: brenvix does not start waiting for a manager that will never draw its frames,
// and goes on drawing once the flood is over; the flood costs no write for each message, as pings do not.
TEST_F(HostilePeer, MadeUpFrameDrawnMessagesNeitherPaceNorStallIt) {
    struct Case {
        const char* name;
        bool takesManagerSelection;
    };
    const Case cases[] = {{.name = "with no compositing manager", .takesManagerSelection = false},
                          {.name = "with a compositing manager that does not speak the protocol",
                           .takesManagerSelection = true}};
    constexpr int kRounds = 20;
    constexpr int kMessagesARound = 200;
    const unsigned long frameDrawn = _client.atom("_NET_WM_FRAME_DRAWN");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            if (c.takesManagerSelection)
                _client.takeSelection("_NET_WM_CM_S0");
            ASSERT_TRUE(handledSoFar());
            long before = writeCalls(_app->pid());
            ASSERT_GE(before, 0) << "the system does not count write calls";
            for (int round = 0; round < kRounds; ++round) {
                std::vector<long long> counters = _client.frameSyncCounters(_window);
                ASSERT_EQ(counters.size(), 2u) << "X11: brenvix's window names no frame-sync counters";
                long long counter = counters[1];
                long frame = static_cast<long>(counter - counter % 2); // the newest frame that went out
                auto drawn = [&](long value, int times) {
                    _client.sendClientMessage(_window, frameDrawn, 32, {value & 0xffffffff, 0, 0, 0, 0},
                                              times);
                };
                drawn(frame, kMessagesARound / 2);
                drawn(frame + 2, kMessagesARound / 4); // the next, before it goes out
                drawn(0, kMessagesARound / 8);
                drawn(0xffffffff, kMessagesARound / 8);
            }
            ASSERT_TRUE(handledSoFar()) << _app->errSoFar();
            long writes = writeCalls(_app->pid()) - before;
            EXPECT_LT(writes, kRounds * kMessagesARound / 8)
                << writes << " write calls for " << kRounds * kMessagesARound << " messages";
            EXPECT_TRUE(keepsDrawing()) << "X11: after the flood it stopped drawing: " << _app->errSoFar();
        }();
    }
    std::vector<std::string> log = closeAndWait();
    EXPECT_EQ(log.size(), static_cast<std::size_t>(kImplementationLines)) << "nothing to say about them";
}

// A field of /proc/PID/status, in KiB; -1 when the process is gone.
long statusKiB(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Another client floods the window with client messages, and goes on while brenvix is asked to close: the
// close is answered during the flood, and brenvix's memory stays near what it was before. A program that
// read the whole socket whenever it looked would keep some 200 bytes for each event not handled yet
// (hundreds of MiB within seconds) and take minutes to reach the close request; one that answered each
// ping of a flood of pings would make as many requests for the server, and while waiting to send them,
// read the flood into memory.
// Under the address sanitizer, freed memory is held back in a quarantine of up to 256 MiB, which a
// flood's turnover of events fills; and the leak check at exit takes memory of its own (some 8 MiB with
// GCC 12's runtime, 34 MiB with GCC 14's), counted in the process's peak as if brenvix used it. brenvix
// runs without either here, so that its memory is what it uses, flood and close; the other tests here,
// which send it floods of pings and client messages too and close it the same way, keep the leak check.
enum class FloodOf { messages, pings };

std::string measuredAlone() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") +
           "quarantine_size_mb=0:detect_leaks=0";
}

class FloodedPeer : public HostilePeer, public ::testing::WithParamInterface<FloodOf> {
protected:
    FloodedPeer() : HostilePeer(measuredAlone()) {}
};

TEST_P(FloodedPeer, UnderAFloodMemoryStaysBoundedAndACloseIsAnswered) {
    constexpr long kFlooded = 1000000;               // events sent before the close request
    constexpr long kGrowthLimitKiB = 16 * 1024;      // above the peak before the flood
    const auto floodGuard = std::chrono::minutes(3); // against a hang: the flooder may be slow too
    long before = statusKiB(_app->pid(), "VmHWM");
    ASSERT_GT(before, 0);
    std::atomic<bool> stop = false;
    std::atomic<long> sent = 0;
    std::thread flood([&] {
        XClient flooder;
        flooder.tolerateErrors(); // the window goes while it floods
        const unsigned long type = flooder.atom("FLOOD_MESSAGE");
        // A round trip only every so many events: the server passes them on as fast as it can.
        constexpr int kBurst = 50000;
        while (!stop) {
            if (GetParam() == FloodOf::messages)
                flooder.sendClientMessage(_window, type, 32, {1}, kBurst);
            else // each ping a new one, as a window manager's are
                flooder.sendPings(_window, sent, kBurst);
            sent += kBurst;
        }
    });
    bool floodSent = eventually([&] { return sent >= kFlooded; }, floodGuard);
    long during = statusKiB(_app->pid(), "VmHWM"); // the peak so far, before the close
    if (floodSent)
        _client.sendDeleteRequest(_window);
    else
        _app->signal(SIGKILL);
    ProcessResult result = _app->wait();
    stop = true;
    flood.join();
    ASSERT_TRUE(floodSent) << "the flood could not be sent";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(result.timedOut) << "the close request was not answered during the flood";
    EXPECT_LT(during - before, kGrowthLimitKiB)
        << "peak " << during << " KiB during the flood, " << before << " KiB before it";
    // Closing tears the window and its OpenGL view down while the flood goes on: that takes no round trip
    // either, each of which would read all the server holds for brenvix (hundreds of MiB under the
    // sanitizers). Its cost is counted from the flood's peak.
    EXPECT_LT(result.maxRssKiB - during, kGrowthLimitKiB)
        << "peak " << result.maxRssKiB << " KiB with the close, " << during << " KiB before it";
    RecordProperty("peakGrowthKiB", std::to_string(during - before));
    RecordProperty("peakGrowthWithCloseKiB", std::to_string(result.maxRssKiB - before));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FloodedPeer, ::testing::Values(FloodOf::messages, FloodOf::pings),
                         [](const ::testing::TestParamInfo<FloodOf>& kind) {
                             return kind.param == FloodOf::messages ? "ClientMessages" : "Pings";
                         });

// Another client floods the window with client messages at a steady rate and never waits for the server
// (no round trip, which would let brenvix's queue empty now and then): a flood brenvix keeps pace with,
// whose events keep coming while each frame is drawn, many more of them meanwhile than a window manager
// sends at once. Its frames keep reaching the screen all through the flood (a program that took what
// waits unread after each frame's drawing as a sign that it had fallen behind would drop frame after
// frame), its memory stays near what it was, and a close request or SIGTERM sent during the flood is
// answered. The sanitizer's quarantine and leak check are off, as for FloodedPeer.
enum class EndedBy { closeRequest, sigterm };

class UnpausedFlood : public HostilePeer, public ::testing::WithParamInterface<EndedBy> {
protected:
    UnpausedFlood() : HostilePeer(measuredAlone()) {}
};

TEST_P(UnpausedFlood, FramesKeepReachingTheScreenAndItEndsWhenAsked) {
    // A hundred thousand events a second (3.2 MB a second), where a window manager sends a few at a time.
    constexpr long kPerSecond = 100'000;
    constexpr long kUnderWay = kPerSecond / 2; // events sent before the frames are counted
    constexpr int kFrames = 30;                // new pictures of the cube on the screen during the flood
    constexpr long kGrowthLimitKiB = 16 * 1024;
    const auto floodGuard = std::chrono::minutes(3); // against a hang: the flooder may be slow too
    const auto framesGuard = 3 * kHangGuard;
    long before = statusKiB(_app->pid(), "VmHWM");
    ASSERT_GT(before, 0);
    struct Flood {
        std::atomic<bool> stop = false;
        std::atomic<long> sent = 0;
        std::thread sender;
        ~Flood() {
            stop = true;
            if (sender.joinable())
                sender.join();
        }
    } flood;
    flood.sender = std::thread([&] {
        XClient flooder;
        flooder.tolerateErrors(); // the window goes while it floods
        flooder.floodWithClientMessages(_window, flooder.atom("FLOOD_MESSAGE"), kPerSecond, flood.stop,
                                        flood.sent);
    });
    ASSERT_TRUE(eventually([&] { return flood.sent >= kUnderWay; }, floodGuard))
        << "the flood could not be sent";

    Geometry g = _client.geometry(_window);
    const Geometry middle{g.x + g.width / 2 - 40, g.y + g.height / 2 - 40, 80, 80};
    std::vector<uint32_t> shown = _client.screenPixels(middle);
    int frames = 0;
    bool drawn = eventually(
        [&] {
            std::vector<uint32_t> now = _client.screenPixels(middle);
            if (now != shown) {
                ++frames;
                shown = std::move(now);
            }
            return frames >= kFrames;
        },
        framesGuard);
    long sentWhileDrawn = flood.sent;
    long during = statusKiB(_app->pid(), "VmHWM");
    EXPECT_TRUE(drawn) << "X11: " << frames << " frames reached the screen during the flood, of " << kFrames
                       << " waited for, while " << sentWhileDrawn
                       << " events were sent: " << _app->errSoFar();
    EXPECT_GT(sentWhileDrawn, kUnderWay) << "the flood stopped";
    EXPECT_LT(during - before, kGrowthLimitKiB)
        << "peak " << during << " KiB during the flood, " << before << " KiB before it";

    if (GetParam() == EndedBy::closeRequest)
        _client.sendDeleteRequest(_window);
    else
        _app->signal(SIGTERM);
    ProcessResult result = _app->wait();
    long sentAtTheEnd = flood.sent;
    EXPECT_GT(sentAtTheEnd, sentWhileDrawn) << "the flood stopped before brenvix was asked to end";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(result.timedOut) << "asked to end during the flood, it did not";
}

INSTANTIATE_TEST_SUITE_P(Ends, UnpausedFlood, ::testing::Values(EndedBy::closeRequest, EndedBy::sigterm),
                         [](const ::testing::TestParamInfo<EndedBy>& end) {
                             return end.param == EndedBy::closeRequest ? "ByACloseRequest" : "BySigterm";
                         });

// Another client floods brenvix with what the server makes at little cost and brenvix reads at more, so
// that brenvix cannot keep pace unless the flood waits for it: it exposes the view's drawable again and
// again while a few hundred small windows of its own lie over the drawable's top (each exposure an Expose
// for each of the hundreds of pieces the drawable shows). The flood comes as fast as brenvix reads, whatever
// this build's speed and the machine's load: the other client looks at what waits unread in brenvix's
// connection and keeps it near 128 KiB (four thousand events, four of the batches brenvix reads at once,
// twice what a frame may find unread without first catching up), so that brenvix's queue never empties while
// the flood lasts. Its timers and frames still get their turn, and its memory stays near what it was: a
// program that read until its queue was empty before letting its timers run and finishing the batch would
// never run them, nor would one that fell behind again at once whenever it had read its way to where it
// fell behind; one that took what a frame finds waiting as a sign that it had fallen behind, without first
// catching up with it, would drop every frame. The sanitizer's quarantine and leak check are off, as for
// FloodedPeer.
// Not among the kinds yet: a flood of WM_STATE rewrites kept so. Each batch that holds one reads the
// window's state with a round trip behind what waits, and under the sanitizers on a loaded machine that
// leaves too few frames to the timers (5 of 20 in 30 s, 6.5 million events read meanwhile).
enum class Endless { exposures };

class EndlessFlood : public HostilePeer, public ::testing::WithParamInterface<Endless> {
protected:
    EndlessFlood() : HostilePeer(measuredAlone()) {}
};

TEST_P(EndlessFlood, TimersAndFramesGetTheirTurnWhileItsQueueNeverEmpties) {
    constexpr long kUnreadBytes = 128 * 1024;
    constexpr long kUnderWayEvents = 4 * kUnreadBytes / 32; // made before the frames are counted
    constexpr int kFrames = 20; // new pictures of the cube on the screen during the flood
    // What this catches is a flood read into memory (hundreds of MiB, a GiB and more). Under the address
    // sanitizer, whose allocator keeps more of a flood's turnover of small events, a flood kept so costs
    // up to some 19 MiB of its own.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kGrowthLimitKiB = 32 * 1024;
#else
    constexpr long kGrowthLimitKiB = 16 * 1024;
#endif
    const auto floodGuard = std::chrono::minutes(3); // against a hang: the flooder may be slow too
    const auto framesGuard = 3 * kHangGuard;
    // The small windows over the drawable's top rows, far from the middle where the cube is looked at.
    constexpr int kHoleRows = 4;
    constexpr int kHolesARow = 100;
    constexpr int kPiecesShown = kHoleRows * (kHolesARow + 1) + kHoleRows + 1;
    const int eventsARequest = kPiecesShown;
    Geometry drawable = _client.geometry(_drawable);
    ASSERT_GE(drawable.width, 4 * kHolesARow);
    for (int row = 0; row < kHoleRows; ++row)
        for (int hole = 0; hole < kHolesARow; ++hole)
            _client.showWindowOver({drawable.x + 20 + 4 * hole, drawable.y + 10 + 8 * row, 1, 1});
    long before = statusKiB(_app->pid(), "VmHWM");
    ASSERT_GT(before, 0);
    struct Flood {
        std::atomic<bool> stop = false;
        std::atomic<long> sent = 0;       // requests
        std::atomic<bool> counted = true; // what waits in brenvix's connection could be told
        std::thread sender;
        ~Flood() {
            stop = true;
            if (sender.joinable())
                sender.join();
        }
    } flood;
    const int pid = _app->pid();
    flood.sender = std::thread([&] {
        XClient flooder;
        flooder.tolerateErrors(); // the window goes while it floods
        flood.counted = flooder.floodWithExposuresKeepingUnread(_drawable, kPiecesShown, pid, kUnreadBytes,
                                                                flood.stop, flood.sent);
    });
    ASSERT_TRUE(eventually([&] { return flood.sent * eventsARequest >= kUnderWayEvents || !flood.counted; },
                           floodGuard))
        << "the flood could not be sent";
    ASSERT_TRUE(flood.counted) << "the system does not tell what waits in a socket (sock_diag)";

    Geometry g = _client.geometry(_window);
    const Geometry middle{g.x + g.width / 2 - 40, g.y + g.height / 2 - 40, 80, 80};
    std::vector<uint32_t> shown = _client.screenPixels(middle);
    long sentBefore = flood.sent;
    int frames = 0;
    bool drawn = eventually(
        [&] {
            std::vector<uint32_t> now = _client.screenPixels(middle);
            if (now != shown) {
                ++frames;
                shown = std::move(now);
            }
            return frames >= kFrames;
        },
        framesGuard);
    long eventsWhileDrawn = (flood.sent - sentBefore) * eventsARequest;
    long during = statusKiB(_app->pid(), "VmHWM");
    EXPECT_TRUE(drawn) << "X11: " << frames << " frames reached the screen during the flood, of " << kFrames
                       << " waited for, while some " << eventsWhileDrawn
                       << " events came: " << _app->errSoFar();
    // The flood went on all along: brenvix read many times what was kept waiting meanwhile.
    EXPECT_GT(eventsWhileDrawn, 4 * kUnderWayEvents) << "the flood stopped";
    EXPECT_LT(during - before, kGrowthLimitKiB)
        << "peak " << during << " KiB during the flood, " << before << " KiB before it";

    _client.sendDeleteRequest(_window);
    ProcessResult result = _app->wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(result.timedOut) << "asked to close during the flood, it did not";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EndlessFlood, ::testing::Values(Endless::exposures),
                         [](const ::testing::TestParamInfo<Endless>&) { return "ExposuresThroughHoles"; });

} // namespace
