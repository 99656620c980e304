// A window's frame clock on the run loop, with the loop on a clock the test steps and the test in the
// compositor's place (an offscreen window has none): which timer's phase the clock moves when more than one
// timer draws the window, and that its alarm goes off while the program's timers are held. The decisions
// themselves, with no run loop: FrameClockTests.

#include "InProcess.h"
#include "SteppedClock.h"

#include <AppKit/AppKit.h>
#include <Foundation/RunLoop.h>
#include <WindowClock.h> // the platform's own header: the clock each window keeps

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace testing_support;

constexpr int64_t kMs = 1'000'000;
constexpr double kInterval = 1.0 / 60;
const int64_t kIntervalNs = std::llround(kInterval * 1e9);

// A repeating timer's target that draws a frame of the window each fire, as a view does in its timer's
// callback (NSOpenGLContext::flushBuffer tells the window's clock, then asks when the frame may go out).
class Drawer final : public NSObject {
    NS_OBJECT(Drawer, NSObject)

public:
    void tick(NSTimer*) {
        _fires.push_back(_stepped->now());
        _clock->drawn();
        if (_clock->mayCommit())
            _clock->asked(); // its commit asks the compositor when it wants the next
    }

    appkit::WindowClock* _clock;
    SteppedClock* _stepped;
    std::vector<int64_t> _fires;
};

// The compositor: at each refresh it shows the frame committed before and answers, reporting the refresh.
class Compositor final : public NSObject {
    NS_OBJECT(Compositor, NSObject)

public:
    void refresh(NSTimer*) {
        _clock->shown(appkit::ShownFrame{true, _stepped->now(), kIntervalNs, 0});
        _clock->answered();
    }

    appkit::WindowClock* _clock;
    SteppedClock* _stepped;
};

class WindowClockTest : public InProcessTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("offscreen"));
        ns::RunLoop::current().setClock(&_stepped);
        _window =
            NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 64, 48), 15, NSBackingStoreBuffered, NO);
    }
    void TearDown() override {
        release(_window);
        ns::RunLoop::current().setClock(nullptr);
    }

    Drawer* drawer(appkit::WindowClock& clock) {
        Drawer* drawer = autorelease(Drawer::alloc()->init());
        drawer->_clock = &clock;
        drawer->_stepped = &_stepped;
        return drawer;
    }

    SteppedClock _stepped;
    NSWindow* _window = nullptr;
};

// Whether every fire in `fires` lies on the grid of a timer started at `start`: one whose phase nobody moved.
bool onItsGrid(const std::vector<int64_t>& fires, int64_t start) {
    for (int64_t fire : fires) {
        auto index = std::llround(static_cast<double>(fire - start) / (kInterval * 1e9));
        if (fire != start + std::llround(static_cast<double>(index) * kInterval * 1e9))
            return false;
    }
    return !fires.empty();
}

TEST_F(WindowClockTest, ThePhaseMovedIsThatOfTheFirstRepeatingTimerThatDraws) {
    // The program's 60 Hz timer starts 8 ms before the compositor's refreshes, far from kLead after its
    // answers: once the reports are trusted the clock moves its phase. A second 60 Hz timer that draws the
    // same window 3 ms after it (a second animation) is on no grid of the window's ticks, and a one-shot
    // redraw before either is on none at all; the first timer invalidated, the second takes its place.
    struct Case {
        const char* name;
        bool second;         // a second repeating timer draws too, after the first
        bool oneShotFirst;   // a one-shot timer draws before both
        double invalidateAt; // seconds into the run the first is invalidated; 0: never
        bool firstMoved;     // the first timer's phase was moved
        bool secondMoved;
    };
    const Case cases[] = {
        {"one timer draws", false, false, 0, true, false},
        {"a second repeating timer draws too", true, false, 0, true, false},
        {"a one-shot redraw draws first", true, true, 0, true, false},
        {"the first is invalidated before its phase is moved: the second takes its place", true, false, 0.4,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appkit::WindowClock clock(_window);
        const int64_t firstStart = _stepped.now();
        Drawer* first = drawer(clock);
        NSTimer* firstTimer =
            NSTimer::scheduledTimerWithTimeInterval(kInterval, first, &Drawer::tick, nil, YES);
        Drawer* oneShot = drawer(clock);
        if (c.oneShotFirst)
            NSTimer::scheduledTimerWithTimeInterval(0.001, oneShot, &Drawer::tick, nil, NO);
        _stepped.advance(3 * kMs);
        const int64_t secondStart = _stepped.now();
        Drawer* second = drawer(clock);
        NSTimer* secondTimer =
            c.second ? NSTimer::scheduledTimerWithTimeInterval(kInterval, second, &Drawer::tick, nil, YES)
                     : nil;
        _stepped.advance(5 * kMs);
        Compositor* compositor = autorelease(Compositor::alloc()->init());
        compositor->_clock = &clock;
        compositor->_stepped = &_stepped;
        NSTimer* refreshes =
            NSTimer::scheduledTimerWithTimeInterval(kInterval, compositor, &Compositor::refresh, nil, YES);

        if (c.invalidateAt > 0) {
            ns::RunLoop::current().runForSeconds(c.invalidateAt);
            firstTimer->invalidate();
        }
        ns::RunLoop::current().runForSeconds(3.0 - c.invalidateAt);

        EXPECT_EQ(oneShot->_fires.size(), c.oneShotFirst ? 1u : 0u);
        EXPECT_TRUE(clock.phaseLocked()) << "the compositor's reports keep to the timer's interval";
        EXPECT_GT(clock.phaseMoves(), 0);
        EXPECT_EQ(!onItsGrid(first->_fires, firstStart), c.firstMoved);
        if (c.second) {
            EXPECT_EQ(!onItsGrid(second->_fires, secondStart), c.secondMoved);
        }
        // The timer whose phase was moved ticks kLead after the answers now, within the clock's tolerance.
        if (NSTimer* moved = c.firstMoved ? firstTimer : secondTimer) {
            int64_t after =
                ((moved->fireTime() - refreshes->fireTime()) % kIntervalNs + kIntervalNs) % kIntervalNs;
            EXPECT_LE(std::llabs(after - appkit::FrameClock::kLead), appkit::FrameClock::kTolerance + kMs)
                << "ticks " << static_cast<double>(after) / 1e6 << " ms after the answers";
        }
        firstTimer->invalidate();
        if (secondTimer)
            secondTimer->invalidate();
        refreshes->invalidate();
    }
}

TEST_F(WindowClockTest, TheAlarmGoesOffWhileTheProgramsTimersAreHeld) {
    // A question that goes unanswered for 250 ms says that nobody can see the window: a window hidden while
    // the program rests, or while its connection catches up with a flood, is seen to be hidden then, not
    // once the hold is released; the program's own timer stays put off.
    for (ns::Hold hold : {ns::Hold::rest, ns::Hold::flood}) {
        SCOPED_TRACE(hold == ns::Hold::rest ? "resting" : "catching up with a flood");
        appkit::WindowClock clock(_window);
        Drawer* program = drawer(clock);
        NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(kInterval, program, &Drawer::tick, nil, YES);
        std::optional<ns::TimerHold> held(std::in_place, hold);
        const int64_t askedAt = _stepped.now();
        clock.asked();
        _stepped._sleeps.clear();
        ns::RunLoop::current().runForSeconds(0.3);
        EXPECT_FALSE(clock.seen()) << "the alarm did not go off";
        ASSERT_FALSE(_stepped._sleeps.empty());
        EXPECT_EQ(_stepped._sleeps.front(), askedAt + appkit::FrameClock::kUnseenAfter)
            << "the loop did not wake for the alarm";
        EXPECT_TRUE(program->_fires.empty()) << "the program's timer fired while held";
        held.reset();
        timer->invalidate();
    }
}

} // namespace
