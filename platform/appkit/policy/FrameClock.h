#pragma once
// A window's frame clock: when a frame drawn for the window goes out, when the timer that draws its frames
// moves its phase, and whether anybody can see the window. It is policy, the same for every backend: a
// window system reports what happened (through WindowInput, see WindowInput.h) and decides nothing.
//
// What it is told, each fact at a time on the run loop's clock:
// - asked: a commit went out that asks the compositor to say when it wants the window's next frame (a
//   Wayland frame callback). A window system that cannot ask never says so.
// - answered: the compositor wants the next frame (the callback was answered). A question asked again
//   while it is out (a window system asks anew when a compositor configures the window, since it may never
//   answer what it held back while the window was hidden) stays as old as it was: a configure that comes
//   as the window is hidden (mutter sends one on a minimise) does not put off the answer that it is.
// - shown: a committed frame was shown at a time on an output with a refresh period, or discarded.
// - drawn: a frame was drawn, by a fire of the repeating timer whose next fire is `tick.due`.
// - resized: the window's size changed. The frame drawn for the new size goes out at once, whatever is
//   asked: the compositor may wait for the window's frame at the new size before it applies the size (sway
//   holds a resize until then), and a frame of the old size would show nothing of use.
//
// What it decides:
// - Whether a frame drawn now may go out (mayCommit). Not while a question is out: the compositor has not
//   yet shown the frame before, and a second commit before it does would only replace the first unseen.
//   The frame drawn is kept instead (by the window: the clock is not told), and the newest kept frame goes
//   out when the answer comes (Host::commitKeptFrame). The program's clock does not wait: each tick still
//   advances it and draws, so the scene moves at its speed whatever the compositor's rate; only which of the
//   drawn frames reach the screen follows the compositor. Where the window system never asks (offscreen; X11
//   without a compositing manager that speaks the frame-sync protocol), every frame goes out when drawn.
// - Whether anybody can see the window (seen). A question unanswered for kUnseenAfter says that nobody
//   can: compositors answer for surfaces they show and hold back the answer for surfaces nobody can see
//   (minimised, on another workspace, covered whole). Any answer says that somebody can again.
// - When to ask with nothing drawn (Host::askForFrame): a window that draws nothing is watched too, with
//   one question every kIdleAskEvery, and no answer asks for the next one (which would wake the program at
//   the compositor's rate while nothing changes).
// - When the timer that draws the frames moves its phase (Host::moveTickPhase), never its period. Where
//   the compositor reports when frames are shown, on an output whose refresh matches the timer's interval
//   and whose shown frames keep to that refresh (mutter's), the ticks are placed kLead after the
//   compositor's answers, on average: an answer says that the compositor is ready for a frame, and a frame
//   drawn right after it has the most time before the compositor next takes one, so that each tick's
//   frame lands in a refresh of its own. A tick that falls by the compositor's deadline instead goes out
//   now in time and now a refresh late, showing one refresh twice and the next two frames in one. The
//   phase follows the answers' average, moved at most once every kSettle, so that a late answer or a slow
//   frame does not move it. Where the reports do not keep to the refresh they claim (an output that
//   repaints at a rate of its own), or where there are none (a compositor without presentation-time),
//   the clock only throttles. The tests, in tests/appkit/FrameClockTests.cpp:
//     FrameClock.TheTicksFollowTheOutputsRefreshWhereItsReportsKeepToIt
//     FrameClock.WhereTheReportsDoNotKeepToTheRefreshOrThereAreNoneItOnlyThrottles
//
// Other rules for when a frame goes out, each the window system's own, with the reason where it is:
// - X11: a frame is dropped while the connection has not caught up with a flood of events from another
//   client, since the driver's swap makes a round trip that would read all of it into memory
//   (GlxContext::present), and the program's timers wait meanwhile (X11Connection); the clock's own alarm
//   does not (WindowClock), so that a window hidden meanwhile is seen to be at once. For the look for a flood
//   to be the last thing before the round trip, the frame is drawn (glFinish) before it rather than inside
//   the swap: drawn inside, a frame on a loaded machine lets tens of MiB of a flood in (see bench/README.md).
// - Wayland: a frame for a window the compositor has not configured yet is not presented: nothing of the
//   window is on screen (WaylandEglSurfaces).
// - Offscreen: nothing paces a pbuffer, and the driver would queue frames without bound, so a present
//   waits until the frame before the last has been drawn (EglContext).

#include "WindowSystem.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace appkit {

class FrameClock {
public:
    // What the clock asks of the window it keeps: NSWindow's, or a test's.
    class Host {
    public:
        // The compositor wants a frame: the newest frame kept for the window goes out now, if there is one.
        // The window keeps the frame (it holds what was drawn); the clock only says when it goes out.
        virtual void commitKeptFrame() = 0;
        // The frame kept for the window, if any, never goes out: it was drawn before the window went off
        // screen or came on.
        virtual void dropKeptFrame() = 0;
        // Ask the compositor, with commits that bring nothing new, to say when it wants the next frame.
        virtual void askForFrame() = 0;
        // Whether the window can be seen changed (seen() says what it is now).
        virtual void seenChanged() = 0;
        // Moves the phase of the timer that drew the last frame by `nanoseconds` (later when positive).
        virtual void moveTickPhase(int64_t nanoseconds) = 0;

    protected:
        ~Host() = default;
    };

    // The grid of a repeating timer's fires: its next fire, and its interval.
    struct Tick {
        int64_t due;
        int64_t interval;
    };

    // How long a question may go unanswered before nobody can see the window. A compositor answers a shown
    // surface's callback at its next repaint: within a refresh or two when idle, later on a loaded machine
    // (see bench/README.md for what was measured); a window taken for unseen too early only rests until the
    // answer comes.
    static constexpr int64_t kUnseenAfter = 250'000'000; // nanoseconds
    // How often a window that nothing else commits asks: how late it may come to rest once hidden, against
    // how often an idle window wakes the program.
    static constexpr int64_t kIdleAskEvery = 1'000'000'000; // nanoseconds
    static constexpr int64_t kNever = INT64_MAX;
    // Where a tick goes after the compositor's answer, on average; how far from there the ticks may be
    // before they are moved; how long the phase stays once moved, while the answers' average builds up.
    static constexpr int64_t kLead = 1'000'000;      // nanoseconds
    static constexpr int64_t kTolerance = 1'500'000; // nanoseconds
    static constexpr int64_t kSettle = 500'000'000;  // nanoseconds

    explicit FrameClock(Host& host) : _host(host) {}
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    // The facts.
    void asked(int64_t now);
    void answered(int64_t now);
    void shown(const ShownFrame& frame);
    void drawn(const Tick& tick);
    void resized() { _resized = true; }
    // The window went off screen, or came on: nothing asked before counts.
    void reset();

    // The decisions.
    bool mayCommit() const { return !_questionOut || _resized; }
    bool seen() const { return _seen; }
    // When timeReached should be called next: kNever while nothing is due.
    int64_t deadline() const;
    void timeReached(int64_t now);

    // Whether the compositor's reports of frames shown are trusted to place the ticks (for the benchmarks).
    bool phaseLocked() const { return _trusted; }

private:
    void setSeen(bool seen);
    void followRefresh(const ShownFrame& frame);
    void followAnswer(int64_t now);

    Host& _host;
    bool _seen = true;
    bool _questionOut = false;
    bool _resized = false; // the next frame is the first of a new size
    bool _asking = false;  // the window system has asked since the window came on screen
    int64_t _askedAt = 0;
    int64_t _answeredAt = 0;

    // The phase lock.
    Tick _tick{0, 0};       // of the last frame drawn by a repeating timer; interval 0: none
    int64_t _lastShown = 0; // when the last frame was shown, 0: none yet
    int64_t _refresh = 0;   // the output's, as the compositor last claimed it
    // Whether each of the last kHistory intervals between frames shown kept to the claimed refresh.
    static constexpr std::size_t kHistory = 32;
    std::array<bool, kHistory> _keptToRefresh{};
    std::size_t _intervals = 0; // counted, up to kHistory
    std::size_t _next = 0;
    bool _trusted = false;
    // How far the ticks are from kLead after the answers, on average since the last move (positive: later),
    // and of how many answers.
    int64_t _offset = 0;
    int _answers = 0;
    int64_t _movedAt = 0;
};

} // namespace appkit
