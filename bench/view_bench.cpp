// brenvix's own delegate and view, through the platform, measured from inside the process.
//
//   view_bench BACKEND frames N         N frames unthrottled (tick + render + present): frames per second
//                                       and heap allocations per frame (all threads, Mesa's included)
//   view_bench BACKEND paced S          the real program for S seconds at its 60 Hz timer: frames
//                                       presented, grid points skipped, deviation of each interval
//                                       (VIEW_BENCH_GAPS=1 also lists every gap over 1.5 intervals)
//   view_bench wayland shown S          as paced, and each frame as the compositor showed it (see
//                                       ShownFrames.h)
//   view_bench offscreen idle S         no pixel format can be had: CPU used and wake-ups over S seconds
//   view_bench offscreen soak N         N frames: memory, descriptors and live GL objects at frame 1000
//                                       and at the end, and any GL error
//
// BACKEND is x11, wayland or offscreen.

#include "AllocationCounter.h"
#include "BrenvixAppDelegate.h"
#include "BrenvixView.h"
#include "ShownFrames.h"

#include <AppKit/AppKit.h>
#include <Foundation/RunLoop.h>
#include <PlatformTesting.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "view_bench: %s\n", what);
    std::exit(1);
}

struct Launched {
    BrenvixAppDelegate* delegate;
    BrenvixView* view;
};

// What brenvix's main does before it runs the application.
BrenvixAppDelegate* installDelegate() {
    NSApplication* application = NSApplication::sharedApplication();
    BrenvixAppDelegate* delegate = BrenvixAppDelegate::alloc()->init();
    application->setDelegate(delegate);
    return delegate;
}

// Launching, for the modes that drive the view themselves instead of running the application.
Launched launch() {
    BrenvixAppDelegate* delegate = installDelegate();
    delegate->applicationDidFinishLaunching(nil);
    return {delegate, delegate->glView()};
}

class Stopper : public NSObject {
    NS_OBJECT(Stopper, NSObject)

public:
    void stop(NSTimer*) { NSApp->terminate(nil); }
};

void runFor(double seconds) {
    Stopper* stopper = Stopper::alloc()->init();
    NSTimer::scheduledTimerWithTimeInterval(seconds, stopper, &Stopper::stop, nil, NO);
    NSApp->run();
    release(stopper);
}

void framesMode(long frames) {
    Launched app = launch();
    if (!app.view || !app.view->glReady())
        die("no view");
    app.delegate->timer()->invalidate();
    app.view->tick(nil); // warm up
    glFinish();
    int64_t start = ns::monotonicNow();
    bench::countAllocations(true);
    for (long i = 0; i < frames; ++i)
        app.view->tick(nil);
    bench::countAllocations(false);
    glFinish();
    double seconds = static_cast<double>(ns::monotonicNow() - start) * 1e-9;
    std::printf("fps %.1f allocations-per-frame %.3f\n", static_cast<double>(frames) / seconds,
                static_cast<double>(bench::allocationCount()) / static_cast<double>(frames));
    release(app.delegate);
}

void pacedMode(double seconds, bool shown) {
    std::vector<int64_t> times;
    times.reserve(static_cast<std::size_t>(seconds * 60 + 600));
    appkit::testing::setPresentObserver(
        [](void* context) { static_cast<std::vector<int64_t>*>(context)->push_back(ns::monotonicNow()); },
        &times);
    std::vector<bench::Shown> commits;
    commits.reserve(times.capacity());
    if (shown)
        appkit::testing::setShownObserver(
            [](void* context, const appkit::ShownFrame& frame) {
                static_cast<std::vector<bench::Shown>*>(context)->push_back(
                    {frame.shown, frame.when, frame.refresh, frame.counter});
            },
            &commits);
    BrenvixAppDelegate* delegate = installDelegate();
    runFor(seconds); // launches, then runs the frame timer
    if (!delegate->glView() || times.size() < 10)
        die("no frames");
    appkit::testing::setPresentObserver(nullptr, nullptr);
    appkit::testing::setShownObserver(nullptr, nullptr);
    if (shown && commits.size() < 10)
        die("the compositor told of no frames shown");
    // The first presents (the first frame and the window's exposure) come before the timer's.
    std::size_t first = std::min<std::size_t>(2, times.size());
    std::vector<double> deviations;
    const double interval = 1e9 / 60.0;
    for (std::size_t i = first + 1; i < times.size(); ++i) {
        double gap = static_cast<double>(times[i] - times[i - 1]);
        deviations.push_back(std::fabs(gap - interval) * 1e-6);
    }
    // Grid points with no frame: each present belongs to the grid point it follows.
    long lastPoint = -1;
    long skipped = 0;
    for (std::size_t i = first; i < times.size(); ++i) {
        long point =
            static_cast<long>(std::floor(static_cast<double>(times[i] - times[first]) / interval + 0.5));
        if (lastPoint >= 0 && point > lastPoint + 1)
            skipped += point - lastPoint - 1;
        lastPoint = std::max(lastPoint, point);
    }
    if (std::getenv("VIEW_BENCH_GAPS")) {
        for (std::size_t i = first + 1; i < times.size(); ++i)
            if (static_cast<double>(times[i] - times[i - 1]) > 1.5 * interval)
                std::fprintf(stderr, "long gap before present %zu: %.3f ms\n", i,
                             static_cast<double>(times[i] - times[i - 1]) * 1e-6);
    }
    std::sort(deviations.begin(), deviations.end());
    auto percentile = [&](double p) {
        return deviations.empty() ? 0.0 : deviations[static_cast<std::size_t>(p * (deviations.size() - 1))];
    };
    double span = static_cast<double>(times.back() - times[first]) * 1e-9;
    std::printf("frames %zu skipped %ld fps %.3f p50 %.3f p99 %.3f max %.3f", times.size() - first, skipped,
                static_cast<double>(times.size() - first - 1) / span, percentile(0.5), percentile(0.99),
                percentile(1.0));
    if (shown) { // without the first frames' commits, as above
        bench::printShown({commits.begin() + static_cast<std::ptrdiff_t>(first), commits.end()});
        appkit::seams::TickPhase phase = appkit::testing::tickPhase(delegate->window());
        std::printf(" phase-locked %d phase-moves %d", phase.locked ? 1 : 0, phase.moves);
    }
    std::printf("\n");
    release(delegate);
}

// Samples the process's CPU and context switches from inside the running application.
class IdleMeter : public NSObject {
    NS_OBJECT(IdleMeter, NSObject)

public:
    void begin(NSTimer*) { getrusage(RUSAGE_SELF, &_before); }
    void end(NSTimer*) {
        getrusage(RUSAGE_SELF, &_after);
        NSApp->terminate(nil);
    }
    rusage _before;
    rusage _after;
};

void idleMode(double seconds) {
    appkit::testing::Faults faults;
    faults.refusePixelFormat = [](const appkit::PixelFormatRequest&) { return true; };
    appkit::testing::setFaults(faults);
    BrenvixAppDelegate* delegate = installDelegate();
    // Launching is over well before the first sample; from then on nothing should run.
    IdleMeter* meter = IdleMeter::alloc()->init();
    NSTimer::scheduledTimerWithTimeInterval(0.5, meter, &IdleMeter::begin, nil, NO);
    NSTimer::scheduledTimerWithTimeInterval(0.5 + seconds, meter, &IdleMeter::end, nil, NO);
    NSApp->run();
    auto micros = [](const timeval& t) { return static_cast<long>(t.tv_sec) * 1000000 + t.tv_usec; };
    const rusage& a = meter->_after;
    const rusage& b = meter->_before;
    long cpu = micros(a.ru_utime) + micros(a.ru_stime) - micros(b.ru_utime) - micros(b.ru_stime);
    // The one wake-up the measurement needs is the timer that ends it.
    std::printf("cpu-seconds %.6f clock-ticks %ld wakeups %ld\n", static_cast<double>(cpu) * 1e-6,
                cpu / 10000, a.ru_nvcsw - b.ru_nvcsw + a.ru_nivcsw - b.ru_nivcsw);
    release(meter);
    release(delegate);
}

long residentKiB() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    long resident = 0;
    if (file) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return resident * 4;
}

int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count - 2;
}

int liveGLObjects() {
    int count = 0;
    for (GLuint name = 1; name < 4096; ++name)
        count += glIsTexture(name) + glIsBuffer(name) + glIsProgram(name) + glIsShader(name);
    return count;
}

void soakMode(long frames) {
    Launched app = launch();
    if (!app.view || !app.view->glReady())
        die("no view");
    app.delegate->timer()->invalidate();
    long errors = 0;
    long rss1000 = 0;
    int fds1000 = 0;
    int gl1000 = 0;
    for (long i = 1; i <= frames; ++i) {
        ns::AutoreleasePoolScope pool;
        app.view->tick(nil);
        if (glGetError() != GL_NO_ERROR)
            ++errors;
        if (i == 1000) {
            malloc_trim(0);
            rss1000 = residentKiB();
            fds1000 = openDescriptors();
            gl1000 = liveGLObjects();
        }
    }
    malloc_trim(0);
    std::printf("frames %ld gl-errors %ld rss-kib %ld -> %ld fds %d -> %d gl-objects %d -> %d clock %.6f\n",
                frames, errors, rss1000, residentKiB(), fds1000, openDescriptors(), gl1000, liveGLObjects(),
                static_cast<double>(app.view->time()));
    release(app.delegate);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        die("usage: view_bench x11|wayland|offscreen frames N | paced S | shown S | idle S | soak N");
    setenv("APPKIT_BACKEND", argv[1], 1);
    std::string mode = argv[2];
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    if (mode == "frames")
        framesMode(std::atol(argv[3]));
    else if (mode == "paced")
        pacedMode(std::atof(argv[3]), false);
    else if (mode == "shown")
        pacedMode(std::atof(argv[3]), true);
    else if (mode == "idle")
        idleMode(std::atof(argv[3]));
    else if (mode == "soak")
        soakMode(std::atol(argv[3]));
    else
        die("unknown mode");
    release(pool);
    return 0;
}
