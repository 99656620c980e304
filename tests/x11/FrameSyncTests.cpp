// brenvix (in process) on X11 with a compositing manager that speaks the frame-sync protocol, GNOME's
// mutter as an X11 manager on Xvfb: the manager says when it drew each frame and when it was shown, and a
// frame goes out only once the manager has drawn the one before, so each frame that goes out is shown and
// none is drawn over unseen. Minimised through the seat it rests, and restored it draws again. A manager
// that goes leaves brenvix drawing on its own timer, as it does under Openbox, which composites nothing.
// Another client's made-up word that frames were drawn is believed only of the frame that went out.

#include "BrenvixInProcess.h"
#include "Eventually.h"
#include "Process.h"
#include "Recorders.h"
#include "RestExpectation.h"
#include "WindowManager.h"
#include "XClient.h"
#include "Xvfb.h"

#include <PlatformTesting.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

// What the window system said became of the frames presented, and whether each frame shown was said to
// be shown on the program's monotonic clock, after the one before and before it was said.
struct ShownCount {
    int shown = 0;
    int discarded = 0;
    int64_t lastWhen = 0;
    int timesAmiss = 0;
};

void countShown(void* context, const appkit::ShownFrame& frame) {
    auto* count = static_cast<ShownCount*>(context);
    ++(frame.shown ? count->shown : count->discarded);
    if (!frame.shown)
        return;
    if (frame.when <= 0 || frame.when < count->lastWhen || frame.when > ns::monotonicNow())
        ++count->timesAmiss;
    count->lastWhen = frame.when;
}

class FrameSyncOnX11 : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("WAYLAND_DISPLAY"); }
    void TearDown() override { appkit::testing::setShownObserver(nullptr, nullptr); }

    // brenvix's window, once shown: this process's (mutter's frame around it has its title too).
    unsigned long brenvixWindow() {
        unsigned long xid = 0;
        EXPECT_TRUE(runUntil([&] { return (xid = _client.windowNamed("bleh Brenvix", getpid())) != 0; }))
            << "X11: brenvix's window never appeared";
        return xid;
    }

    Xvfb _server{"1024x768x24"};
    XClient _client;
};

// Paced, a frame goes out only once the manager has drawn the one before. brenvix's view is asked for frames
// four times as often as its own timer asks, faster than the manager draws them: over 120 frames that went
// out, each is reported shown (the newest may still be on its way) and none was drawn over unseen. Not
// paced, the frames that the manager has no time to draw go out too, and it names them, newest first, in
// one go: all but the newest discarded.
class EagerFrames {
public:
    explicit EagerFrames(Brenvix& app)
        : _timer(retain(NSTimer::scheduledTimerWithTimeInterval(1.0 / 240, app.view(), &BrenvixView::tick,
                                                                nil, YES))) {}
    ~EagerFrames() {
        _timer->invalidate();
        release(_timer);
    }
    EagerFrames(const EagerFrames&) = delete;
    EagerFrames& operator=(const EagerFrames&) = delete;

private:
    NSTimer* _timer;
};

void expectPacedByTheManager(Brenvix& app, const ShownCount& count, const std::string& how) {
    // Pacing starts once the manager has drawn a frame of ours; what went out before is left out.
    ASSERT_TRUE(runUntil([&] { return count.shown >= 10; }, 3 * kHangGuard))
        << "X11: " << how << ": the manager never said it drew a frame (" << app.frames() << " presented)";
    const int presented = app.frames(), shown = count.shown, discarded = count.discarded;
    EagerFrames eager(app);
    ASSERT_TRUE(runUntil([&] { return app.frames() >= presented + 120; }, 3 * kHangGuard))
        << "X11: " << how << ": paced, it stopped drawing";
    ASSERT_TRUE(runUntil([&] { return count.shown - shown >= app.frames() - presented - 1; }))
        << "X11: " << how << ": of " << app.frames() - presented
        << " frames that went out, the manager said it "
        << "showed " << count.shown - shown;
    EXPECT_EQ(count.discarded, discarded)
        << "X11: " << how << ": frames were drawn over before anybody saw them";
    EXPECT_LE(count.shown - shown, app.frames() - presented + 1)
        << "X11: " << how << ": the manager said it showed more frames than went out";
    EXPECT_EQ(count.timesAmiss, 0) << "X11: " << how
                                   << ": frames said shown at times not on the program's clock, "
                                   << "or out of order";
}

TEST_F(FrameSyncOnX11, UnderMutterItIsPacedAndRestsWhileMinimisedByHand) {
    WindowManager manager(WindowManager::Kind::mutter);
    Brenvix app("x11");
    ShownCount count;
    appkit::testing::setShownObserver(&countShown, &count);
    unsigned long xid = brenvixWindow();
    ASSERT_NE(xid, 0u);
    ASSERT_NO_FATAL_FAILURE(expectPacedByTheManager(app, count, "shown"));
    // Minimised with mutter's own key (Super+H) typed on the seat, and brought back as a pager or task bar
    // does: the frame out when it was minimised is drawn once it is back, and the next ones follow.
    ASSERT_TRUE(runUntil([&] { return _client.focusedWindow() == xid; })) << "X11: never focused";
    auto minimise = [&] { ASSERT_TRUE(xdotool({"key", "super+h"})); };
    auto activate = [&] { _client.requestOfManager(xid, "_NET_ACTIVE_WINDOW", {2, 0, 0}); };
    expectRestWhileHidden(app, minimise, activate, "minimised");
    ASSERT_NO_FATAL_FAILURE(expectPacedByTheManager(app, count, "restored"));
}

// Another client makes up the manager's word that frames were drawn (_NET_WM_FRAME_DRAWN), naming frames
// by where they stand to the newest that went out (the even value of the frame-sync counter, which any
// client can read), while brenvix is paced by mutter and waits for it to draw that frame. mutter is
// stopped meanwhile, so that its own word does not come between. Only the frame that went out and was not
// reported drawn yet is believed, and the next frame goes out; a frame not out yet, one reported before,
// and values no frame of its has are not: brenvix goes on waiting for the manager.
TEST_F(FrameSyncOnX11, UnderMutterMadeUpFrameDrawnMessagesAreBelievedOnlyOfTheFrameOut) {
    WindowManager manager(WindowManager::Kind::mutter);
    Brenvix app("x11");
    ShownCount count;
    appkit::testing::setShownObserver(&countShown, &count);
    const unsigned long xid = brenvixWindow();
    ASSERT_NE(xid, 0u);
    ASSERT_NO_FATAL_FAILURE(expectPacedByTheManager(app, count, "before the made-up messages"));
    // Everything sent before has been handled once brenvix answers a ping sent after it.
    long timestamp = 5000;
    auto handledSoFar = [&] {
        _client.sendPing(xid, ++timestamp);
        return runUntil([&] { return _client.pongReceived(timestamp); });
    };
    auto counter = [&]() -> long long {
        std::vector<long long> counters = _client.frameSyncCounters(xid);
        return counters.size() == 2 ? counters[1] : -1;
    };
    // The newest frame that went out, once brenvix waits for the manager to draw it: the counter is even
    // and stays so across a ping.
    auto waitingFor = [&]() -> long long {
        long long frame = -1;
        bool waits = runUntil([&] {
            long long before = counter();
            if (before < 0 || before % 2 != 0 || !handledSoFar())
                return false;
            frame = before;
            return counter() == before;
        });
        return waits ? frame : -1;
    };
    struct Row {
        const char* frame;
        long long (*named)(long long newestOut);
        bool believed;
    };
    const Row rows[] = {
        {.frame = "the next, before it goes out",
         .named = [](long long out) { return out + 2; },
         .believed = false},
        {.frame = "one going out (odd)", .named = [](long long out) { return out + 1; }, .believed = false},
        {.frame = "far ahead of any that went out",
         .named = [](long long out) { return out + 2000; },
         .believed = false},
        {.frame = "0, which no frame has", .named = [](long long) { return 0LL; }, .believed = false},
        {.frame = "the largest value of a message's low half",
         .named = [](long long) { return 0xffffffffLL; },
         .believed = false},
        {.frame = "the largest value of both halves",
         .named = [](long long) { return 0x7ffffffffffffffeLL; },
         .believed = false},
        {.frame = "the newest that went out, not reported drawn yet",
         .named = [](long long out) { return out; },
         .believed = true},
        {.frame = "one reported drawn before (the one just believed)",
         .named = [](long long out) { return out - 2; },
         .believed = false},
        {.frame = "the newest that went out again",
         .named = [](long long out) { return out; },
         .believed = true},
    };
    const unsigned long frameDrawn = _client.atom("_NET_WM_FRAME_DRAWN");
    manager.stop();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frame);
        [&] { // a failed assertion ends this case alone
            const long long out = waitingFor();
            ASSERT_GE(out, 0) << "X11: brenvix never waited for the stopped manager";
            const long long named = row.named(out);
            _client.sendClientMessage(
                xid, frameDrawn, 32,
                {static_cast<long>(named & 0xffffffff), static_cast<long>(named >> 32), 0, 0, 0});
            if (row.believed) {
                EXPECT_TRUE(runUntil([&] { return counter() > out; }))
                    << "X11: not believed: no frame went out after frame " << out << " was said drawn";
            } else {
                ASSERT_TRUE(handledSoFar());
                EXPECT_EQ(counter(), out) << "X11: believed: a frame went out after frame " << named
                                          << " was said drawn, " << out << " being the newest out";
            }
        }();
    }
    {
        // A drawn time at the end of the manager's clock, then timings whose offset goes past it: the time
        // is not known (the sanitizers' build sees the overflow it once was), and brenvix goes on.
        SCOPED_TRACE("the newest out, drawn at the clock's end, shown past it");
        const long long out = waitingFor();
        ASSERT_GE(out, 0) << "X11: brenvix never waited for the stopped manager";
        const int shownBefore = count.shown, amissBefore = count.timesAmiss;
        _client.sendClientMessage(
            xid, frameDrawn, 32,
            {static_cast<long>(out & 0xffffffff), static_cast<long>(out >> 32), 0xffffffffL, 0x7fffffffL, 0});
        _client.sendClientMessage(
            xid, _client.atom("_NET_WM_FRAME_TIMINGS"), 32,
            {static_cast<long>(out & 0xffffffff), static_cast<long>(out >> 32), 1000, 16667, 0});
        EXPECT_TRUE(runUntil([&] { return counter() > out; }))
            << "X11: not believed: no frame went out after frame " << out << " was said drawn";
        ASSERT_TRUE(handledSoFar());
        ASSERT_EQ(count.shown, shownBefore + 1) << "X11: the timings of the frame drawn were not reported";
        EXPECT_EQ(count.lastWhen, 0) << "X11: a time past the manager's clock was taken as when it was shown";
        // Not known, and said so: no time amiss.
        count.timesAmiss = amissBefore;
    }
    manager.resume();
    // Its own word again: it draws what is out, and brenvix goes on at its pace.
    ASSERT_NO_FATAL_FAILURE(expectPacedByTheManager(app, count, "after the made-up messages"));
}

// A manager that goes while a frame is out is not waited for: replaced by Openbox, which composites
// nothing, brenvix draws on at its timer's pace, as it does under Openbox from the start, and nothing
// says a frame was shown.
TEST_F(FrameSyncOnX11, AManagerReplacedByOneThatDoesNotComposeLeavesItDrawing) {
    std::optional<WindowManager> manager(std::in_place, WindowManager::Kind::mutter);
    Brenvix app("x11");
    ShownCount count;
    appkit::testing::setShownObserver(&countShown, &count);
    ASSERT_NE(brenvixWindow(), 0u);
    ASSERT_NO_FATAL_FAILURE(expectPacedByTheManager(app, count, "under mutter"));
    manager.reset();
    manager.emplace(WindowManager::Kind::openbox);
    const int presented = app.frames(), shown = count.shown + count.discarded;
    EXPECT_TRUE(runUntil([&] { return app.frames() >= presented + 120; }, 3 * kHangGuard))
        << "X11: brenvix waited for a manager that went (" << app.frames() - presented << " frames since)";
    EXPECT_LE(count.shown + count.discarded, shown + 1)
        << "X11: told of frames shown with no manager to show them";
}

TEST_F(FrameSyncOnX11, UnderOpenboxItDrawsOnItsTimerAndNothingIsSaidShown) {
    WindowManager manager(WindowManager::Kind::openbox);
    Brenvix app("x11");
    ShownCount count;
    appkit::testing::setShownObserver(&countShown, &count);
    unsigned long xid = brenvixWindow();
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(runUntil([&] { return app.frames() >= 120; }, 3 * kHangGuard))
        << "X11: under Openbox it stopped drawing";
    EXPECT_EQ(count.shown + count.discarded, 0) << "X11: told of frames shown with no manager to show them";
    // It still marks its frames, for whichever manager comes: each moves the counter by two once it went
    // out (the request that says so leaves with the next batch of the program's requests).
    std::vector<long long> counters;
    EXPECT_TRUE(runUntil([&] {
        counters = _client.frameSyncCounters(xid);
        return counters.size() == 2 && counters[1] >= 2 * 120;
    })) << "X11: the frames were not marked";
}

} // namespace
