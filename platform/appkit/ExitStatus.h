#pragma once
// The process's exit status, when a run fails. It belongs to the process, not to one platform: a run
// that could not do what its settings asked (a snapshot missing, frames that no window could present;
// the log said why) makes the status 1, whatever the program's main returns. The status is decided at
// exit, once the program's own teardown has run, so a failed run still ends in order.

namespace appkit {

class ExitStatus {
public:
    // The process has failed: it exits with status 1 once its teardown has run.
    static void fail();
    // `finish(context)` runs at exit, before the status is decided, and may still fail the process: what
    // a run owes and never did because it never ended. One at a time; the last one given runs.
    static void finishAtExit(void (*finish)(void* context), void* context);
    // What `context` gave to run at exit does not run: it is done, or no longer wanted.
    static void cancelFinishAtExit(const void* context);
};

} // namespace appkit
