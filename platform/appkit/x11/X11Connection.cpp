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

// Xlib cannot go on once the connection is gone, and nothing of ours can be torn down through it.
[[noreturn]] int onXIOError(Display*) {
    NSLog("X11: the connection to the X server was lost; exiting");
    _exit(1);
}

// Logs the pending errors, but for those about the given windows, which are gone.
void reportErrorsExcept(Display* display, const std::vector<::Window>& gone) {
    for (const XErrorEvent& error : std::exchange(gPendingErrors, {})) {
        if (std::find(gone.begin(), gone.end(), error.resourceid) != gone.end())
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
    reportErrorsExcept(_display.get(), {});
}

void X11Connection::dispatch(void* context) {
    auto* self = static_cast<X11Connection*>(context);
    Display* dpy = self->_display.get();
    while (true) {
        // XPending flushes what we sent and reads what has arrived, without blocking.
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            auto listener = std::find_if(self->_listeners.begin(), self->_listeners.end(),
                                         [&](const Listener& l) { return l.xid == event.xany.window; });
            if (listener != self->_listeners.end())
                listener->handler->handle(event); // may change the listeners
        }
        if (self->_destroyedSinceDispatch.empty())
            break;
        // Windows went: once the server has answered everything sent so far, every error about them has
        // arrived, and none can come later (nothing more is sent about them).
        XSync(dpy, False);
        reportErrorsExcept(dpy, std::exchange(self->_destroyedSinceDispatch, {}));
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
