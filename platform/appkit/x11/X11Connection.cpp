// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include "../Platform.h"
#include "X11Connection.h"
#include "X11Window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Xlib's hook on the conversion of an event read off the connection, as its header for extensions
// declares it. That header's types clash with the platform's, so the wire event stays opaque here.
struct WireEvent;
using ConvertWireEvent = Bool (*)(Display*, XEvent*, WireEvent*);
extern "C" ConvertWireEvent XESetWireToEvent(Display* display, int eventType, ConvertWireEvent convert);

namespace appkit {

namespace {

// Errors wait here until the events that arrived before them have been handled: an error about a window
// that another client destroyed meanwhile is expected (a request of ours crossed its destruction) and is
// not reported. Xlib's error handler is process-wide, and so is this list.
std::vector<XErrorEvent> gPendingErrors;

int onXError(Display*, XErrorEvent* error) {
    gPendingErrors.push_back(*error);
    return 0;
}

// The windows whose DestroyNotify Xlib has read off the connection, most recent last: known as soon as
// they arrive, however many events are queued before them. Xlib's conversion hooks are per display,
// and the platform has one.
RecentWindows gDestroyedOnArrival;
ConvertWireEvent gConvertDestroyNotify = nullptr;

Bool noteDestroyNotify(Display* display, XEvent* event, WireEvent* wire) {
    Bool converted = gConvertDestroyNotify(display, event, wire);
    if (converted)
        gDestroyedOnArrival.add(event->xdestroywindow.window);
    return converted;
}

// Xlib cannot go on once the connection is gone, and nothing of ours can be torn down through it.
[[noreturn]] int onXIOError(Display*) {
    NSLog("X11: the connection to the X server was lost; exiting");
    _exit(1);
}

// Logs the pending errors, but for those about the given windows, which are gone.
void reportErrorsExcept(Display* display, const RecentWindows& gone) {
    for (const XErrorEvent& error : std::exchange(gPendingErrors, {})) {
        if (gone.contains(error.resourceid))
            continue;
        char text[256] = {};
        XGetErrorText(display, error.error_code, text, sizeof text);
        NSLog("X11: error: %s (request %d.%d, resource 0x%lx)", text, static_cast<int>(error.request_code),
              static_cast<int>(error.minor_code), error.resourceid);
    }
}

// What a connection attempt wrote to standard error. A server that refuses a client sends its reason,
// and the X libraries print it there themselves; caught, it becomes part of our one line instead.
class StandardErrorCatcher {
public:
    StandardErrorCatcher() {
        if (pipe2(_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        std::fflush(stderr);
        _saved = dup(STDERR_FILENO);
        if (_saved >= 0)
            dup2(_pipe[1], STDERR_FILENO);
    }
    ~StandardErrorCatcher() {
        restore();
        for (int fd : _pipe)
            if (fd >= 0)
                ::close(fd);
    }
    StandardErrorCatcher(const StandardErrorCatcher&) = delete;
    StandardErrorCatcher& operator=(const StandardErrorCatcher&) = delete;

    // Puts standard error back and returns what was written meanwhile, as one line.
    std::string release() {
        restore();
        std::string text;
        char buffer[512];
        ssize_t n;
        while (_pipe[0] >= 0 && (n = ::read(_pipe[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        std::replace(text.begin(), text.end(), '\n', ' ');
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

private:
    void restore() {
        if (_saved < 0)
            return;
        std::fflush(stderr);
        dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        _saved = -1;
    }

    int _pipe[2] = {-1, -1};
    int _saved = -1;
};

} // namespace

X11Connection::X11Connection(DisplayHandle display) : _display(std::move(display)) {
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
    XColor background{};
    background.red = static_cast<unsigned short>(kWindowBackground.red * 257);
    background.green = static_cast<unsigned short>(kWindowBackground.green * 257);
    background.blue = static_cast<unsigned short>(kWindowBackground.blue * 257);
    _backgroundPixel = XAllocColor(dpy, DefaultColormap(dpy, _screen), &background)
                           ? background.pixel
                           : WhitePixel(dpy, _screen);
    gConvertDestroyNotify = XESetWireToEvent(dpy, DestroyNotify, &noteDestroyNotify);
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.addReader(ConnectionNumber(dpy), &X11Connection::dispatch, this);
    loop.addBeforeSleep(&X11Connection::dispatch, this);
}

std::unique_ptr<PlatformWindow> X11Connection::createWindow(const WindowDescription& description,
                                                            WindowEvents& events) {
    return std::make_unique<X11Window>(*this, description, events);
}

void X11Connection::listen(::Window xid, X11EventHandler* handler) {
    _listeners.push_back({xid, handler});
}

void X11Connection::stopListening(::Window xid) {
    std::erase_if(_listeners, [xid](const Listener& l) { return l.xid == xid; });
}

void X11Connection::reportErrors() {
    reportErrorsExcept(_display.get(), _destroyed);
}

X11EventHandler* X11Connection::handlerFor(::Window xid) const {
    auto listener =
        std::find_if(_listeners.begin(), _listeners.end(), [xid](const Listener& l) { return l.xid == xid; });
    return listener != _listeners.end() ? listener->handler : nullptr;
}

void RecentWindows::add(::Window xid) {
    constexpr std::size_t kRemembered = 64;
    _xids.push_back(xid);
    if (_xids.size() > kRemembered)
        _xids.erase(_xids.begin());
}

bool RecentWindows::contains(::Window xid) const {
    return std::find(_xids.begin(), _xids.end(), xid) != _xids.end();
}

void X11Connection::readEvents(bool roundTrip) {
    if (roundTrip)
        XSync(_display.get(), False);
    else
        XEventsQueued(_display.get(), QueuedAfterReading);
}

bool X11Connection::destroyNotifyArrived(::Window xid) const {
    return gDestroyedOnArrival.contains(xid);
}

void X11Connection::windowWasDestroyed(::Window xid) {
    // Errors about it can come later still (requests of ours crossed its destruction).
    _destroyed.add(xid);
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

void X11Connection::ignoreClientMessage(const XClientMessageEvent& message, const char* recipient) {
    // Any client may send any window a client message; a flood of them must not flood the log.
    constexpr std::size_t kKindsLogged = 32;
    bool protocols = message.message_type == _atoms.wmProtocols;
    MessageKind kind{message.message_type, message.format,
                     protocols && message.format == 32 ? static_cast<Atom>(message.data.l[0]) : None,
                     recipient};
    if (_ignoredMessages.size() > kKindsLogged ||
        std::find(_ignoredMessages.begin(), _ignoredMessages.end(), kind) != _ignoredMessages.end())
        return;
    _ignoredMessages.push_back(kind);
    if (_ignoredMessages.size() > kKindsLogged)
        NSLog("X11: ignoring more kinds of client messages; no more are logged");
    else if (protocols && message.format != 32)
        NSLog("X11: ignoring a WM_PROTOCOLS message to %s in format %d, not 32 (no more like it are logged)",
              recipient, message.format);
    else if (protocols)
        NSLog("X11: ignoring a WM_PROTOCOLS message to %s for protocol atom %lu, which it does not take "
              "part in (no more like it are logged)",
              recipient, kind.protocol);
    else
        NSLog("X11: ignoring a client message to %s of type atom %lu in format %d, which it does not use (no "
              "more like it are logged)",
              recipient, message.message_type, message.format);
}

void X11Connection::dispatch(void* context) {
    // Another client can send events as fast as the server passes them on: past this many, the rest
    // wait for the next pass of the run loop, after its timers.
    constexpr int kEventsPerDispatch = 1024;
    auto* self = static_cast<X11Connection*>(context);
    Display* dpy = self->_display.get();
    // XPending flushes what we sent and reads what has arrived, without blocking.
    for (int handled = 0; handled < kEventsPerDispatch && XPending(dpy) > 0; ++handled) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (X11EventHandler* handler = self->handlerFor(event.xany.window))
            handler->handle(event); // may change the listeners
    }
    self->finishBatch();
    // Events left in Xlib's queue (a flood, or what a round trip read) no longer show on the descriptor.
    // Errors wait for them: one may say why an error is expected (its window went).
    if (XEventsQueued(dpy, QueuedAlready) > 0) {
        ns::RunLoop::current().pollWithoutSleeping();
        return;
    }
    self->reportErrors();
}

std::unique_ptr<WindowSystem> createX11WindowSystem() {
    XSetErrorHandler(&onXError);
    XSetIOErrorHandler(&onXIOError);
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        NSLog("X11: cannot open a display: DISPLAY is not set");
        return nullptr;
    }
    StandardErrorCatcher catcher;
    errno = 0;
    DisplayHandle display(XOpenDisplay(nullptr));
    int error = errno;
    std::string refusal = catcher.release();
    if (!display) {
        // Xlib tells no more than the server's reason, if it gave one, and the system call that failed.
        if (!refusal.empty())
            NSLog("X11: cannot open the display \"%s\": the server refused the connection: %s",
                  ns::printable(name).c_str(), refusal.c_str());
        else if (error != 0 && error != EAGAIN)
            NSLog("X11: cannot open the display \"%s\": %s", ns::printable(name).c_str(),
                  std::strerror(error));
        else
            NSLog("X11: cannot open the display \"%s\": no X server answered at that name",
                  ns::printable(name).c_str());
        return nullptr;
    }
    return std::make_unique<X11Connection>(std::move(display));
}

} // namespace appkit
