#pragma once
// Timers on the calling thread's run loop.
//
// A repeating timer fires on a fixed grid: fire n is due at start + n × interval on the monotonic
// clock. A fire that comes late fires once; the next one stays on the grid (no burst of catch-up
// fires). `invalidate` stops a timer for good, also from inside its own fire; a one-shot timer
// invalidates itself after firing. The timer keeps its target and user info alive until invalidated.

#include "NSObject.h"
#include "Ref.h"
#include "RunLoop.h"

#include <cstdint>
#include <cstring>

class NSTimer : public NSObject {
    NS_OBJECT_BASE(NSTimer, NSObject)

public:
    // A timer scheduled on the current run loop, returned autoreleased. `action` is a member function
    // of the target's class taking the timer; a nil target makes the timer fire into nothing.
    template <class Target, class Class>
    requires std::derived_from<Target, Class> && std::derived_from<Class, NSObject>
    static NSTimer* scheduledTimerWithTimeInterval(double interval, Target* target,
                                                   void (Class::*action)(NSTimer*), NSObject* userInfo,
                                                   BOOL repeats) {
        static_assert(sizeof(action) <= sizeof(ActionStorage));
        ActionStorage storage{};
        std::memcpy(&storage, &action, sizeof(action));
        return schedule(interval, static_cast<Class*>(target), &callAction<Class>, storage, userInfo,
                        repeats);
    }

    void invalidate();

    BOOL isValid() const { return _valid; }
    // The interval of a repeating timer's grid; 0 for a one-shot timer, which has none.
    double timeInterval() const { return _repeats ? _interval : 0; }
    NSObject* userInfo() const { return _userInfo.get(); }
    // When the next fire is due, in nanoseconds on its run loop's clock (see ns::RunLoop::now).
    int64_t fireTime() const { return _due; }
    // The holds on its run loop's timers that put this timer off (see ns::TimerHold): every one unless
    // set otherwise, as a program's timers have it. The platform's own timers that must go on while the
    // program rests or its connection catches up with a flood wait out fewer, or none.
    void setWaitsOut(ns::Holds holds) { _waitsOut = holds; }
    ns::Holds waitsOut() const { return _waitsOut; }

private:
    friend class ns::RunLoop; // fires due timers

    void fireFromRunLoop(int64_t now);
    // Moves the grid by `nanoseconds`, later when positive: the interval stays, and so does the index
    // of the next fire.
    void moveGrid(int64_t nanoseconds);

    struct ActionStorage {
        alignas(void*) unsigned char bytes[2 * sizeof(void*)];
    };
    using Thunk = void (*)(NSObject* target, const ActionStorage& action, NSTimer* timer);

    template <class Class>
    static void callAction(NSObject* target, const ActionStorage& storage, NSTimer* timer) {
        void (Class::*action)(NSTimer*);
        std::memcpy(&action, &storage, sizeof(action));
        (static_cast<Class*>(target)->*action)(timer);
    }

    static NSTimer* schedule(double interval, NSObject* target, Thunk thunk, ActionStorage action,
                             NSObject* userInfo, BOOL repeats);
    void callOut();

    ns::Ref<NSObject> _target;
    ns::Ref<NSObject> _userInfo;
    Thunk _thunk;
    ActionStorage _action;
    double _interval;
    int64_t _start;
    int64_t _fireIndex; // the grid index of the next fire
    int64_t _due;
    BOOL _repeats;
    BOOL _valid;
    ns::Holds _waitsOut;
};
