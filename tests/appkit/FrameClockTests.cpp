// A window's frame clock, told scripted facts at stepped times, with no window system: when frames go
// out, whether the window can be seen, when it looks on its own, and when it moves the ticks' phase.

#include <FrameClock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using appkit::FrameClock;
using appkit::ShownFrame;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kTick = 16'666'667; // the program's 1/60 s timer

// What the clock asks of its window, counted. Asked to ask, it asks as a window system does: with a
// commit that the clock hears of as asked.
class Window final : public FrameClock::Host {
public:
    void commitKeptFrame() override {
        if (!kept)
            return;
        kept = false;
        ++commits;
        clock->asked(now); // the kept frame's commit asks for the next
    }
    void dropKeptFrame() override { kept = false; }
    void askForFrame() override {
        ++looks;
        clock->asked(now);
    }
    void seenChanged() override { ++seenChanges; }
    void moveTickPhase(int64_t nanoseconds) override { moves.push_back(nanoseconds); }

    FrameClock* clock = nullptr;
    int64_t now = 0;
    bool kept = false; // a frame drawn waits to go out: the window keeps it, as NSOpenGLContext does
    int commits = 0;
    int looks = 0;
    int seenChanges = 0;
    std::vector<int64_t> moves;
};

struct Step {
    enum Kind { Ask, Answer, Keep, Resize, Reset, Wait } kind;
    int64_t at; // milliseconds
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    bool seen;
    bool mayCommit;
    int commits;      // kept frames committed by the clock
    int looks;        // questions the clock asked with nothing drawn
    int seenChanges;  // reports that the window's visibility changed
    int64_t deadline; // milliseconds; -1: none
};

// A clock told `steps`, each at its time; a Wait step is the clock's alarm going off then, if it is due.
void play(FrameClock& clock, Window& window, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        window.now = step.at * kMs;
        switch (step.kind) {
        case Step::Ask:
            clock.asked(window.now);
            break;
        case Step::Answer:
            clock.answered(window.now);
            break;
        case Step::Keep:
            window.kept = true;
            break;
        case Step::Resize:
            clock.resized();
            break;
        case Step::Reset:
            clock.reset();
            break;
        case Step::Wait:
            if (clock.deadline() <= window.now)
                clock.timeReached(window.now);
            break;
        }
    }
}

TEST(FrameClock, WhenFramesGoOutAndWhetherTheWindowCanBeSeen) {
    using S = Step;
    const Case cases[] = {
        {"a window system that never asks (X11, offscreen): every frame goes out, nothing is watched",
         {{S::Wait, 5000}},
         true,
         true,
         0,
         0,
         0,
         -1},
        {"asked: the next frame waits for the answer",
         {{S::Ask, 0}, {S::Wait, 100}},
         true,
         false,
         0,
         0,
         0,
         250},
        {"answered on time: frames go out again, and the window looks again a second later",
         {{S::Ask, 0}, {S::Answer, 16}},
         true,
         true,
         0,
         0,
         0,
         1016},
        {"a frame kept meanwhile goes out with the answer, which asks again",
         {{S::Ask, 0}, {S::Keep, 10}, {S::Keep, 26}, {S::Answer, 33}},
         true,
         false,
         1,
         0,
         0,
         283},
        {"answered late, before 250 ms: still seen",
         {{S::Ask, 0}, {S::Wait, 249}, {S::Answer, 249}},
         true,
         true,
         0,
         0,
         0,
         1249},
        {"never answered: nobody sees it after 250 ms, and it waits for the answer with no alarm",
         {{S::Ask, 0}, {S::Keep, 20}, {S::Wait, 250}, {S::Wait, 9000}},
         false,
         false,
         0,
         0,
         1,
         -1},
        {"resized while asked: the frame of the new size goes out at once, and the next waits again",
         {{S::Ask, 0}, {S::Resize, 5}, {S::Wait, 6}},
         true,
         true,
         0,
         0,
         0,
         250},
        {"the frame of the new size went out: the next waits for the answer",
         {{S::Ask, 0}, {S::Resize, 5}, {S::Ask, 6}},
         true,
         false,
         0,
         0,
         0,
         250},
        {"hidden, then shown again: the late answer says so, and the frame kept goes out",
         {{S::Ask, 0}, {S::Keep, 20}, {S::Wait, 250}, {S::Answer, 7000}},
         true,
         false,
         1,
         0,
         2,
         7250},
        {"drawing nothing: it looks on its own once a second, and is seen while answered",
         {{S::Ask, 0}, {S::Answer, 10}, {S::Wait, 1010}, {S::Answer, 1030}, {S::Wait, 2030}},
         true,
         false,
         0,
         2,
         0,
         2280},
        {"drawing nothing, then hidden: its own look goes unanswered",
         {{S::Ask, 0}, {S::Answer, 10}, {S::Wait, 1010}, {S::Wait, 1260}},
         false,
         false,
         0,
         1,
         1,
         -1},
        {"asked again while out (a configure): as old as it was, so a minimise is seen at 250 ms",
         {{S::Ask, 0}, {S::Ask, 100}, {S::Wait, 250}},
         false,
         false,
         0,
         0,
         1,
         -1},
        {"hidden, asked again (a configure as it is shown), answered: seen",
         {{S::Ask, 0}, {S::Wait, 250}, {S::Ask, 5000}, {S::Answer, 5016}},
         true,
         true,
         0,
         0,
         2,
         6016},
        {"off screen and back: nothing asked before counts, it is seen, and watched once asked again",
         {{S::Ask, 0}, {S::Keep, 10}, {S::Wait, 250}, {S::Reset, 300}, {S::Answer, 400}},
         true,
         true,
         0,
         0,
         1,
         -1},
        {"a frame kept as the window went off screen never goes out, also once it is back and asked again",
         {{S::Ask, 0}, {S::Keep, 10}, {S::Reset, 20}, {S::Ask, 30}, {S::Answer, 46}},
         true,
         true,
         0,
         0,
         0,
         1046},
    };
    for (const Case& test : cases) {
        Window window;
        FrameClock clock(window);
        window.clock = &clock;
        play(clock, window, test.steps);
        EXPECT_EQ(clock.seen(), test.seen) << test.name;
        EXPECT_EQ(clock.mayCommit(), test.mayCommit) << test.name;
        EXPECT_EQ(window.commits, test.commits) << test.name;
        EXPECT_EQ(window.looks, test.looks) << test.name;
        EXPECT_EQ(window.seenChanges, test.seenChanges) << test.name;
        EXPECT_EQ(clock.deadline(), test.deadline < 0 ? FrameClock::kNever : test.deadline * kMs)
            << test.name;
        EXPECT_TRUE(window.moves.empty()) << test.name << ": no output's refresh was reported";
    }
}

// A compositor that refreshes every `refresh` (claiming `claimed`, or saying nothing when `feedback` is
// false), shows at each refresh what was committed up to `latch` before it, says when it showed it (or, for
// every `discardEvery`th frame, that it discarded it), and answers `answerDelay` after the refresh that
// took a commit; and the program's timer at 60 Hz, its first tick `phase` into the compositor's first
// refresh, drawing a frame each tick that goes out when the clock says. Stepped for `seconds`.
struct Output {
    const char* name;
    int64_t refresh;
    int64_t claimed;
    bool feedback;
    int64_t latch;
    int64_t answerDelay;
    int64_t phase;
    double seconds;
    int discardEvery = 0; // 0: none
};

struct Pacing {
    std::vector<int64_t> moves;
    bool locked = false;
    int64_t grid = 0;   // where the ticks fall from the answers when the run ended, within half a tick
    int shownTwice = 0; // refreshes in the last second that showed no new frame
    int replaced = 0;   // frames in the last second kept, then replaced before they went out
};

// One window and its compositor, run on one output after another: the compositor changes its refresh
// (a mode set, the window moved to another monitor) and the program's timer goes on.
class Simulation {
public:
    Simulation() { _window.clock = &_clock; }

    // Runs on `output` for its seconds, from where the run before ended (the first output's phase places
    // the first tick); what happened meanwhile.
    Pacing run(const Output& output) {
        Pacing run;
        if (!std::exchange(_started, true)) {
            _grid = output.phase;
            _refreshAt = output.refresh;
        }
        const int64_t end = _start + static_cast<int64_t>(output.seconds * 1e9);
        const int64_t lastSecond = end - 1'000'000'000;
        auto commit = [&](int64_t now) {
            _committedAt = now;
            _kept = false;
        };
        int shown = 0;
        for (;;) {
            int64_t now = std::min({_grid, _refreshAt, _answerAt < 0 ? INT64_MAX : _answerAt});
            if (now > end)
                break;
            _window.now = now;
            if (now == _answerAt) {
                _answerAt = -1;
                _lastAnswer = now;
                int before = _window.commits;
                _clock.answered(now);
                if (_window.commits > before)
                    commit(now); // the frame kept went out
            } else if (now == _refreshAt) {
                bool takes = _committedAt >= 0 && _committedAt <= _refreshAt - output.latch;
                if (takes) {
                    _committedAt = -1;
                    _answerAt = now + output.answerDelay;
                    bool discarded = output.discardEvery > 0 && ++shown % output.discardEvery == 0;
                    if (output.feedback)
                        _clock.shown(ShownFrame{!discarded, discarded ? 0 : now, output.claimed, 0});
                    if (discarded && now > lastSecond)
                        ++run.shownTwice;
                } else if (now > lastSecond) {
                    ++run.shownTwice;
                }
                _refreshAt += output.refresh;
            } else {
                // A tick draws a frame: it goes out now, or is kept, replacing one kept before.
                _grid += kTick;
                _clock.drawn({_grid, kTick});
                if (_clock.mayCommit()) {
                    _clock.asked(now);
                    commit(now);
                } else {
                    if (_kept && now > lastSecond)
                        ++run.replaced;
                    _kept = true;
                    _window.kept = true;
                }
                // The clock moves the timer's grid.
                for (int64_t move : _window.moves) {
                    run.moves.push_back(move);
                    _grid += move;
                }
                _window.moves.clear();
            }
        }
        _start = end;
        run.locked = _clock.phaseLocked();
        if (_lastAnswer >= 0) {
            run.grid = ((_grid - _lastAnswer) % kTick + kTick) % kTick;
            if (run.grid > kTick / 2)
                run.grid -= kTick;
        }
        return run;
    }

private:
    Window _window;
    FrameClock _clock{_window};
    bool _started = false;
    int64_t _start = 0;        // when this output's run starts
    int64_t _grid = 0;         // the next tick
    int64_t _refreshAt = 0;    // the compositor's next refresh
    int64_t _answerAt = -1;    // when the compositor answers, -1: it owes no answer
    int64_t _committedAt = -1; // the last commit not yet taken, -1: none
    int64_t _lastAnswer = -1;
    bool _kept = false;
};

Pacing runOn(const Output& output) {
    Simulation simulation;
    return simulation.run(output);
}

// On a 60 Hz output whose reports keep to it, the run ended with the ticks just after the answers, each
// frame in a refresh of its own.
void expectLockedAndEachFrameShown(const Pacing& run, const char* name) {
    EXPECT_TRUE(run.locked) << name;
    for (int64_t move : run.moves)
        EXPECT_LE(std::llabs(move), kTick / 2) << name << ": a move is of half a tick at most";
    EXPECT_LE(std::llabs(run.grid - FrameClock::kLead), FrameClock::kTolerance + kMs)
        << name << ": the ticks end " << static_cast<double>(run.grid) / 1e6 << " ms after the answers";
    EXPECT_EQ(run.shownTwice, 0) << name << ": refreshes with no new frame in the last second";
    EXPECT_EQ(run.replaced, 0) << name << ": frames never shown in the last second";
}

constexpr int64_t kRefresh60 = 16'666'667;

TEST(FrameClock, TheTicksFollowTheOutputsRefreshWhereItsReportsKeepToIt) {
    // mutter's virtual monitor: 60 Hz, its reports keep to it, and a commit must come 8 ms before the
    // refresh that shows it; it answers right after. Whatever phase the timer starts at, its ticks end up
    // just after the answers, and each frame drawn is shown, in a refresh of its own.
    const Output outputs[] = {
        {"ticks by the deadline", kRefresh60, kRefresh60, true, 8 * kMs, 700'000, 10 * kMs, 4},
        {"ticks after the deadline", kRefresh60, kRefresh60, true, 8 * kMs, 700'000, 14 * kMs, 4},
        {"ticks just before the answer", kRefresh60, kRefresh60, true, 8 * kMs, 700'000, 300'000, 4},
        // A refresh a little slower than the timer's: the phase drifts, and is brought back.
        {"59.9 Hz", 16'694'490, 16'694'490, true, 8 * kMs, 700'000, 5 * kMs, 8},
    };
    for (const Output& output : outputs)
        expectLockedAndEachFrameShown(runOn(output), output.name);
    // A frame the compositor reports discarded says nothing of the refresh: the lock holds, and the
    // refreshes it left empty are the only ones.
    Pacing run =
        runOn({"one frame in 30 discarded", kRefresh60, kRefresh60, true, 8 * kMs, 700'000, 10 * kMs, 4, 30});
    EXPECT_TRUE(run.locked);
    EXPECT_LE(std::llabs(run.grid - FrameClock::kLead), FrameClock::kTolerance + kMs);
    EXPECT_EQ(run.shownTwice, 2) << "refreshes with no new frame in the last second: the two discarded";
    EXPECT_EQ(run.replaced, 0);
}

// The output's refresh changes under a running window (a mode set, the window taken to another monitor):
// at a rate that is not the timer's the clock lets go and moves nothing; back at 60 Hz it follows again.
TEST(FrameClock, ARefreshThatChangesIsLetGoAndFollowedAgain) {
    Simulation simulation;
    expectLockedAndEachFrameShown(
        simulation.run({"60 Hz", kRefresh60, kRefresh60, true, 8 * kMs, 700'000, 10 * kMs, 4}), "60 Hz");
    Pacing fast = simulation.run({"144 Hz", 6'944'444, 6'944'444, true, 2 * kMs, 300'000, 0, 2});
    EXPECT_FALSE(fast.locked);
    EXPECT_TRUE(fast.moves.empty()) << "the phase moved while the refresh was not the timer's";
    expectLockedAndEachFrameShown(
        simulation.run({"60 Hz again", kRefresh60, kRefresh60, true, 8 * kMs, 700'000, 0, 4}), "60 Hz again");
}

TEST(FrameClock, WhereTheReportsDoNotKeepToTheRefreshOrThereAreNoneItOnlyThrottles) {
    const Output outputs[] = {
        // Weston's headless output: it claims 60 Hz and repaints every 25.7 ms.
        {"Weston's headless cadence", 25'700'000, 16'666'667, true, 7 * kMs, 700'000, 5 * kMs, 4},
        // KWin 5.27: no presentation-time at all.
        {"no reports", 16'666'667, 0, false, 4 * kMs, 700'000, 10 * kMs, 4},
        // An output at another rate than the timer's.
        {"a 144 Hz output", 6'944'444, 6'944'444, true, 2 * kMs, 300'000, 5 * kMs, 4},
        {"a 30 Hz output", 33'333'333, 33'333'333, true, 8 * kMs, 700'000, 5 * kMs, 4},
    };
    for (const Output& output : outputs) {
        Pacing run = runOn(output);
        EXPECT_FALSE(run.locked) << output.name;
        EXPECT_TRUE(run.moves.empty()) << output.name;
    }
}

} // namespace
