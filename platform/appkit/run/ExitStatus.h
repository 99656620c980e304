#pragma once
// How a run ends, and with what status, in one place. A program calls into the platform at
// NSApplication::sharedApplication (its own main, or NSApplicationMain's) and then NSApplication::run;
// its process ends in one of four ways, each of them here:
//   at start   before any window: --help or --version was answered (sharedApplication), or what the run
//              needs cannot be had, a backend or a snapshot that can be written (run): endAtStart, with
//              the status the answer or the log line that said why gives.
//   in order   run returns (a terminate, a signal, the frames asked for), the program's teardown runs and
//              its main returns: main's status, unless the run failed (runFailed: a snapshot missing,
//              frames that no window could present; the log said why), when it is 1, decided at exit
//              once the teardown has run.
//   mid-run    the display is gone (the X server lost, the compositor lost or ending the connection):
//              endNow, called by the connection where it finds that, even from inside the window system's
//              library. Nothing returns or unwinds through the library's code: the process ends there.
//   by signal  SIGINT or SIGTERM could not end the run in order in time (SignalWatchdog.h): endBySignal.
// The status belongs to the process, not to one platform.

namespace appkit {

class ExitStatus {
public:
    // The run ends before it began, with `status` (0: what the program was started to do is done, as
    // --help; 1: it cannot run, and a line said why). Exits as main's return would.
    [[noreturn]] static void endAtStart(int status);

    // The run failed: the process exits with status 1 once its teardown has run, whatever main returns.
    static void runFailed();
    // `finish(context, nullptr)` runs at exit, before the status is decided, and fails the run when it
    // returns false: what a run owes and never did because it never ended. One at a time; the last one
    // given runs. It runs as `finish(context, why)` when the process ends mid-run (endNow).
    static void finishAtExit(bool (*finish)(void* context, const char* why), void* context);
    // What `context` gave to run at exit does not run: it is done, or no longer wanted.
    static void cancelFinishAtExit(const void* context);

    // The process ends now, in the middle of its run, with status 1 (the log said why): its display is
    // gone, and nothing can be torn down through a broken connection. What it owes at exit and can do
    // without a display (the snapshot) is done first, told `why` ("the X server was lost"); then nothing
    // else runs, neither the library's nor the program's handlers, that could reach the broken connection.
    [[noreturn]] static void endNow(const char* why);

    // The process ends now by `signal`, SIGINT or SIGTERM, with the status that signal gives, as it would
    // have without a handler. Called from the watchdog's thread.
    [[noreturn]] static void endBySignal(int signal);
};

} // namespace appkit
