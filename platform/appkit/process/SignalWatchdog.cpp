#include "SignalWatchdog.h"

#include "ExitStatus.h"
#include "Settings.h"
#include "WholeFile.h"

#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace appkit {

namespace {

constexpr auto kSlice = std::chrono::milliseconds(100);

struct Watch {
    sem_t signalled;                     // posted by the signal handler, the only thing it may do
    std::atomic<int> pendingSignal{0};   // the signal being handled in order, 0: none
    std::atomic<pid_t> mainThread{0};    // the thread that runs the application's loop
    std::atomic<unsigned> generation{0}; // counts the runs: a new run forgets the signal before

    // How much of the main thread's own time a signal has to end the program in order, in nanoseconds.
    std::atomic<int64_t> inOrderLimit{0};
};

// How long `thread` of this process has waited, ready to run, for a CPU (nanoseconds, the scheduler's own
// count); -1 where the system does not keep it.
int64_t timeWaitingForACpu(pid_t thread) {
    if (thread == 0)
        return -1;
    // "<time on a CPU> <time waiting for one> <slices>"
    std::optional<std::string> schedstat =
        readWholeFile("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    if (!schedstat)
        return -1;
    const char* end = schedstat->data() + schedstat->size();
    int64_t onCpu = 0;
    int64_t waiting = -1;
    auto read = std::from_chars(schedstat->data(), end, onCpu);
    if (read.ec != std::errc() || read.ptr == end || *read.ptr != ' ' ||
        std::from_chars(read.ptr + 1, end, waiting).ec != std::errc())
        return -1;
    return waiting;
}

void watch(Watch& watch) {
    for (;;) {
        while (sem_wait(&watch.signalled) != 0) {
        }
        unsigned generation = watch.generation;
        if (watch.pendingSignal == 0)
            continue; // forgotten already: a run began since
        pid_t thread = watch.mainThread;
        const std::chrono::nanoseconds limit(watch.inOrderLimit.load());
        auto start = std::chrono::steady_clock::now();
        int64_t waitedAtStart = timeWaitingForACpu(thread);
        bool forgotten = false;
        for (;;) {
            std::this_thread::sleep_for(kSlice);
            if (watch.generation != generation || watch.pendingSignal == 0) {
                forgotten = true; // the run ended in order, and another began
                break;
            }
            int64_t waited = waitedAtStart >= 0 ? timeWaitingForACpu(thread) - waitedAtStart : 0;
            if (std::chrono::steady_clock::now() - start -
                    std::chrono::nanoseconds(std::max<int64_t>(waited, 0)) >=
                limit)
                break;
        }
        if (forgotten)
            continue;
        int signal = watch.pendingSignal;
        ns::logMessageWithoutWaiting(
            ns::format::format("AppKit: %s could not end the program in order within %g s; ending it now",
                               signal == SIGINT ? "SIGINT" : "SIGTERM", seconds(limit)));
        ExitStatus::endBySignal(signal);
    }
}

// The watch, or nullptr where its thread could not be made. Made once, and lives as long as the process,
// as its thread does.
std::atomic<Watch*> gWatch{nullptr};

} // namespace

void SignalWatchdog::watchMainThread(std::chrono::nanoseconds inOrderLimit) {
    static Watch* made = []() -> Watch* {
        auto* created = new Watch;
        sem_init(&created->signalled, 0, 0);
        try {
            std::thread([created] { watch(*created); }).detach();
        } catch (const std::system_error& error) {
            NSLog(
                "AppKit: cannot start the thread that ends the program when a signal cannot end it in order "
                "(%s); SIGINT and SIGTERM end it in order only",
                error.what());
            sem_destroy(&created->signalled);
            delete created;
            return nullptr;
        }
        return created;
    }();
    if (!made)
        return;
    made->inOrderLimit = inOrderLimit.count();
    made->mainThread = static_cast<pid_t>(syscall(SYS_gettid));
    // A signal handled before ended its run in order.
    if (made->pendingSignal.exchange(0) != 0)
        ++made->generation;
    gWatch = made;
}

void SignalWatchdog::signalled(int signal) {
    Watch* watch = gWatch;
    int none = 0;
    if (watch && watch->pendingSignal.compare_exchange_strong(none, signal))
        sem_post(&watch->signalled);
}

namespace {

volatile std::sig_atomic_t gTerminationSignal = 0;

// A termination signal ends the run in order, from the run loop; the watchdog ends the process if it cannot.
void onTerminationSignal(int signal) {
    gTerminationSignal = signal;
    SignalWatchdog::signalled(signal);
    ns::RunLoop::wakeUpFromSignal();
}

} // namespace

TerminationSignals::TerminationSignals(void (*terminate)(), std::chrono::nanoseconds inOrderLimit)
    : _terminate(terminate) {
    ns::RunLoop::current().setWakeUpCallback(&TerminationSignals::onWakeUp, this);
    SignalWatchdog::watchMainThread(inOrderLimit);
    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &_oldInt);
    sigaction(SIGTERM, &action, &_oldTerm);
}

TerminationSignals::~TerminationSignals() {
    sigaction(SIGINT, &_oldInt, nullptr);
    sigaction(SIGTERM, &_oldTerm, nullptr);
    ns::RunLoop::current().setWakeUpCallback(nullptr, nullptr);
}

void TerminationSignals::onWakeUp(void* context) {
    if (gTerminationSignal != 0) {
        gTerminationSignal = 0;
        static_cast<TerminationSignals*>(context)->_terminate();
    }
}

void ignoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace appkit
