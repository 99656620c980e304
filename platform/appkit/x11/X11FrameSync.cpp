#include "X11FrameSync.h"

#include <algorithm>
#include <climits>

namespace appkit {

namespace {

XSyncValue syncValue(uint64_t value) {
    XSyncValue result;
    XSyncIntsToValue(&result, static_cast<unsigned>(value & 0xffffffffu), static_cast<int>(value >> 32));
    return result;
}

// Two 32-bit halves of a message's longs, low first, as the protocol sends 64-bit values.
uint64_t joined(long low, long high) {
    return static_cast<uint64_t>(static_cast<uint32_t>(low)) |
           static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32;
}

// The frames out that a manager has not reported drawn: with pacing there is one; without (no manager
// that speaks the protocol yet), the newest are enough to recognise its first report.
constexpr std::size_t kOutstandingKept = 64;

// How far one request may move the extended counter forward: managers ask for a little more than the
// counter's value (a window's next frames then fall before it), and a request another client made up
// cannot bring the counter near its end.
constexpr uint64_t kLargestRequestedStep = uint64_t{1} << 32;

// What the timings give as the presentation time's offset when the manager does not know it.
constexpr long kUnknownOffset = INT32_MIN;

} // namespace

SyncCounter::SyncCounter(Display* display, uint64_t value)
    : _display(display), _counter(XSyncCreateCounter(display, syncValue(value))) {}

void SyncCounter::reset() {
    if (_counter != None)
        XSyncDestroyCounter(_display, _counter);
    _counter = None;
}

void SyncCounter::set(uint64_t value) {
    if (_counter != None)
        XSyncSetCounter(_display, _counter, syncValue(value));
}

FrameSync::FrameSync(Display* display, bool serverHasSync) {
    if (!serverHasSync)
        return;
    _basic = SyncCounter(display, 0);
    _extended = SyncCounter(display, 0);
}

void FrameSync::frameBegins() {
    if (!available() || _value % 2 == 1)
        return;
    _extended.set(++_value);
}

void FrameSync::frameWentOut() {
    if (!available())
        return;
    if (_value % 2 == 1)
        ++_value;
    else
        _value += 2; // a frame that was not said to begin
    if (_extendedAsked && *_extendedAsked > _value)
        _value = *_extendedAsked;
    _extendedAsked.reset();
    _requestPending = false;
    _extended.set(_value);
    if (_basicAsked)
        _basic.set(*std::exchange(_basicAsked, std::nullopt));
    _outstanding.push_back(_value);
    if (_outstanding.size() > kOutstandingKept)
        _outstanding.pop_front();
}

void FrameSync::requested(const XClientMessageEvent& message) {
    if (!available())
        return;
    _requestPending = true;
    uint64_t value = joined(message.data.l[2], message.data.l[3]);
    if (message.data.l[4] == 0) { // basic: the value itself, whatever it is
        _basicAsked = value;
        return;
    }
    // Extended: an even value ahead of the counter, which the frame after this one ends on.
    value += value % 2;
    if (value > _value && value - _value <= kLargestRequestedStep)
        _extendedAsked = std::max(value, _extendedAsked.value_or(0));
}

std::optional<DrawnFrame> FrameSync::drawn(const XClientMessageEvent& message) {
    uint64_t frame = joined(message.data.l[0], message.data.l[1]);
    auto at = std::find(_outstanding.begin(), _outstanding.end(), frame);
    if (at == _outstanding.end())
        return std::nullopt;
    DrawnFrame result{static_cast<std::size_t>(at - _outstanding.begin())};
    _outstanding.erase(_outstanding.begin(), at + 1);
    _drawn = frame;
    _drawnMicroseconds = static_cast<int64_t>(joined(message.data.l[2], message.data.l[3]));
    _timed = false;
    return result;
}

std::optional<FrameTiming> FrameSync::timings(const XClientMessageEvent& message) {
    uint64_t frame = joined(message.data.l[0], message.data.l[1]);
    if (_timed || frame != _drawn)
        return std::nullopt;
    _timed = true;
    long offset = static_cast<int32_t>(message.data.l[2]);
    FrameTiming result{std::nullopt, static_cast<int64_t>(static_cast<uint32_t>(message.data.l[3]))};
    // The drawn time is the manager's word, any 64-bit value: a time past the clock's end is not known.
    if (int64_t shown;
        offset != kUnknownOffset && !__builtin_add_overflow(_drawnMicroseconds, offset, &shown))
        result.shownMicroseconds = shown;
    return result;
}

} // namespace appkit
