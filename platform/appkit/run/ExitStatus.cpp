#include "ExitStatus.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

// LeakSanitizer's entry point, present only in sanitizer builds.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace appkit {

namespace {

struct Finish {
    bool (*run)(void*, const char*) = nullptr;
    void* context = nullptr;
};
Finish gFinish;       // what runs at exit before the status is decided
bool gFailed = false; // the process exits with status 1

void atExit();

void installExitHook() {
    static bool installed = false;
    if (!std::exchange(installed, true))
        std::atexit(&atExit);
}

// Called at exit: the program's teardown has run and its main has returned. The one place where the
// status main returned is overridden.
void atExit() {
    if (Finish finish = std::exchange(gFinish, {}); finish.run && !finish.run(finish.context, nullptr))
        gFailed = true;
    if (!gFailed)
        return;
    // The run failed (the log said why): the process has failed, whatever main returned. Only _exit can
    // change the status now; first do what exit would have done.
    std::fflush(nullptr);
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    _exit(1);
}

} // namespace

void ExitStatus::endAtStart(int status) {
    std::exit(status);
}

void ExitStatus::runFailed() {
    gFailed = true;
    installExitHook();
}

void ExitStatus::finishAtExit(bool (*finish)(void* context, const char* why), void* context) {
    installExitHook();
    gFinish = {finish, context};
}

void ExitStatus::cancelFinishAtExit(const void* context) {
    if (gFinish.context == context)
        gFinish = {};
}

void ExitStatus::endNow(const char* why) {
    if (Finish finish = std::exchange(gFinish, {}); finish.run)
        finish.run(finish.context, why);
    // Not exit: nothing else may run now, the library's and the program's handlers among them, that could
    // reach the broken connection (or wait on a stream that stalls).
    _exit(1);
}

void ExitStatus::endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    kill(getpid(), signal);
    // The signal ends the process, on whichever of its threads takes it.
    for (;;)
        pause();
}

} // namespace appkit
