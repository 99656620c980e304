#include "Foundation/RunLoop.h"
#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSLog.h"
#include "Foundation/NSTimer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace ns {

namespace {

constexpr int64_t kForever = Clock::kForever;

class MonotonicClock final : public Clock {
public:
    int64_t now() override { return monotonicNow(); }
    int64_t sleepFor(int64_t deadline) override {
        // -1 means no time limit; a deadline already past gives 0, a poll that does not block.
        return deadline == kForever ? -1 : std::max<int64_t>(0, deadline - monotonicNow());
    }
};

// The wake-up descriptor of the thread that first asked for a run loop: the main thread in practice.
std::atomic<int> gSignalWakeFd{-1};

} // namespace

int64_t monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // In nanoseconds: 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Clock& monotonicClock() {
    static MonotonicClock clock;
    return clock;
}

RunLoop& RunLoop::current() {
    // Built at a thread's first call and destroyed when that thread exits.
    thread_local RunLoop loop;
    return loop;
}

RunLoop::RunLoop() : _clock(&monotonicClock()), _wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (_wakeFd < 0)
        NSLog("RunLoop: eventfd failed: %s", std::strerror(errno));
    int expected = -1;
    // Succeeds only while no loop is registered, so loops of later threads leave the first one's
    // descriptor in place.
    gSignalWakeFd.compare_exchange_strong(expected, _wakeFd);
}

RunLoop::~RunLoop() {
    int expected = _wakeFd;
    // Withdrawn before the close, so that a later signal does not write to a descriptor number
    // that may have been reused. A loop that was never registered changes nothing here.
    gSignalWakeFd.compare_exchange_strong(expected, -1);
    if (_wakeFd >= 0)
        ::close(_wakeFd);
}

void RunLoop::wakeUpFromSignal() {
    int fd = gSignalWakeFd.load();
    if (fd >= 0) {
        uint64_t one = 1;
        // The handler may interrupt code that is about to read errno, so the write must not leave
        // its own value there.
        int saved = errno;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
        errno = saved;
    }
}

RunLoop::Wait RunLoop::waitUntil(int64_t deadline, int fd) {
    for (;;) {
        // The wake-up descriptor first, then the one waited for, if any.
        pollfd fds[2];
        nfds_t count = 0;
        if (_wakeFd >= 0)
            fds[count++] = {_wakeFd, POLLIN, 0};
        if (fd >= 0)
            fds[count++] = {fd, POLLIN, 0};
        int64_t left = _clock->sleepFor(deadline);
        timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        int ready = ppoll(fds, count, left < 0 ? nullptr : &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            if (fd >= 0)
                NSLog("RunLoop: waiting for descriptor %d failed: %s", fd, std::strerror(errno));
            else
                NSLog("RunLoop: waiting for a wake-up failed: %s", std::strerror(errno));
            return Wait::TimedOut;
        }
        if (ready > 0 && _wakeFd >= 0 && (fds[0].revents & POLLIN))
            return Wait::WokenUp;
        if (ready > 0 && fd >= 0 && fds[count - 1].revents)
            return Wait::Readable;
        if (now() >= deadline)
            return Wait::TimedOut;
    }
}

void RunLoop::setClock(Clock* clock) {
    _clock = clock ? clock : &monotonicClock();
}

void RunLoop::setWakeUpCallback(Callback callback, void* context) {
    _wakeUp = {callback, context};
}

void RunLoop::addReader(int fd, Callback callback, void* context) {
    // Keeps one entry per descriptor. Since the old one goes first, replacing a reader works even
    // at the limit.
    removeReader(fd);
    if (_readers.size() >= kMaxReaders) {
        NSLog("RunLoop: cannot watch descriptor %d: %zu descriptors are watched already", fd,
              _readers.size());
        return;
    }
    _readers.push_back({fd, callback, context});
}

void RunLoop::removeReader(int fd) {
    std::erase_if(_readers, [fd](const Reader& reader) { return reader.fd == fd; });
}

void RunLoop::addBeforeSleep(Callback callback, void* context) {
    _beforeSleep.push_back({callback, context});
}

void RunLoop::removeBeforeSleep(Callback callback, void* context) {
    std::erase_if(_beforeSleep,
                  [&](const Hook& hook) { return hook.callback == callback && hook.context == context; });
}

void RunLoop::performAtSafePoint(Callback callback, void* context) {
    _atSafePoint.push_back({callback, context});
}

void RunLoop::addTimer(NSTimer* timer) {
    _timers.emplace_back(timer);
}

void RunLoop::removeTimer(NSTimer* timer) {
    auto it =
        std::find_if(_timers.begin(), _timers.end(), [timer](const Ref<NSTimer>& t) { return t == timer; });
    // A timer that is no longer listed is ignored.
    if (it != _timers.end())
        _timers.erase(it);
}

void RunLoop::stop() {
    _stopRequested = true;
}

void RunLoop::run() {
    runUntil(kForever);
}

bool RunLoop::runForSeconds(double seconds) {
    // 1.5 seconds become 1500000000 ns.
    return runUntil(now() + static_cast<int64_t>(seconds * 1e9));
}

// Returns true if stop() ended the run and false if the deadline passed. A stop requested before
// the call ends it at once.
bool RunLoop::runUntil(int64_t deadline) {
    while (!_stopRequested && now() < deadline) {
        // The safe point: no callout is running. What is asked meanwhile waits for the next one.
        for (Hook task : std::exchange(_atSafePoint, {})) {
            AutoreleasePoolScope pool;
            task.callback(task.context);
        }
        if (_stopRequested)
            break;
        // Goes by index because a hook may add another and so move the vector's storage.
        for (std::size_t i = 0; i < _beforeSleep.size() && !_stopRequested; ++i) {
            AutoreleasePoolScope pool;
            _beforeSleep[i].callback(_beforeSleep[i].context);
        }
        if (_stopRequested)
            break;
        if (!_atSafePoint.empty())
            continue; // a callout before sleeping asked for something: do it first
        waitForWork(deadline);
        if (!_stopRequested)
            fireDueTimers();
    }
    bool stopped = _stopRequested;
    // The request is used up, so the next run starts afresh.
    _stopRequested = false;
    return stopped;
}

bool RunLoop::heldBack(const NSTimer& timer) const {
    Holds waits = timer.waitsOut();
    return (contains(waits, Hold::rest) && held(Hold::rest)) ||
           (contains(waits, Hold::flood) && held(Hold::flood));
}

void RunLoop::waitForWork(int64_t deadline) {
    int64_t wakeAt = deadline;
    for (const Ref<NSTimer>& timer : _timers)
        if (!heldBack(*timer))
            wakeAt = std::min(wakeAt, timer->fireTime());

    // The wake-up descriptor and the readers: a handful, the window system's connection among them.
    pollfd fds[kMaxReaders + 1];
    std::size_t count = 0;
    if (_wakeFd >= 0)
        fds[count++] = {_wakeFd, POLLIN, 0};
    for (const Reader& reader : _readers)
        fds[count++] = {reader.fd, POLLIN, 0};

    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (std::exchange(_pollOnly, false)) {
        timeoutPtr = &timeout;
    } else if (int64_t wait = _clock->sleepFor(wakeAt); wait >= 0) {
        timeout.tv_sec = static_cast<time_t>(wait / 1000000000);
        timeout.tv_nsec = static_cast<long>(wait % 1000000000);
        timeoutPtr = &timeout;
    }
    int ready = ppoll(fds, count, timeoutPtr, nullptr);
    if (ready < 0 && errno != EINTR) {
        NSLog("RunLoop: waiting for events failed: %s", std::strerror(errno));
        return;
    }
    if (ready <= 0)
        return; // timeout, or EINTR from a signal: the caller looks at the timers and flags again

    for (std::size_t i = 0; i < count && !_stopRequested; ++i) {
        if (fds[i].revents & POLLNVAL) {
            // Closed behind the loop's back: it would wake the loop for ever.
            NSLog("RunLoop: descriptor %d was closed while watched; no longer watching it", fds[i].fd);
            removeReader(fds[i].fd);
            continue;
        }
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        AutoreleasePoolScope pool;
        if (fds[i].fd == _wakeFd) {
            uint64_t value;
            [[maybe_unused]] ssize_t n = ::read(_wakeFd, &value, sizeof value);
            if (_wakeUp.callback)
                _wakeUp.callback(_wakeUp.context);
            continue;
        }
        // Look the reader up again: an earlier callout may have removed it.
        for (const Reader& reader : _readers) {
            if (reader.fd == fds[i].fd) {
                Reader copy = reader;
                copy.callback(copy.context);
                break;
            }
        }
    }
}

void RunLoop::fireDueTimers() {
    int64_t now = this->now();
    // Fire every timer that was due when this pass began, earliest first, each at most once: a fired
    // timer's next time lies after `now`, and timers scheduled meanwhile start after it too.
    // A hold taken by a fire puts off the timers that wait it out, also those due in this pass.
    while (!_stopRequested) {
        NSTimer* earliest = nullptr;
        for (const Ref<NSTimer>& timer : _timers) {
            if (timer->fireTime() <= now && !heldBack(*timer) &&
                (!earliest || timer->fireTime() < earliest->fireTime()))
                earliest = timer.get();
        }
        if (!earliest)
            return;
        // A callout may run the loop itself, and fire timers within this fire.
        NSTimer* outer = std::exchange(_firing, earliest);
        earliest->fireFromRunLoop(now);
        _firing = outer;
    }
}

void RunLoop::moveTimerPhase(NSTimer* timer, int64_t nanoseconds) {
    if (timer)
        timer->moveGrid(nanoseconds);
}

} // namespace ns
