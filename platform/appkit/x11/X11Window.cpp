// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include <Foundation/NSLog.h>
#include <Foundation/Program.h>
#include <Foundation/RunLoop.h>

#include "Resources.h"
#include "ShownTime.h"
#include "X11Keyboard.h"
#include "X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace appkit {

namespace {

// _MOTIF_WM_HINTS, as window managers read it.
struct MotifHints {
    unsigned long flags;
    unsigned long functions;
    unsigned long decorations;
    long inputMode;
    unsigned long status;
};

MotifHints motifHints(const WindowStyle& style) {
    constexpr unsigned long kFunctions = 1, kDecorations = 2;
    constexpr unsigned long kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16,
                            kFuncClose = 32;
    constexpr unsigned long kDecorBorder = 2, kDecorResizeH = 4, kDecorTitle = 8, kDecorMenu = 16,
                            kDecorMinimize = 32, kDecorMaximize = 64;
    MotifHints hints{kFunctions | kDecorations, kFuncMove, 0, 0, 0};
    if (style.resizable)
        hints.functions |= kFuncResize | kFuncMaximize;
    if (style.miniaturizable)
        hints.functions |= kFuncMinimize;
    if (style.closable)
        hints.functions |= kFuncClose;
    if (style.titled) {
        hints.decorations = kDecorBorder | kDecorTitle | kDecorMenu;
        if (style.resizable)
            hints.decorations |= kDecorResizeH | kDecorMaximize;
        if (style.miniaturizable)
            hints.decorations |= kDecorMinimize;
    }
    return hints;
}

} // namespace

X11Window::X11Window(X11Connection& connection, const WindowDescription& description, WindowInput input)
    : _connection(connection), _input(input), _style(description.style),
      _width(static_cast<int>(description.contentRect.size.width)),
      _height(static_cast<int>(description.contentRect.size.height)), _configuredWidth(_width),
      _configuredHeight(_height), _frameSync(connection.display(), connection.hasSync()),
      _visibility(connection, *this, _window, _input) {
    Display* dpy = connection.display();
    // The content rectangle's origin is bottom-left based; X's is top-left.
    int x = static_cast<int>(description.contentRect.origin.x);
    int y = connection.screenHeight() - static_cast<int>(description.contentRect.origin.y) - _height;
    // On a screen too short for the position asked, the top would be above the screen (or under a panel
    // along its top), and a manager's title bar with it, out of the mouse's reach: the window comes down
    // just enough for its frame's top, which a manager puts where the window's top is asked, to be at the
    // work area's.
    y = std::max(y, connection.workAreaTop());
    _requestedX = x;
    _requestedY = y;
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = connection.backgroundPixel();
    // Visibility and property changes tell whether the window can be seen (see X11Visibility).
    attributes.event_mask = StructureNotifyMask | ExposureMask | FocusChangeMask | KeyPressMask |
                            VisibilityChangeMask | PropertyChangeMask;
    ::Window window =
        XCreateWindow(dpy, RootWindow(dpy, connection.screen()), x, y, static_cast<unsigned>(_width),
                      static_cast<unsigned>(_height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel | CWEventMask, &attributes);
    _window = WindowHandle(dpy, window);
    connection.listen(window, this);

    const Atoms& atoms = connection.atoms();
    // Always take part in the close protocol, so that a window manager never kills the connection (a
    // window without the closable style ignores the request), and answer pings, so that it can tell a
    // hung program from a busy one. Where the server has XSync, take part in frame sync too: a manager
    // that resizes the window waits for its frame at the new size, and a compositing manager that speaks
    // the protocol says when it drew each frame.
    Atom protocols[] = {atoms.wmDeleteWindow, atoms.netWmPing, atoms.netWmSyncRequest};
    XSetWMProtocols(dpy, window, protocols, _frameSync.available() ? 3 : 2);
    if (_frameSync.available()) {
        long counters[] = {_frameSync.basicCounter(), _frameSync.extendedCounter()};
        XChangeProperty(dpy, window, atoms.netWmSyncRequestCounter, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(counters), 2);
    }
    XChangeProperty(dpy, window, atoms.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&atoms.netWmWindowTypeNormal), 1);
    XWMHints* wmHints = XAllocWMHints();
    wmHints->flags = InputHint | StateHint;
    wmHints->input = True;
    wmHints->initial_state = NormalState;
    XSetWMHints(dpy, window, wmHints);
    XFree(wmHints);
    // The machine beside the pid, so that the pid means something.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        char* hostName = host;
        XTextProperty machine;
        if (XStringListToTextProperty(&hostName, 1, &machine)) {
            XSetWMClientMachine(dpy, window, &machine);
            XFree(machine.value);
        }
    }
    MotifHints hints = motifHints(_style);
    XChangeProperty(dpy, window, atoms.motifWmHints, atoms.motifWmHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&hints), 5);
    long pid = getpid();
    XChangeProperty(dpy, window, atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    // The program's icon, for taskbars and switchers: width, height, then ARGB pixels, each a CARDINAL.
    if (const ProgramIcon& icon = programIcon(); !icon.argb.empty()) {
        std::vector<long> data = {icon.width, icon.height};
        data.insert(data.end(), icon.argb.begin(), icon.argb.end());
        XChangeProperty(dpy, window, atoms.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    }
    // Both the instance and the class are the program's name, as its desktop entry's StartupWMClass would be,
    // made text as the Wayland application id is: managers match it as UTF-8, and pass it on as such.
    std::string name = ns::printable(ns::programName());
    XClassHint classHint{name.data(), name.data()};
    XSetClassHint(dpy, window, &classHint);
    setSizeHints(_width, _height);
    // A launcher's startup id: the window manager may give the window the focus the launch asked for.
    _startupId = connection.takeStartupId();
    if (!_startupId.empty())
        XChangeProperty(dpy, window, atoms.netStartupId, atoms.utf8String, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(_startupId.data()),
                        static_cast<int>(_startupId.size()));
}

void X11Window::setSizeHints(int width, int height) {
    XSizeHints* hints = XAllocSizeHints();
    // The program chose the position and size, not the user: a window manager may place it otherwise.
    hints->flags = PPosition | PSize;
    hints->x = _requestedX;
    hints->y = _requestedY;
    hints->width = width;
    hints->height = height;
    if (!_style.resizable) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
    }
    XSetWMNormalHints(_connection.display(), _window.get(), hints);
    XFree(hints);
}

X11Window::~X11Window() {
    _visibility.stopWatching();
    if (_window.get() != None)
        _connection.stopListening(_window.get());
    _window.reset();
    XFlush(_connection.display());
}

void X11Window::setTitle(const char* utf8) {
    Display* dpy = _connection.display();
    const Atoms& atoms = _connection.atoms();
    // A UTF8_STRING holds UTF-8 only.
    std::string title = ns::printable(utf8);
    auto bytes = reinterpret_cast<const unsigned char*>(title.data());
    int length = static_cast<int>(title.size());
    XChangeProperty(dpy, _window.get(), atoms.netWmName, atoms.utf8String, 8, PropModeReplace, bytes, length);
    bool ascii =
        std::all_of(title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    XChangeProperty(dpy, _window.get(), XA_WM_NAME, ascii ? XA_STRING : atoms.utf8String, 8, PropModeReplace,
                    bytes, length);
}

void X11Window::show(bool makeKey) {
    _focusOnMap = makeKey;
    _visibility.shown();
    XMapRaised(_connection.display(), _window.get());
    XFlush(_connection.display());
}

void X11Window::hide() {
    // Withdrawn, it is a new window to the manager when it is shown again: it paces it once it says so anew.
    stopPacing();
    XWithdrawWindow(_connection.display(), _window.get(), _connection.screen());
    XFlush(_connection.display());
}

void X11Window::requestContentSize(int width, int height) {
    setSizeHints(width, height);
    XResizeWindow(_connection.display(), _window.get(), static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XFlush(_connection.display());
}

bool X11Window::presentBackground() {
    // The server paints the window's background pixel; OpenGL views' windows inside it are left alone.
    frameBegins();
    XClearWindow(_connection.display(), _window.get());
    frameWentOut();
    XFlush(_connection.display());
    return true;
}

void X11Window::frameWentOut() {
    _frameSync.frameWentOut();
    if (_paced)
        _input.frameAsked();
}

void X11Window::askForFrame() {
    if (!_paced)
        return; // nothing to ask: no manager answers
    frameBegins();
    frameWentOut();
    XFlush(_connection.display());
}

void X11Window::handle(const XEvent& event) {
    // Only the server's events come here, and a window manager's client messages (X11Defences::madeUp).
    if (_visibility.heard(event)) // the root's, or an ancestor's
        return;
    switch (event.type) {
    case Expose:
        exposed(event.xexpose);
        break;
    case ConfigureNotify:
        configured(event.xconfigure);
        break;
    case MapNotify:
        mapped(event.xmap);
        break;
    case UnmapNotify:
        unmapped(event.xunmap);
        break;
    case ReparentNotify:
        if (event.xreparent.window == _window.get())
            _visibility.watchAncestors();
        break;
    case VisibilityNotify:
        // Sent by a server that knows what covers the window: one without a compositing manager.
        _visibility.obscured(event.xvisibility.state == VisibilityFullyObscured);
        break;
    case PropertyNotify:
        _visibility.propertyChanged(event.xproperty);
        break;
    case KeyPress:
        _input.keyPressed(x11PressedKey(_connection.display(), event.xkey));
        break;
    case FocusIn:
    case FocusOut:
        _input.focusChanged(event.type == FocusIn);
        break;
    case ClientMessage:
        clientMessage(event.xclient);
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == _window.get())
            destroyed();
        break;
    default:
        break;
    }
}

void X11Window::exposed(const XExposeEvent& event) {
    if (event.count == 0) {
        _exposed = true;
        _connection.afterBatch(_window.get());
    }
}

void X11Window::configured(const XConfigureEvent& event) {
    if (event.window != _window.get())
        return;
    _configuredWidth = event.width;
    _configuredHeight = event.height;
    mayHaveMoved();
}

void X11Window::mayHaveMoved() {
    // Where the window is now is asked of the server once the batch is handled.
    _configured = true;
    _connection.afterBatch(_window.get());
}

void X11Window::mapped(const XMapEvent& event) {
    if (event.window != _window.get())
        return;
    if (_focusOnMap) {
        _focusOnMap = false;
        XSetInputFocus(_connection.display(), _window.get(), RevertToParent, CurrentTime);
    }
    // Shown: the launcher can stop saying that the program is starting.
    if (!_startupId.empty())
        _connection.endStartup(_window.get(), std::exchange(_startupId, {}));
    _visibility.mapped();
}

void X11Window::unmapped(const XUnmapEvent& event) {
    // Window managers unmap the windows of other workspaces, and most unmap iconified ones.
    if (event.window != _window.get())
        return;
    _visibility.unmapped();
}

void X11Window::clientMessage(const XClientMessageEvent& event) {
    const Atoms& atoms = _connection.atoms();
    bool protocols = event.message_type == atoms.wmProtocols && event.format == 32;
    auto protocol = protocols ? static_cast<Atom>(event.data.l[0]) : None;
    if (protocols && protocol == atoms.wmDeleteWindow) {
        _input.closeRequested();
    } else if (protocols && protocol == atoms.netWmPing) {
        _connection.answerPing(event);
    } else if (protocols && protocol == atoms.netWmSyncRequest && _frameSync.available()) {
        // Answered once the frame after it has gone out: one is drawn now, whatever the window's timers do.
        _frameSync.requested(event);
        _exposed = true;
        _connection.afterBatch(_window.get());
    } else if (event.message_type == atoms.netWmFrameDrawn && event.format == 32 && _frameSync.available()) {
        frameDrawnMessage(event);
    } else if (event.message_type == atoms.netWmFrameTimings && event.format == 32 &&
               _frameSync.available()) {
        frameTimingsMessage(event);
    } else {
        _connection.defences().ignoreClientMessage(event, "a window");
    }
}

void X11Window::frameDrawnMessage(const XClientMessageEvent& message) {
    // Only a compositing manager that says it speaks the protocol is believed to, and only of the frames
    // that went out: another client's word cannot make a window wait for a manager that never answers.
    if (!_connection.compositingManagerSpeaksFrameSync())
        return;
    std::optional<DrawnFrame> drawn = _frameSync.drawn(message);
    if (!drawn)
        return;
    _paced = true; // what goes out from now on asks it
    managerDrewFrame(*drawn);
}

void X11Window::frameTimingsMessage(const XClientMessageEvent& message) {
    if (!_paced)
        return;
    if (std::optional<FrameTiming> timing = _frameSync.timings(message))
        frameTimings(*timing);
}

void X11Window::managerDrewFrame(const DrawnFrame& drawn) {
    // The frames it drew at the same time, or skipped, were replaced before anybody saw them.
    for (std::size_t i = 0; i < drawn.discarded; ++i) {
        constexpr ShownFrame kDiscarded{false, 0, 0, 0};
        _input.frameShown(kDiscarded);
    }
    // It wants the next frame once it has drawn the newest that went out. (When it first shows that it
    // speaks the protocol, the frame after the one it names may be out already, asking nothing: answering
    // for that one would keep two frames out, and have the manager draw one over the other.)
    if (!_frameSync.framesOut())
        _input.frameWanted();
}

void X11Window::frameTimings(const FrameTiming& timing) {
    // A manager's clock is the machine's monotonic clock, as the program's is, when it runs beside the X
    // server; a time far from the program's is on some other clock, and not known.
    constexpr int64_t kNanoseconds = 1000;
    int64_t when = shownOnMonotonicClock(timing.shownMicroseconds.value_or(0), kNanoseconds, CLOCK_MONOTONIC,
                                         ns::RunLoop::current().now());
    ShownFrame frame{true, when, timing.refreshMicroseconds * kNanoseconds, 0};
    _input.frameShown(frame);
}

void X11Window::compositingManagerChanged() {
    // Whatever went out before will not be drawn by the manager that went; a new one paces the window once
    // it has shown that it speaks the protocol too.
    stopPacing();
}

void X11Window::stopPacing() {
    _frameSync.forgetFramesOut();
    if (std::exchange(_paced, false))
        _input.framesNoLongerAsked();
}

void X11Window::destroyed() {
    ::Window xid = _window.get();
    _window.forget(); // the server destroyed it: nothing to send
    _connection.stopListening(xid);
    _input.destroyed();
}

void X11Window::batchHandled() {
    _visibility.batchHandled();
    if (std::exchange(_configured, false)) {
        bool resized = _configuredWidth != _width || _configuredHeight != _height;
        if (resized) {
            _width = _configuredWidth;
            _height = _configuredHeight;
        }
        // Where the content area is on screen, whatever frame a window manager put around it.
        int rootX = 0;
        int rootY = 0;
        ::Window child;
        Display* dpy = _connection.display();
        XTranslateCoordinates(dpy, _window.get(), RootWindow(dpy, _connection.screen()), 0, 0, &rootX, &rootY,
                              &child);
        _input.moved(static_cast<float>(rootX),
                     static_cast<float>(_connection.screenHeight() - rootY - _height));
        if (resized) {
            _exposed = false; // the new size is drawn anyway
            _input.resized(_width, _height);
        }
    }
    if (std::exchange(_exposed, false))
        _input.exposed();
    // A manager's sync request is answered once the frame after it has gone out. A window whose redraw
    // sent nothing out (a view that draws nothing of its own, a frame dropped while the one before was not
    // drawn yet) answers with a frame that changes nothing, so that no manager waits for it.
    if (_frameSync.requestPending()) {
        frameBegins();
        frameWentOut();
        XFlush(_connection.display());
    }
}

bool X11Window::canBeSeen() const {
    return _visibility.canBeSeen();
}

void X11Window::drawableDestroyed() {
    // The window cannot show its view any more: it counts as closed, as if it had gone itself.
    NSLog("X11: another client destroyed an OpenGL view's drawable; its window closes");
    _input.destroyed();
}

} // namespace appkit
