#pragma once
// The frame-sync protocol of one top-level window with its compositing manager. The window names two XSync
// counters in _NET_WM_SYNC_REQUEST_COUNTER and takes part in _NET_WM_SYNC_REQUEST:
// - the basic counter is set to the value a manager asks for in a basic request once the frame after the
//   request has gone out (managers ask before they resize a window, and wait for it);
// - the extended counter marks every frame: odd while it goes out, then the next even value (or the larger
//   value a manager asked for in an extended request). A manager that speaks the protocol answers each
//   frame it has drawn with _NET_WM_FRAME_DRAWN, naming the frame's even value and when it drew it, then
//   with _NET_WM_FRAME_TIMINGS, saying when it was shown and the output's refresh interval. When it drew
//   several frames at once it names each, the newest first: those before the newest were never seen.
//
// Any client may send those messages. What is believed of them: a frame drawn is one of ours that went out
// and is newer than the last one drawn (a value never set, or one reported before, is ignored); timings
// are those of the newest frame drawn, once; a request moves the counter forward by a bounded step. So a
// made-up message costs a comparison and no request, and the most it can do is say that a frame of ours
// was drawn before the manager says so.

#include "X11Handles.h"

#include <X11/extensions/sync.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace appkit {

// An XSync counter, destroyed with its owner.
class SyncCounter {
public:
    SyncCounter() = default;
    SyncCounter(Display* display, uint64_t value);
    SyncCounter(SyncCounter&& other) noexcept { *this = std::move(other); }
    SyncCounter& operator=(SyncCounter&& other) noexcept {
        reset();
        _display = other._display;
        _counter = std::exchange(other._counter, None);
        return *this;
    }
    ~SyncCounter() { reset(); }

    void reset();
    void set(uint64_t value);
    XSyncCounter get() const { return _counter; }

private:
    Display* _display = nullptr;
    XSyncCounter _counter = None;
};

// A frame the manager drew: how many of those that went out before it it drew at the same time or
// skipped, replaced before anybody saw them.
struct DrawnFrame {
    std::size_t discarded;
};

// When the newest frame drawn was shown, as its manager says.
struct FrameTiming {
    std::optional<int64_t> shownMicroseconds; // on the manager's clock; none when it does not know
    int64_t refreshMicroseconds;              // the output's refresh interval; 0 when it does not know
};

class FrameSync {
public:
    // Without XSync on the server (`serverHasSync` false) there are no counters: the window does not take
    // part, and nothing here does anything.
    FrameSync(Display* display, bool serverHasSync);

    bool available() const { return _extended.get() != None; }
    // _NET_WM_SYNC_REQUEST_COUNTER's value: the basic counter, then the extended one.
    long basicCounter() const { return static_cast<long>(_basic.get()); }
    long extendedCounter() const { return static_cast<long>(_extended.get()); }

    // A frame is about to go out (the counter goes odd), and has gone out (even, answering a request).
    void frameBegins();
    void frameWentOut();
    // A _NET_WM_SYNC_REQUEST, basic or extended: answered once the next frame has gone out.
    void requested(const XClientMessageEvent& message);
    // A _NET_WM_FRAME_DRAWN: the frame it names, if that is one of ours that went out and is newer than
    // the newest drawn so far.
    std::optional<DrawnFrame> drawn(const XClientMessageEvent& message);
    // A _NET_WM_FRAME_TIMINGS: believed for the newest frame drawn, once.
    std::optional<FrameTiming> timings(const XClientMessageEvent& message);
    // A request waits for the next frame to go out.
    bool requestPending() const { return _requestPending; }
    // Frames went out that the manager has not said it drew.
    bool framesOut() const { return !_outstanding.empty(); }
    // The manager went, or the window was withdrawn: whatever went out before will not be reported drawn.
    void forgetFramesOut() { _outstanding.clear(); }

private:
    SyncCounter _basic;
    SyncCounter _extended;
    uint64_t _value = 0; // the extended counter's: even between frames
    // The frames that went out and were not reported drawn yet, oldest first (a bounded number).
    std::deque<uint64_t> _outstanding;
    uint64_t _drawn = 0; // the newest frame reported drawn
    // When it was drawn, on the manager's clock (its monotonic clock: the machine's, for a local one).
    int64_t _drawnMicroseconds = 0;
    bool _timed = true; // the newest frame drawn has had its timings
    std::optional<uint64_t> _extendedAsked;
    std::optional<uint64_t> _basicAsked;
    bool _requestPending = false; // even one whose value is not followed: the manager waits for a frame
};

} // namespace appkit
