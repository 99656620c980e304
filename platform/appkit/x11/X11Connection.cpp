// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include "Backends.h"
#include "ExitStatus.h"
#include "StandardErrorCatcher.h"
#include "X11Connection.h"
#include "X11Properties.h"
#include "X11Window.h"

#include <X11/Xatom.h>
#include <X11/extensions/sync.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace appkit {

namespace {

// Xlib cannot go on once the connection is gone, and nothing of ours can be torn down through it.
[[noreturn]] int onXIOError(Display*) {
    NSLog("X11: the connection to the X server was lost; exiting");
    ExitStatus::endNow("the X server was lost");
}

} // namespace

X11Connection::X11Connection(DisplayHandle display, std::string startupId) : _display(std::move(display)) {
    Display* dpy = _display.get();
    _events = std::make_unique<X11EventQueue>(dpy);
    _screen = DefaultScreen(dpy);
    _atoms = internAtoms(dpy, _screen);
    _startup.emplace(dpy, _atoms, std::move(startupId));
    XColor background{};
    background.red = static_cast<unsigned short>(kWindowBackground.red * 257);
    background.green = static_cast<unsigned short>(kWindowBackground.green * 257);
    background.blue = static_cast<unsigned short>(kWindowBackground.blue * 257);
    _backgroundPixel = XAllocColor(dpy, DefaultColormap(dpy, _screen), &background)
                           ? background.pixel
                           : WhitePixel(dpy, _screen);
    _defences = std::make_unique<X11Defences>(dpy, _atoms.wmProtocols);
    _flood = std::make_unique<X11FloodControl>(dpy, *_events, *_defences);
    // The root's properties say what the window manager shows (the current desktop): each window that
    // needs them listens for the root's PropertyNotify.
    XSelectInput(dpy, root(), PropertyChangeMask);
    XSetIOErrorHandler(&onXIOError);
    int syncEvents = 0, syncErrors = 0, syncMajor = 0, syncMinor = 0;
    _hasSync =
        XSyncQueryExtension(dpy, &syncEvents, &syncErrors) && XSyncInitialize(dpy, &syncMajor, &syncMinor);
    _compositingManager.emplace(dpy, _events->xcb(), _atoms, root());
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.addReader(ConnectionNumber(dpy), &X11Connection::dispatch, this);
    loop.addBeforeSleep(&X11Connection::dispatch, this);
}

X11Connection::~X11Connection() {
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.removeReader(ConnectionNumber(_display.get()));
    loop.removeBeforeSleep(&X11Connection::dispatch, this);
}

std::unique_ptr<PlatformWindow> X11Connection::createWindow(const WindowDescription& description,
                                                            WindowInput input) {
    return std::make_unique<X11Window>(*this, description, input);
}

int X11Connection::workAreaTop() const {
    // x, y, width, height for each desktop.
    std::vector<uint32_t> areas = property32(root(), _atoms.netWorkarea, XA_CARDINAL, 4 * 64);
    std::vector<uint32_t> current = property32(root(), _atoms.netCurrentDesktop, XA_CARDINAL, 1);
    std::size_t desktop = current.size() == 1 ? current[0] : 0;
    if (areas.size() < 4 * (desktop + 1))
        desktop = 0;
    if (areas.size() < 4)
        return 0;
    uint32_t top = areas[4 * desktop + 1];
    return top > 0 && top < static_cast<uint32_t>(screenHeight()) ? static_cast<int>(top) : 0;
}

std::vector<uint32_t> X11Connection::property32(::Window window, Atom property, Atom type,
                                                uint32_t most) const {
    return readProperty32(_events->xcb(), static_cast<xcb_window_t>(window),
                          static_cast<xcb_atom_t>(property), static_cast<xcb_atom_t>(type), most);
}

void X11Connection::listen(::Window xid, X11EventHandler* handler) {
    _listeners.push_back({xid, handler});
}

void X11Connection::stopListening(::Window xid) {
    std::erase_if(_listeners, [xid](const Listener& l) { return l.xid == xid; });
}

void X11Connection::stopListening(::Window xid, X11EventHandler* handler) {
    std::erase_if(_listeners, [&](const Listener& l) { return l.xid == xid && l.handler == handler; });
}

X11EventHandler* X11Connection::handlerFor(::Window xid) const {
    auto listener =
        std::find_if(_listeners.begin(), _listeners.end(), [xid](const Listener& l) { return l.xid == xid; });
    return listener != _listeners.end() ? listener->handler : nullptr;
}

X11Window* X11Connection::windowFor(::Window xid) const {
    return xid != None ? dynamic_cast<X11Window*>(handlerFor(xid)) : nullptr;
}

void X11Connection::compositingManagerChanged() {
    std::vector<X11EventHandler*> handlers;
    for (const Listener& listener : _listeners)
        if (std::find(handlers.begin(), handlers.end(), listener.handler) == handlers.end())
            handlers.push_back(listener.handler);
    for (X11EventHandler* handler : handlers)
        handler->compositingManagerChanged();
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

void X11Connection::deliver(XEvent& event) {
    if (event.type == MappingNotify) { // the keyboard's mapping changed: Xlib's copy follows
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    // What another client made up is sorted here, before anyone hears it.
    MadeUp trust = event.xany.send_event ? X11Defences::madeUp(event.type) : MadeUp::deliver;
    if (trust == MadeUp::ignore)
        return;
    switch (_compositingManager->heard(event)) {
    case X11CompositingManager::Notice::none:
        break;
    case X11CompositingManager::Notice::changed:
        compositingManagerChanged();
        return;
    case X11CompositingManager::Notice::otherSelection:
        return;
    }
    auto hear = [&](X11EventHandler* handler) {
        if (trust == MadeUp::reportMaybeMoved)
            handler->mayHaveMoved();
        else
            handler->handle(event); // may change the listeners
    };
    ::Window xid = event.xany.window;
    auto listensFor = [xid](const Listener& l) { return l.xid == xid; };
    if (std::count_if(_listeners.begin(), _listeners.end(), listensFor) <= 1) {
        if (X11EventHandler* handler = handlerFor(xid))
            hear(handler);
        return;
    }
    std::vector<Listener> listeners;
    std::copy_if(_listeners.begin(), _listeners.end(), std::back_inserter(listeners), listensFor);
    for (const Listener& listener : listeners)
        // Each handler may change the listeners: one that stopped meanwhile hears nothing more.
        if (std::find_if(_listeners.begin(), _listeners.end(), [&](const Listener& l) {
                return l.xid == xid && l.handler == listener.handler;
            }) != _listeners.end())
            hear(listener.handler);
}

void X11Connection::dispatch(void* context) {
    // Another client can send events as fast as the server passes them on: past this many, the rest
    // wait for the next pass of the run loop, after its timers (and in the socket and the server, not
    // in memory of ours).
    constexpr int kEventsPerDispatch = 1024;
    auto* self = static_cast<X11Connection*>(context);
    Display* dpy = self->_display.get();
    X11EventQueue& events = *self->_events;
    // What was asked since the last pass goes out first. Then what has arrived is read without blocking,
    // and what handling it asks goes out together at the end, not with each event.
    XFlush(dpy);
    bool drained = false;
    for (int handled = 0; handled < kEventsPerDispatch; ++handled) {
        EventHandle wire = events.next(*self->_defences);
        if (!wire) {
            drained = true;
            break;
        }
        if (wire->response_type == 0) { // an error for a request made through XCB (Xlib's see to their own)
            auto* error = reinterpret_cast<xcb_generic_error_t*>(wire.get());
            XErrorEvent noted{};
            noted.display = dpy;
            noted.resourceid = error->resource_id;
            noted.serial = error->full_sequence;
            noted.error_code = error->error_code;
            noted.request_code = error->major_code;
            noted.minor_code = error->minor_code;
            self->_defences->noteError(noted);
            continue;
        }
        XEvent event;
        if (events.convert(wire.get(), event))
            self->deliver(event);
    }
    // What a batch asks once (a redraw, a new place on screen) may make a round trip: it waits until the
    // run loop has caught up.
    X11FloodControl& flood = *self->_flood;
    flood.passEnded(drained);
    // With events still unread, the round trips of what the batch asks would first read them all, and
    // all the server holds for us behind them: the connection catches up first, or waits.
    if (!flood.behind() && (drained || !flood.fallBehindIfFlooded()))
        self->finishBatch();
    self->_pings.send(dpy, self->root());
    XFlush(dpy);
    if (xcb_connection_has_error(events.xcb()))
        onXIOError(dpy);
    // The marker's answer may have been read since too (the flush reads what has come while it writes),
    // and then no longer shows on the descriptor, nor would anything wake the loop for it: it is looked
    // for again, and once it has come the next pass finishes the batch and the timers go on.
    bool caughtUp = false;
    if (drained && flood.behind()) {
        flood.passEnded(true);
        caughtUp = !flood.behind();
    }
    // Events a round trip read since (handling one, finishing the batch, or looking for the marker's
    // answer) no longer show on the descriptor. Errors wait for them: one may say why an error is
    // expected (its window went).
    events.takeQueued(*self->_defences);
    if (!drained || events.taken() != 0 || caughtUp) {
        ns::RunLoop::current().pollWithoutSleeping();
        return;
    }
    self->_defences->reportErrors();
}

} // namespace appkit
