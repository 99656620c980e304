#pragma once
// The signals a windowed program's process takes as the platform's.
//
// SIGPIPE is ignored: a desktop program whose standard error or output goes to a pipe that closes
// (`| head`) loses what it writes there from then on; it is not killed for it.
//
// SIGINT and SIGTERM end the application in order, from its run loop, as a close or Ctrl+Q would. A main
// thread stuck in a library call (a window system that stopped answering, a livelock, a driver's teardown
// that blocks) never gets back to the loop, so a thread of its own ends the process anyway once the main
// thread has spent the run's limit (APPKIT_SIGNAL_EXIT_TIMEOUT, see Settings.h) of its own time since the
// signal without the process ending, with a line and the status the signal gives. The limit covers the
// whole way to the exit: the run loop's return and the program's teardown after it. It counts the main
// thread's own time: what the thread spends waiting for a CPU on a busy machine (a frame that takes
// seconds there) does not count, while a thread blocked in a call or spinning in one counts every second.
// Nothing on that way waits on the log: the thread's line is dropped if standard error does not take it
// at once.

#include <chrono>
#include <csignal>

namespace appkit {

class SignalWatchdog {
public:
    // Starts the watchdog's thread, once per process, and watches the calling thread as the main one from
    // now on, with `inOrderLimit` for what a signal has to end the program in order. A thread that cannot be
    // made (too many processes for the user, too little address space) gets a line, once, and signals then
    // end the program in order only. Forgets a signal handled before: its run ended, in order.
    static void watchMainThread(std::chrono::nanoseconds inOrderLimit);
    // A termination signal came: the watchdog starts counting. Async-signal-safe.
    static void signalled(int signal);
};

// SIGINT and SIGTERM while a run is under way, for as long as this lives: either signal calls `terminate`
// from the calling thread's run loop, once it wakes, and the watchdog watches that thread with
// `inOrderLimit`. The handlers before come back after.
class TerminationSignals {
public:
    TerminationSignals(void (*terminate)(), std::chrono::nanoseconds inOrderLimit);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    static void onWakeUp(void* context);

    void (*_terminate)();
    struct sigaction _oldInt = {};
    struct sigaction _oldTerm = {};
};

// SIGPIPE is ignored from now on, for the life of the process.
void ignoreBrokenPipes();

} // namespace appkit
