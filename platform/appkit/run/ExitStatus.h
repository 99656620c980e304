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
    // `finish(context, nullptr)` runs at exit, before the status is decided, and may still fail the
    // process: what a run owes and never did because it never ended. One at a time; the last one given
    // runs. It runs as `finish(context, why)` when the process ends now (endNow).
    static void finishAtExit(void (*finish)(void* context, const char* why), void* context);
    // What `context` gave to run at exit does not run: it is done, or no longer wanted.
    static void cancelFinishAtExit(const void* context);
    // The process ends now, in the middle of its run, with status 1 (the log said why): its display is
    // gone, and nothing can be torn down through a broken connection. What it owes at exit and can do
    // without a display (the snapshot) is done first, told `why` ("the X server was lost").
    [[noreturn]] static void endNow(const char* why);
};

} // namespace appkit
