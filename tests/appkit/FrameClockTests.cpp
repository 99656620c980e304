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
        {.name = "a window system that never asks (X11, offscreen): every frame goes out, nothing is watched",
         .steps = {{.kind = S::Wait, .at = 5000}},
         .seen = true,
         .mayCommit = true,
         .commits = 0,
         .looks = 0,
         .seenChanges = 0,
         .deadline = -1},
        {.name = "asked: the next frame waits for the answer",
         .steps = {{.kind = S::Ask, .at = 0}, {.kind = S::Wait, .at = 100}},
         .seen = true,
         .mayCommit = false,
         .commits = 0,
         .looks = 0,
         .seenChanges = 0,
         .deadline = 250},
        {.name = "answered on time: frames go out again, and the window looks again a second later",
         .steps = {{.kind = S::Ask, .at = 0}, {.kind = S::Answer, .at = 16}},
         .seen = true,
         .mayCommit = true,
         .commits = 0,
         .looks = 0,
         .seenChanges = 0,
         .deadline = 1016},
        {.name = "a frame kept meanwhile goes out with the answer, which asks again",
         .steps = {{.kind = S::Ask, .at = 0},
                   {.kind = S::Keep, .at = 10},
                   {.kind = S::Keep, .at = 26},
                   {.kind = S::Answer, .at = 33}},
         .seen = true,
         .mayCommit = false,
         .commits = 1,
         .looks = 0,
         .seenChanges = 0,
         .deadline = 283},
        {.name = "answered late, before 250 ms: still seen",
         .steps = {{.kind = S::Ask, .at = 0}, {.kind = S::Wait, .at = 249}, {.kind = S::Answer, .at = 249}},
         .seen = true,
         .mayCommit = true,
         .commits = 0,
         .looks = 0,
         .seenChanges = 0,
         .deadline = 1249},
        {.name = "never answered: nobody sees it after 250 ms, and it waits for the answer with no alarm",
         .steps = {{.kind = S::Ask, .at = 0},
                   {.kind = S::Keep, .at = 20},
                   {.kind = S::Wait, .at = 250},
                   {.kind = S::Wait, .at = 9000}},
         .seen = false,
         .mayCommit = false,
         .commits = 0,
         .looks = 0,
         .seenChanges = 1,
         .deadline = -1},
        {.name = "resized while asked: the frame of the new size goes out at once, and the next waits again",
         .steps = {{.kind = S::Ask, .at = 0}, {.kind = S::Resize, .at = 5}, {.kind = S::Wait, .at = 6}},
         .seen = true,
         .mayCommit = true,
         .commits = 0,
         .looks = 0,
         .seenChanges = 0,
         .deadline = 250},
        {.name = "the frame of the new size went out: the next waits for the answer",
         .steps = {{.kind = S::Ask, .at = 0}, {.kind = S::Resize, .at = 5}, {.kind = S::Ask, .at = 6}},
         .seen = true,
         .mayCommit = false,
         .commits = 0,
         .looks = 0,
         .seenChanges = 0,
         .deadline = 250},
        {.name = "hidden, then shown again: the late answer says so, and the frame kept goes out",
         .steps = {{.kind = S::Ask, .at = 0},
                   {.kind = S::Keep, .at = 20},
                   {.kind = S::Wait, .at = 250},
                   {.kind = S::Answer, .at = 7000}},
         .seen = true,
         .mayCommit = false,
         .commits = 1,
         .looks = 0,
         .seenChanges = 2,
         .deadline = 7250},
        {.name = "drawing nothing: it looks on its own once a second, and is seen while answered",
         .steps = {{.kind = S::Ask, .at = 0},
                   {.kind = S::Answer, .at = 10},
                   {.kind = S::Wait, .at = 1010},
                   {.kind = S::Answer, .at = 1030},
                   {.kind = S::Wait, .at = 2030}},
         .seen = true,
         .mayCommit = false,
         .commits = 0,
         .looks = 2,
         .seenChanges = 0,
         .deadline = 2280},
        {.name = "drawing nothing, then hidden: its own look goes unanswered",
         .steps = {{.kind = S::Ask, .at = 0},
                   {.kind = S::Answer, .at = 10},
                   {.kind = S::Wait, .at = 1010},
                   {.kind = S::Wait, .at = 1260}},
         .seen = false,
         .mayCommit = false,
         .commits = 0,
         .looks = 1,
         .seenChanges = 1,
         .deadline = -1},
        {.name = "asked again while out (a configure): as old as it was, so a minimise is seen at 250 ms",
         .steps = {{.kind = S::Ask, .at = 0}, {.kind = S::Ask, .at = 100}, {.kind = S::Wait, .at = 250}},
         .seen = false,
         .mayCommit = false,
         .commits = 0,
         .looks = 0,
         .seenChanges = 1,
         .deadline = -1},
        {.name = "hidden, asked again (a configure as it is shown), answered: seen",
         .steps = {{.kind = S::Ask, .at = 0},
                   {.kind = S::Wait, .at = 250},
                   {.kind = S::Ask, .at = 5000},
                   {.kind = S::Answer, .at = 5016}},
         .seen = true,
         .mayCommit = true,
         .commits = 0,
         .looks = 0,
         .seenChanges = 2,
         .deadline = 6016},
        {.name = "off screen and back: nothing asked before counts, it is seen, and watched once asked again",
         .steps = {{.kind = S::Ask, .at = 0},
                   {.kind = S::Keep, .at = 10},
                   {.kind = S::Wait, .at = 250},
                   {.kind = S::Reset, .at = 300},
                   {.kind = S::Answer, .at = 400}},
         .seen = true,
         .mayCommit = true,
         .commits = 0,
         .looks = 0,
         .seenChanges = 1,
         .deadline = -1},
        {.name = "a frame kept as the window went off screen never goes out, also once it is back and asked "
                 "again",
         .steps = {{.kind = S::Ask, .at = 0},
                   {.kind = S::Keep, .at = 10},
                   {.kind = S::Reset, .at = 20},
                   {.kind = S::Ask, .at = 30},
                   {.kind = S::Answer, .at = 46}},
         .seen = true,
         .mayCommit = true,
         .commits = 0,
         .looks = 0,
         .seenChanges = 0,
         .deadline = 1046},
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
        {.name = "ticks by the deadline",
         .refresh = kRefresh60,
         .claimed = kRefresh60,
         .feedback = true,
         .latch = 8 * kMs,
         .answerDelay = 700'000,
         .phase = 10 * kMs,
         .seconds = 4},
        {.name = "ticks after the deadline",
         .refresh = kRefresh60,
         .claimed = kRefresh60,
         .feedback = true,
         .latch = 8 * kMs,
         .answerDelay = 700'000,
         .phase = 14 * kMs,
         .seconds = 4},
        {.name = "ticks just before the answer",
         .refresh = kRefresh60,
         .claimed = kRefresh60,
         .feedback = true,
         .latch = 8 * kMs,
         .answerDelay = 700'000,
         .phase = 300'000,
         .seconds = 4},
        // A refresh a little slower than the timer's: the phase drifts, and is brought back.
        {.name = "59.9 Hz",
         .refresh = 16'694'490,
         .claimed = 16'694'490,
         .feedback = true,
         .latch = 8 * kMs,
         .answerDelay = 700'000,
         .phase = 5 * kMs,
         .seconds = 8},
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
        {.name = "Weston's headless cadence",
         .refresh = 25'700'000,
         .claimed = 16'666'667,
         .feedback = true,
         .latch = 7 * kMs,
         .answerDelay = 700'000,
         .phase = 5 * kMs,
         .seconds = 4},
        // A compositor without presentation-time: no reports at all.
        {.name = "no reports",
         .refresh = 16'666'667,
         .claimed = 0,
         .feedback = false,
         .latch = 4 * kMs,
         .answerDelay = 700'000,
         .phase = 10 * kMs,
         .seconds = 4},
        // An output at another rate than the timer's.
        {.name = "a 144 Hz output",
         .refresh = 6'944'444,
         .claimed = 6'944'444,
         .feedback = true,
         .latch = 2 * kMs,
         .answerDelay = 300'000,
         .phase = 5 * kMs,
         .seconds = 4},
        {.name = "a 30 Hz output",
         .refresh = 33'333'333,
         .claimed = 33'333'333,
         .feedback = true,
         .latch = 8 * kMs,
         .answerDelay = 700'000,
         .phase = 5 * kMs,
         .seconds = 4},
    };
    for (const Output& output : outputs) {
        Pacing run = runOn(output);
        EXPECT_FALSE(run.locked) << output.name;
        EXPECT_TRUE(run.moves.empty()) << output.name;
    }
}

} // namespace
