// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include "../Backends.h"
#include "../StandardErrorCatcher.h"
#include "X11Connection.h"
#include "X11Window.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace appkit {

namespace {

// How long a display that accepted the connection may take to answer it.
constexpr std::chrono::seconds kDisplayAnswerLimit{5};

// Xlib cannot go on once the connection is gone, and nothing of ours can be torn down through it.
[[noreturn]] int onXIOError(Display*) {
    NSLog("X11: the connection to the X server was lost; exiting");
    _exit(1);
}

} // namespace

X11Connection::X11Connection(DisplayHandle display, std::string startupId)
    : _display(std::move(display)), _startupId(std::move(startupId)) {
    Display* dpy = _display.get();
    _screen = DefaultScreen(dpy);
    _atoms.wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    _atoms.wmDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    _atoms.netWmPing = XInternAtom(dpy, "_NET_WM_PING", False);
    _atoms.netWmWindowType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    _atoms.netWmWindowTypeNormal = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    _atoms.netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    _atoms.netWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
    _atoms.netWmIcon = XInternAtom(dpy, "_NET_WM_ICON", False);
    _atoms.utf8String = XInternAtom(dpy, "UTF8_STRING", False);
    _atoms.motifWmHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    _atoms.netStartupId = XInternAtom(dpy, "_NET_STARTUP_ID", False);
    _atoms.netStartupInfoBegin = XInternAtom(dpy, "_NET_STARTUP_INFO_BEGIN", False);
    _atoms.netStartupInfo = XInternAtom(dpy, "_NET_STARTUP_INFO", False);
    _atoms.wmState = XInternAtom(dpy, "WM_STATE", False);
    _atoms.netWmState = XInternAtom(dpy, "_NET_WM_STATE", False);
    _atoms.netWmStateHidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    XColor background{};
    background.red = static_cast<unsigned short>(kWindowBackground.red * 257);
    background.green = static_cast<unsigned short>(kWindowBackground.green * 257);
    background.blue = static_cast<unsigned short>(kWindowBackground.blue * 257);
    _backgroundPixel = XAllocColor(dpy, DefaultColormap(dpy, _screen), &background)
                           ? background.pixel
                           : WhitePixel(dpy, _screen);
    _defences = std::make_unique<X11Defences>(dpy, _atoms.wmProtocols);
    XSetIOErrorHandler(&onXIOError);
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.addReader(ConnectionNumber(dpy), &X11Connection::dispatch, this);
    loop.addBeforeSleep(&X11Connection::dispatch, this);
}

X11Connection::~X11Connection() {
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.removeReader(ConnectionNumber(_display.get()));
    loop.removeBeforeSleep(&X11Connection::dispatch, this);
    _defences.reset();
}

std::unique_ptr<PlatformWindow> X11Connection::createWindow(const WindowDescription& description,
                                                            WindowInput input) {
    return std::make_unique<X11Window>(*this, description, input);
}

void X11Connection::listen(::Window xid, X11EventHandler* handler) {
    _listeners.push_back({xid, handler});
}

void X11Connection::stopListening(::Window xid) {
    std::erase_if(_listeners, [xid](const Listener& l) { return l.xid == xid; });
}

X11EventHandler* X11Connection::handlerFor(::Window xid) const {
    auto listener =
        std::find_if(_listeners.begin(), _listeners.end(), [xid](const Listener& l) { return l.xid == xid; });
    return listener != _listeners.end() ? listener->handler : nullptr;
}

void X11Connection::readEvents(bool roundTrip) {
    if (roundTrip)
        XSync(_display.get(), False);
    else
        XEventsQueued(_display.get(), QueuedAfterReading);
}

void X11Connection::endStartup(::Window window, const std::string& id) {
    // The startup-notification message "remove: ID=<id>", quoted, with its terminating NUL, goes out
    // 20 bytes at a time: the first piece as _NET_STARTUP_INFO_BEGIN, the rest as _NET_STARTUP_INFO.
    std::string message = "remove: ID=\"";
    for (char c : id) {
        if (c == '"' || c == '\\')
            message += '\\';
        message += c;
    }
    message += '"';
    message += '\0';
    Display* dpy = _display.get();
    for (std::size_t at = 0; at < message.size(); at += 20) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = at == 0 ? _atoms.netStartupInfoBegin : _atoms.netStartupInfo;
        event.xclient.format = 8;
        message.copy(event.xclient.data.b, 20, at);
        XSendEvent(dpy, root(), False, PropertyChangeMask, &event);
    }
    XFlush(dpy);
}

void X11Connection::afterBatch(::Window xid) {
    if (std::find(_waitingForBatchEnd.begin(), _waitingForBatchEnd.end(), xid) == _waitingForBatchEnd.end())
        _waitingForBatchEnd.push_back(xid);
}

void X11Connection::finishBatch() {
    for (::Window xid : std::exchange(_waitingForBatchEnd, {}))
        if (X11EventHandler* handler = handlerFor(xid)) // gone meanwhile: nothing to finish
            handler->batchHandled();                    // may change the listeners
}

void X11Connection::dispatch(void* context) {
    // Another client can send events as fast as the server passes them on: past this many, the rest
    // wait for the next pass of the run loop, after its timers.
    constexpr int kEventsPerDispatch = 1024;
    auto* self = static_cast<X11Connection*>(context);
    Display* dpy = self->_display.get();
    // What was asked since the last pass goes out first. Then what has arrived is read without blocking,
    // and what handling it asks goes out together at the end, not with each event.
    XFlush(dpy);
    for (int handled = 0; handled < kEventsPerDispatch && XEventsQueued(dpy, QueuedAfterReading) > 0;
         ++handled) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == MappingNotify) // the keyboard's mapping changed: Xlib's copy follows
            XRefreshKeyboardMapping(&event.xmapping);
        else if (X11EventHandler* handler = self->handlerFor(event.xany.window))
            handler->handle(event); // may change the listeners
    }
    self->finishBatch();
    XFlush(dpy);
    // Events left in Xlib's queue (a flood, or what a round trip read) no longer show on the descriptor.
    // Errors wait for them: one may say why an error is expected (its window went).
    if (XEventsQueued(dpy, QueuedAlready) > 0) {
        ns::RunLoop::current().pollWithoutSleeping();
        return;
    }
    self->_defences->reportErrors();
}

std::unique_ptr<WindowSystem> connectX11(const Settings& settings) {
    const std::string& name = settings.x11Display;
    if (name.empty()) {
        NSLog("X11: cannot open a display: DISPLAY is not set");
        return nullptr;
    }
    std::string shown = ns::printable(name);
    // Xlib waits for the server's answer for ever, and a server may accept the connection and never
    // answer: the display is opened on a thread of its own, given a few seconds.
    struct Attempt {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        Display* display = nullptr;
        int error = 0;
    };
    auto attempt = std::make_shared<Attempt>();
    StandardErrorCatcher catcher;
    std::thread opener([attempt, name] {
        errno = 0;
        Display* display = XOpenDisplay(name.c_str());
        std::lock_guard hold(attempt->lock);
        attempt->display = display;
        attempt->error = errno;
        attempt->done = true;
        attempt->finished.notify_one();
    });
    bool answered = false;
    {
        std::unique_lock hold(attempt->lock);
        answered = attempt->finished.wait_for(hold, kDisplayAnswerLimit, [&] { return attempt->done; });
    }
    std::string refusal = StandardErrorCatcher::oneLine(catcher.release());
    if (!answered) {
        // The thread stays blocked in Xlib until the process ends, which it does now.
        opener.detach();
        NSLog("X11: cannot open the display \"%s\": the X server accepted the connection but did not answer "
              "within %lld seconds",
              shown.c_str(), static_cast<long long>(kDisplayAnswerLimit.count()));
        return nullptr;
    }
    opener.join();
    DisplayHandle display(attempt->display);
    if (!display) {
        // Xlib tells no more than the server's reason, if it gave one, and the system call that failed.
        int error = attempt->error;
        if (!refusal.empty())
            NSLog("X11: cannot open the display \"%s\": the server refused the connection: %s", shown.c_str(),
                  ns::printable(refusal).c_str());
        else if (error != 0 && error != EAGAIN)
            NSLog("X11: cannot open the display \"%s\": %s", shown.c_str(), std::strerror(error));
        else
            NSLog("X11: cannot open the display \"%s\": no X server answered at that name", shown.c_str());
        return nullptr;
    }
    return std::make_unique<X11Connection>(std::move(display), settings.startupId);
}

} // namespace appkit
