// What a flood of events from another X client costs a program: its memory, its frame rate and how long
// it takes to end once asked to close, during each kind of flood and after it. brenvix beside GTK 3's
// widget factory and Qt 5's OpenGL cube example, each alone on a private Xvfb, run the same way.
//   x11_flood_bench [--seconds S] [--only NAME] [--flood KIND] [--brenvix PATH]
//
// For each program and kind of flood, two runs:
//   1. started, shown, settled; its frames counted for 2 s; a flood for S seconds (5 unless given) with its
//      frames counted and its memory read at the end; the flood stopped and frames counted for 3 s, its
//      memory read again; then asked to close (WM_DELETE_WINDOW) and timed until the process ends.
//   2. started, shown, settled; a flood begun, and after 1 s a close request sent while it goes on; timed
//      until the process ends.
// A frame is a draw the server's Damage extension reports on the screen (nothing else draws there; the
// flood itself draws nothing). Memory is VmRSS from /proc. A close that does not end the process within
// 60 s is shown as "> 60" and the process is killed.

#include "Programs.h"
#include "Xvfb.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Xlib's internals (for the Damage requests) last: they define min and max as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/damageproto.h>
#undef min
#undef max

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kCloseLimit = 60s;

enum class Flood { Exposures, Properties, Messages, Configures, Pings, FramesDrawn };
const Flood kFloods[] = {Flood::Exposures,  Flood::Properties, Flood::Messages,
                         Flood::Configures, Flood::Pings,      Flood::FramesDrawn};

const char* floodName(Flood flood) {
    switch (flood) {
    case Flood::Exposures:
        return "Expose";
    case Flood::Properties:
        return "PropertyNotify";
    case Flood::Messages:
        return "ClientMessage";
    case Flood::Configures:
        return "ConfigureNotify";
    case Flood::Pings:
        return "_NET_WM_PING";
    case Flood::FramesDrawn:
        return "_NET_WM_FRAME_DRAWN";
    }
    return "?";
}

struct Subject {
    std::string name;
    std::string path;
    std::vector<std::string> env;
};

long statusKiB(int pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// The Damage extension through Xlib's own request machinery (no client library for it is installed):
// a damage object on the root window that reports when anything is drawn, reset after each report.
class DrawCounter {
public:
    explicit DrawCounter(Display* dpy) : _dpy(dpy) {
        int firstError = 0;
        if (!XQueryExtension(dpy, DAMAGE_NAME, &_opcode, &_eventBase, &firstError))
            return;
        XESetWireToEvent(dpy, _eventBase + XDamageNotify, &DrawCounter::wireToEvent);
        LockDisplay(dpy);
        xDamageQueryVersionReq* version;
        GetReq(DamageQueryVersion, version);
        version->reqType = static_cast<CARD8>(_opcode);
        version->damageReqType = X_DamageQueryVersion;
        version->majorVersion = DAMAGE_MAJOR;
        version->minorVersion = DAMAGE_MINOR;
        xDamageQueryVersionReply reply;
        bool answered = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue);
        UnlockDisplay(dpy);
        SyncHandle();
        if (!answered)
            return;
        _damage = XAllocID(dpy);
        LockDisplay(dpy);
        xDamageCreateReq* create;
        GetReq(DamageCreate, create);
        create->reqType = static_cast<CARD8>(_opcode);
        create->damageReqType = X_DamageCreate;
        create->damage = static_cast<CARD32>(_damage);
        create->drawable = static_cast<CARD32>(DefaultRootWindow(dpy));
        create->level = 3; // non-empty: one report until the damage is subtracted
        UnlockDisplay(dpy);
        SyncHandle();
        XSync(dpy, False);
    }
    bool works() const { return _damage != 0; }

    // Draws reported from now until `until`.
    int count(Clock::time_point until) {
        int draws = 0;
        XSync(_dpy, False);
        while (XPending(_dpy) > 0) { // what came before counts for nothing
            XEvent event;
            XNextEvent(_dpy, &event);
        }
        subtract();
        while (Clock::now() < until) {
            while (XPending(_dpy) > 0) {
                XEvent event;
                XNextEvent(_dpy, &event);
                if (event.type == _eventBase + XDamageNotify) {
                    ++draws;
                    subtract();
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return draws;
    }

private:
    static Bool wireToEvent(Display*, XEvent* event, xEvent* wire) {
        event->type = wire->u.u.type & 0x7f;
        return True;
    }
    void subtract() {
        Display* dpy = _dpy; // the request macros name it so
        LockDisplay(dpy);
        xDamageSubtractReq* request;
        GetReq(DamageSubtract, request);
        request->reqType = static_cast<CARD8>(_opcode);
        request->damageReqType = X_DamageSubtract;
        request->damage = static_cast<CARD32>(_damage);
        request->repair = None;
        request->parts = None;
        UnlockDisplay(dpy);
        SyncHandle();
        XFlush(dpy);
    }

    Display* _dpy;
    int _opcode = 0;
    int _eventBase = 0;
    XID _damage = 0;
};

// A process of its own that sends one kind of event to `window` as fast as the server takes them, and
// counts them in `sent` (shared memory), until it is killed.
int startFlood(Flood flood, Window window, std::atomic<long>* sent) {
    int pid = fork();
    if (pid != 0)
        return pid;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        _exit(1);
    XSetErrorHandler(&ignoreErrors);
    Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    Atom made = XInternAtom(dpy, "BENCH_FLOOD", False);
    Atom frameDrawn = XInternAtom(dpy, "_NET_WM_FRAME_DRAWN", False);
    for (long n = 1;; ++n) {
        XEvent event = {};
        switch (flood) {
        case Flood::Exposures:
            event.xexpose.type = Expose;
            event.xexpose.window = window;
            event.xexpose.width = 480;
            event.xexpose.height = 480;
            XSendEvent(dpy, window, False, NoEventMask, &event);
            break;
        case Flood::Properties: {
            long value = n;
            XChangeProperty(dpy, window, made, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&value), 1);
            break;
        }
        case Flood::Messages:
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = made;
            event.xclient.format = 32;
            event.xclient.data.l[0] = n;
            XSendEvent(dpy, window, False, NoEventMask, &event);
            break;
        case Flood::Configures:
            event.xconfigure.type = ConfigureNotify;
            event.xconfigure.event = window;
            event.xconfigure.window = window;
            event.xconfigure.x = static_cast<int>(n % 100);
            event.xconfigure.y = 10;
            event.xconfigure.width = 480;
            event.xconfigure.height = 480;
            XSendEvent(dpy, window, False, NoEventMask, &event);
            break;
        case Flood::Pings:
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(ping);
            event.xclient.data.l[1] = n;
            event.xclient.data.l[2] = static_cast<long>(window);
            XSendEvent(dpy, window, False, NoEventMask, &event);
            break;
        case Flood::FramesDrawn: // a compositing manager's word that frame 2n was drawn, made up
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = frameDrawn;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (2 * n) & 0xffffffff;
            event.xclient.data.l[1] = (2 * n) >> 32;
            XSendEvent(dpy, window, False, NoEventMask, &event);
            break;
        }
        if (n % 256 == 0) {
            XFlush(dpy);
            sent->store(n, std::memory_order_relaxed);
        }
    }
}

void stop(int pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class Run {
public:
    Run(const Subject& subject, Display* dpy) : _dpy(dpy) {
        _pid = fork();
        if (_pid == 0) {
            for (const std::string& entry : subject.env)
                putenv(const_cast<char*>(entry.c_str()));
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(subject.path.c_str(), subject.path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        auto until = Clock::now() + 30s;
        while (!(_window = findWindow()) && Clock::now() < until && !ended())
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(1500ms); // drawn and settled
        _startKiB = rssKiB();
    }
    ~Run() {
        if (!_ended) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }

    Window window() const { return _window; }
    long rssKiB() const { return _ended ? -1 : statusKiB(_pid, "VmRSS:"); }
    long startKiB() const { return _startKiB; }

    // Seconds from the close request to the process's end; a negative number when it did not end.
    double close() {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = _window;
        event.xclient.message_type = XInternAtom(_dpy, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(_dpy, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        auto sentAt = Clock::now();
        XSendEvent(_dpy, _window, False, NoEventMask, &event);
        XFlush(_dpy);
        while (Clock::now() - sentAt < kCloseLimit) {
            if (ended())
                return std::chrono::duration<double>(Clock::now() - sentAt).count();
            std::this_thread::sleep_for(2ms);
        }
        return -1;
    }

private:
    bool ended() {
        if (!_ended && waitpid(_pid, nullptr, WNOHANG) == _pid)
            _ended = true;
        return _ended;
    }

    // The shown top-level window whose _NET_WM_PID is the process's.
    Window findWindow() {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        Atom pidAtom = XInternAtom(_dpy, "_NET_WM_PID", False);
        if (!XQueryTree(_dpy, DefaultRootWindow(_dpy), &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(_dpy, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(_dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &items, &after, &data) == Success &&
                data && items == 1 && *reinterpret_cast<long*>(data) == _pid)
                found = children[i];
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
        return found;
    }

    Display* _dpy;
    int _pid = -1;
    bool _ended = false;
    Window _window = 0;
    long _startKiB = 0;
};

std::string mib(long kib) {
    if (kib < 0)
        return "ended";
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f", static_cast<double>(kib) / 1024);
    return text;
}

std::string seconds(double value) {
    if (value < 0)
        return "> 60";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

void measure(const Subject& subject, Flood flood, Display* dpy, DrawCounter& draws, double floodSeconds) {
    auto* sent = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (sent) std::atomic<long>(0);
    auto floodFor = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(floodSeconds));

    std::string line;
    {
        Run run(subject, dpy);
        if (!run.window()) {
            std::printf("| %-9s | %-15s | no window was shown |\n", subject.name.c_str(), floodName(flood));
            return;
        }
        double before = draws.count(Clock::now() + 2s) / 2.0;
        int flooder = startFlood(flood, run.window(), sent);
        double during = draws.count(Clock::now() + floodFor) / floodSeconds;
        long duringKiB = run.rssKiB();
        long rate = static_cast<long>(static_cast<double>(sent->load()) / floodSeconds);
        stop(flooder);
        double after = draws.count(Clock::now() + 3s) / 3.0;
        long afterKiB = run.rssKiB();
        double closeAfter = run.close();
        char text[512];
        std::snprintf(text, sizeof text, "| %-9s | %-15s | %8ld | %6.1f | %6.1f | %6.1f | %8s | %8s | %6s |",
                      subject.name.c_str(), floodName(flood), rate, before, during, after,
                      mib(duringKiB < 0 ? -1 : duringKiB - run.startKiB()).c_str(),
                      mib(afterKiB < 0 ? -1 : afterKiB - run.startKiB()).c_str(),
                      seconds(closeAfter).c_str());
        line = text;
    }
    double closeDuring = -1;
    {
        Run run(subject, dpy);
        if (run.window()) {
            int flooder = startFlood(flood, run.window(), sent);
            std::this_thread::sleep_for(1s);
            closeDuring = run.close();
            stop(flooder);
        }
    }
    std::printf("%s %7s |\n", line.c_str(), seconds(closeDuring).c_str());
    std::fflush(stdout);
    munmap(sent, sizeof(std::atomic<long>));
}

} // namespace

int main(int argc, char** argv) {
    double floodSeconds = 5;
    std::string only;
    std::string onlyFlood;
    std::string brenvix = testing_support::brenvixPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--seconds")
            floodSeconds = std::atof(argv[i + 1]);
        else if (option == "--only")
            only = argv[i + 1];
        else if (option == "--flood")
            onlyFlood = argv[i + 1];
        else if (option == "--brenvix")
            brenvix = argv[i + 1];
    }
    std::signal(SIGPIPE, SIG_IGN);
    const std::string qtCube = "/usr/lib/x86_64-linux-gnu/qt5/examples/opengl/cube/cube";
    const std::vector<Subject> subjects = {
        {"brenvix", brenvix, {}},
        {"GTK 3", "/usr/bin/gtk3-widget-factory", {"GDK_BACKEND=x11", "NO_AT_BRIDGE=1"}},
        {"Qt 5", qtCube, {"QT_QPA_PLATFORM=xcb"}},
    };
    testing_support::Xvfb server("1280x1024x24");
    Display* dpy = XOpenDisplay(server.display().c_str());
    if (!dpy) {
        std::fprintf(stderr, "cannot open the display of the private Xvfb\n");
        return 1;
    }
    XSetErrorHandler(&ignoreErrors);
    DrawCounter draws(dpy);
    if (!draws.works()) {
        std::fprintf(stderr, "the X server has no Damage extension: frames cannot be counted\n");
        return 1;
    }
    std::printf("Floods of %.0f s on Xvfb; frames a second before, during and after; VmRSS growth over the "
                "start (MiB) at the end of the flood and 3 s after; seconds from a close request to the "
                "process's end, sent after the flood and during one.\n\n",
                floodSeconds);
    std::printf(
        "| program   | flood           | events/s | fps before | during | after | RSS during | RSS after | "
        "close after | close during |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Subject& subject : subjects) {
        if (!only.empty() && subject.name.find(only) == std::string::npos)
            continue;
        if (access(subject.path.c_str(), X_OK) != 0) {
            std::printf("| %-9s | not installed (%s) |\n", subject.name.c_str(), subject.path.c_str());
            continue;
        }
        for (Flood flood : kFloods)
            if (onlyFlood.empty() || onlyFlood == floodName(flood))
                measure(subject, flood, dpy, draws, floodSeconds);
    }
    XCloseDisplay(dpy);
    return 0;
}
