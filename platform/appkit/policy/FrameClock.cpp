#include "FrameClock.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace appkit {

void FrameClock::asked(int64_t now) {
    _asking = true;
    _resized = false; // its frame went out
    if (_questionOut)
        return; // the question stands since it was first asked
    _questionOut = true;
    _askedAt = now;
}

void FrameClock::answered(int64_t now) {
    // A frame is kept only while a question is out (mayCommit), so an answer to none commits nothing.
    bool wasOut = std::exchange(_questionOut, false);
    _answeredAt = now;
    followAnswer(now);
    setSeen(true);
    if (wasOut)
        _host.commitKeptFrame(); // which asks again, if a frame was kept
}

void FrameClock::reset() {
    _asking = false;
    _questionOut = false;
    _resized = false;
    _seen = true;
    _host.dropKeptFrame();
}

int64_t FrameClock::deadline() const {
    if (!_asking)
        return kNever; // a window system that never asked is not watched
    if (_questionOut)
        return _seen ? _askedAt + kUnseenAfter : kNever; // unseen, it waits for the answer
    return _answeredAt + kIdleAskEvery;
}

void FrameClock::timeReached(int64_t now) {
    if (now < deadline())
        return;
    if (_questionOut)
        setSeen(false);
    else
        _host.askForFrame(); // nothing asked for a while: it asks on its own
}

void FrameClock::setSeen(bool seen) {
    if (seen == _seen)
        return;
    _seen = seen;
    _host.seenChanged();
}

void FrameClock::drawn(const Tick& tick) {
    _tick = tick;
}

void FrameClock::shown(const ShownFrame& frame) {
    if (frame.shown && frame.when > 0)
        followRefresh(frame);
}

namespace {

// `value` brought into (-period / 2, period / 2] by whole periods.
int64_t wrapped(int64_t value, int64_t period) {
    int64_t result = value % period;
    if (result > period / 2)
        result -= period;
    else if (result <= -period / 2)
        result += period;
    return result;
}

bool near(int64_t value, int64_t to, int64_t within) {
    return std::llabs(value - to) <= within;
}

} // namespace

void FrameClock::followRefresh(const ShownFrame& frame) {
    // A refresh that is not the timer's, give or take 2 %, is not followed; a new one starts afresh.
    if (_tick.interval <= 0 || frame.refresh <= 0 ||
        !near(frame.refresh, _tick.interval, _tick.interval / 50)) {
        _trusted = false;
        _intervals = 0;
        _lastShown = 0;
        return;
    }
    if (!near(frame.refresh, _refresh, _refresh / 50)) {
        _refresh = frame.refresh;
        _intervals = 0;
        _lastShown = 0;
    }
    if (_lastShown > 0 && frame.when > _lastShown) {
        // Frames shown a whole number of refreshes apart, within 15 % of one, keep to it.
        int64_t interval = frame.when - _lastShown;
        int64_t refreshes = std::max<int64_t>(1, (interval + _refresh / 2) / _refresh);
        _keptToRefresh[_next] = near(interval, refreshes * _refresh, _refresh * 15 / 100);
        _next = (_next + 1) % kHistory;
        _intervals = std::min(_intervals + 1, kHistory);
    }
    _lastShown = frame.when;
    // Trusted once it has kept to it in all but a few of the last kHistory intervals.
    auto kept = static_cast<std::size_t>(std::count(_keptToRefresh.begin(), _keptToRefresh.end(), true));
    _trusted = _intervals == kHistory && kept + 4 >= kHistory;
}

void FrameClock::followAnswer(int64_t now) {
    if (!_trusted || _tick.interval <= 0) {
        _answers = 0;
        return;
    }
    // How far the ticks' grid is from kLead after this answer, then the average so far, which follows
    // each answer by an eighth of the difference.
    int64_t offset = wrapped(_tick.due - (now + kLead), _tick.interval);
    if (_answers == 0)
        _offset = offset;
    else
        _offset = wrapped(_offset + wrapped(offset - _offset, _tick.interval) / 8, _tick.interval);
    ++_answers;
    if (_answers < 16 || now - _movedAt < kSettle || std::llabs(_offset) <= kTolerance)
        return;
    _host.moveTickPhase(-_offset);
    _tick.due -= _offset;
    _movedAt = now;
    _answers = 0;
}

} // namespace appkit
