// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include "../Backends.h"
#include "../ExitStatus.h"
#include "../StandardErrorCatcher.h"
#include "X11Connection.h"
#include "X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/sync.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <poll.h>
#include <span>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace appkit {

namespace {

// Xlib cannot go on once the connection is gone, and nothing of ours can be torn down through it.
[[noreturn]] int onXIOError(Display*) {
    NSLog("X11: the connection to the X server was lost; exiting");
    ExitStatus::endNow("the X server was lost");
}

// Xlib's conversion of an event off the wire into an XEvent, as its header for extensions declares it.
// That header's types clash with the platform's, so the wire event stays opaque here.
using ConvertWireEvent = Bool (*)(Display*, XEvent*, void*);
extern "C" ConvertWireEvent XESetWireToEvent(Display* display, int eventType, ConvertWireEvent convert);

struct FreeEvent {
    void operator()(xcb_generic_event_t* event) const { std::free(event); }
};
using EventHandle = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

// A window property as the server sent it (the reply to xcb_get_property), freed with it. Any client may
// write any window's properties, the root's too, so its items are had only by type and format, both
// checked, never assumed.
class PropertyReply {
public:
    explicit PropertyReply(xcb_get_property_reply_t* reply) : _reply(reply) {}

    // The property's 32-bit items, when it has type `type` and format 32; none when it is missing (or
    // could not be read) or has another type or format.
    std::span<const uint32_t> items32(xcb_atom_t type) const {
        if (!_reply || _reply->type != type || _reply->format != 32)
            return {};
        return {static_cast<const uint32_t*>(xcb_get_property_value(_reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(_reply.get())) / 4};
    }

private:
    struct Free {
        void operator()(xcb_get_property_reply_t* reply) const { std::free(reply); }
    };
    std::unique_ptr<xcb_get_property_reply_t, Free> _reply;
};

constexpr int kFirstExtensionEvent = 64;

} // namespace

// Xlib reads every event the socket holds into its own queue whenever it looks (and a round trip reads
// all that came before the answer), so a flood from another client would fill memory faster than it could
// be handled. So XCB owns the queue: the connection takes what is read one event at a time, and a read
// brings one buffer's worth at most. Each event still goes through the conversion Xlib has for its type,
// so what the OpenGL driver's extensions registered there (DRI2's notices that a drawable's buffers
// changed, GLX's swap events) hears of its events as it would with Xlib's own queue.
struct X11Connection::Events {
    explicit Events(Display* display) : dpy(display), xcb(XGetXCBConnection(display)) {
        XSetEventQueueOwner(dpy, XCBOwnsEventQueue);
        for (int type = KeyPress; type < kFirstExtensionEvent; ++type)
            coreConversions[type] = conversion(type);
    }
    ~Events() {
        for (xcb_generic_event_t* event : taken)
            std::free(event);
    }

    // The conversion Xlib has for `type` (it hands it out only in exchange for another, so it goes back).
    ConvertWireEvent conversion(int type) const {
        ConvertWireEvent registered = XESetWireToEvent(dpy, type, nullptr);
        XESetWireToEvent(dpy, type, registered);
        return registered;
    }

    // `event` as Xlib would have made it; false for what is no event for the program (an extension's
    // notice its conversion took for itself, an event of a kind the program never asked for).
    bool convert(xcb_generic_event_t* wire, XEvent& event) const {
        int type = wire->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) // none is asked for on this queue (the driver's have queues of their own)
            return false;
        ConvertWireEvent registered = type < kFirstExtensionEvent ? coreConversions[type] : conversion(type);
        // The conversion widens the 16-bit sequence number as if Xlib had just read the event.
        wire->sequence = static_cast<uint16_t>(LastKnownRequestProcessed(dpy));
        event = {};
        return registered && registered(dpy, &event, wire);
    }

    // As soon as an event is read off the connection, before those ahead of it are handled, a window's
    // DestroyNotify is noted: no frame may be drawn to a window the server has destroyed.
    // One that another client made up (the top bit of its type set) says nothing of the kind.
    static xcb_generic_event_t* noted(xcb_generic_event_t* event, X11Defences& defences) {
        if (event && event->response_type == XCB_DESTROY_NOTIFY)
            defences.noteDestroyed(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
        return event;
    }

    // Moves what XCB has read (during a round trip, say) into `taken`, noting it.
    void takeQueued(X11Defences& defences) {
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(xcb))
            taken.push_back(noted(event, defences));
    }

    // The next event: one taken before, one XCB has queued, or the first of what one read of the socket
    // brings. Empty when nothing more has come.
    EventHandle next(X11Defences& defences) {
        if (taken.empty())
            return EventHandle(noted(xcb_poll_for_event(xcb), defences));
        EventHandle event(taken.front());
        taken.pop_front();
        return event;
    }

    Display* dpy;
    xcb_connection_t* xcb;
    std::array<ConvertWireEvent, kFirstExtensionEvent> coreConversions{};
    std::deque<xcb_generic_event_t*> taken; // read and noted, not handled yet; in order, before XCB's queue
};

X11Connection::X11Connection(DisplayHandle display, std::string startupId)
    : _display(std::move(display)), _startupId(std::move(startupId)) {
    Display* dpy = _display.get();
    _events = std::make_unique<Events>(dpy);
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
    _atoms.netWorkarea = XInternAtom(dpy, "_NET_WORKAREA", False);
    _atoms.netCurrentDesktop = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False);
    _atoms.netWmDesktop = XInternAtom(dpy, "_NET_WM_DESKTOP", False);
    _atoms.wmScreen = XInternAtom(dpy, ("WM_S" + std::to_string(_screen)).c_str(), False);
    _atoms.netWmCmScreen = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(_screen)).c_str(), False);
    _atoms.netSupported = XInternAtom(dpy, "_NET_SUPPORTED", False);
    _atoms.netWmSyncRequest = XInternAtom(dpy, "_NET_WM_SYNC_REQUEST", False);
    _atoms.netWmSyncRequestCounter = XInternAtom(dpy, "_NET_WM_SYNC_REQUEST_COUNTER", False);
    _atoms.netWmFrameDrawn = XInternAtom(dpy, "_NET_WM_FRAME_DRAWN", False);
    _atoms.netWmFrameTimings = XInternAtom(dpy, "_NET_WM_FRAME_TIMINGS", False);
    XColor background{};
    background.red = static_cast<unsigned short>(kWindowBackground.red * 257);
    background.green = static_cast<unsigned short>(kWindowBackground.green * 257);
    background.blue = static_cast<unsigned short>(kWindowBackground.blue * 257);
    _backgroundPixel = XAllocColor(dpy, DefaultColormap(dpy, _screen), &background)
                           ? background.pixel
                           : WhitePixel(dpy, _screen);
    _defences = std::make_unique<X11Defences>(dpy, _atoms.wmProtocols);
    // The root's properties say what the window manager shows (the current desktop): each window that
    // needs them listens for the root's PropertyNotify.
    XSelectInput(dpy, root(), PropertyChangeMask);
    XSetIOErrorHandler(&onXIOError);
    int syncEvents = 0, syncErrors = 0, syncMajor = 0, syncMinor = 0;
    _hasSync =
        XSyncQueryExtension(dpy, &syncEvents, &syncErrors) && XSyncInitialize(dpy, &syncMajor, &syncMinor);
    // The compositing manager is whoever owns its selection; the server says when that changes (XFixes), so
    // that a manager that goes, or is replaced by one that does not speak the frame-sync protocol, leaves
    // no window waiting for it.
    int fixesErrors = 0;
    if (XFixesQueryExtension(dpy, &_fixesEventBase, &fixesErrors)) {
        _managerSelection = _atoms.netWmCmScreen;
        XFixesSelectSelectionInput(dpy, root(), _managerSelection,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        compositingManagerChanged(XGetSelectionOwner(dpy, _managerSelection));
    } else {
        _fixesEventBase = -1;
    }
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.addReader(ConnectionNumber(dpy), &X11Connection::dispatch, this);
    loop.addBeforeSleep(&X11Connection::dispatch, this);
}

X11Connection::~X11Connection() {
    ns::RunLoop& loop = ns::RunLoop::current();
    loop.removeReader(ConnectionNumber(_display.get()));
    loop.removeBeforeSleep(&X11Connection::dispatch, this);
    _events.reset();
    // Closing reads what the server still owes, refusals among them (of requests for windows another
    // client destroyed just before): they go to the defences' handler, not to Xlib's, which would end
    // the process. So the display closes first.
    _display.reset();
    _defences.reset();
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
    xcb_connection_t* xcb = _events->xcb;
    auto wanted = static_cast<xcb_atom_t>(type);
    xcb_get_property_cookie_t asked = xcb_get_property(xcb, 0, static_cast<xcb_window_t>(window),
                                                       static_cast<xcb_atom_t>(property), wanted, 0, most);
    xcb_generic_error_t* error = nullptr; // the window went meanwhile: no property
    PropertyReply reply(xcb_get_property_reply(xcb, asked, &error));
    std::free(error);
    std::span<const uint32_t> items = reply.items32(wanted);
    return {items.begin(), items.end()};
}

bool X11Connection::managerComposites() const {
    Display* dpy = _display.get();
    ::Window manager = XGetSelectionOwner(dpy, _atoms.wmScreen);
    ::Window compositor = XGetSelectionOwner(dpy, _atoms.netWmCmScreen);
    if (manager == None || compositor == None)
        return false;
    if (manager == compositor)
        return true;
    // The server names the client that made a window by its resource base.
    xcb_connection_t* xcb = _events->xcb;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(xcb, &xcb_res_id);
    if (!extension || !extension->present)
        return false;
    xcb_res_client_id_spec_t owners[] = {
        {static_cast<uint32_t>(manager), XCB_RES_CLIENT_ID_MASK_CLIENT_XID},
        {static_cast<uint32_t>(compositor), XCB_RES_CLIENT_ID_MASK_CLIENT_XID}};
    xcb_generic_error_t* error = nullptr;
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(xcb, xcb_res_query_client_ids(xcb, 2, owners), &error);
    std::free(error);
    if (!reply)
        return false; // an owner went meanwhile
    std::vector<uint32_t> clients;
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem;
         xcb_res_client_id_value_next(&ids)) {
        // What was asked for (the client among it), and how many values follow.
        const auto& [owner, length] = *ids.data;
        clients.push_back(owner.client);
    }
    std::free(reply);
    // The server names each client it found once: one for both owners when they are the same.
    return !clients.empty() && std::all_of(clients.begin(), clients.end(),
                                           [&](uint32_t client) { return client == clients.front(); });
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

void X11Connection::compositingManagerChanged(::Window owner) {
    _manager = owner;
    _managerSays = Says::no;
    if (_supportQuestion != 0)
        xcb_discard_reply(_events->xcb, std::exchange(_supportQuestion, 0u)); // about the one before
    _supportAskedAt = 0;
    if (owner != None)
        askManagerSupport();
    std::vector<X11EventHandler*> handlers;
    for (const Listener& listener : _listeners)
        if (std::find(handlers.begin(), handlers.end(), listener.handler) == handlers.end())
            handlers.push_back(listener.handler);
    for (X11EventHandler* handler : handlers)
        handler->compositingManagerChanged();
}

void X11Connection::askManagerSupport() {
    constexpr uint32_t kLongestList = 1024; // in atoms: managers support a few hundred names
    _supportQuestion =
        xcb_get_property(_events->xcb, 0, root(), _atoms.netSupported, XCB_ATOM_ATOM, 0, kLongestList)
            .sequence;
    _supportAskedAt = ns::RunLoop::current().now();
}

bool X11Connection::compositingManagerSpeaksFrameSync() {
    if (_manager == None)
        return false;
    if (_supportQuestion != 0) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(_events->xcb, _supportQuestion, &reply, &error)) {
            _supportQuestion = 0;
            std::free(error);
            // Read whole; a list that is missing, or is not one of atoms, names nothing.
            PropertyReply property(static_cast<xcb_get_property_reply_t*>(reply));
            std::span<const uint32_t> names = property.items32(XCB_ATOM_ATOM);
            _managerSays = std::find(names.begin(), names.end(), _atoms.netWmFrameDrawn) != names.end()
                               ? Says::yes
                               : Says::no;
        }
    }
    constexpr int64_t kAskAgainAfter = 1'000'000'000; // nanoseconds
    if (_managerSays == Says::no && _supportQuestion == 0 &&
        ns::RunLoop::current().now() - _supportAskedAt >= kAskAgainAfter)
        askManagerSupport();
    return _managerSays == Says::yes;
}

void X11Connection::readEvents(bool roundTrip) {
    if (roundTrip)
        XSync(_display.get(), False);
    _events->takeQueued(*_defences);
    if (!roundTrip) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(_events->xcb))
            _events->taken.push_back(Events::noted(event, *_defences));
        _events->takeQueued(*_defences);
    }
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

void X11Connection::answerPing(const XClientMessageEvent& ping) {
    // A window manager pings and waits for the answer before it pings again, so a pass of the run loop
    // has one of its pings to answer at most. Another client may send pings by the thousand: each answer
    // is a request for the server, and while XCB waits to write requests it reads all that has come into
    // memory, and the server serves the flood before the answers. So a ping that came twice is answered
    // once, and of a pass's pings only the newest two are; they go out together at the end of the pass
    // (sendPongs). Even a few more a pass would let a flood of pings cost frames and hold up a close.
    constexpr std::size_t kPongsAPass = 2;
    XClientMessageEvent pong = ping;
    pong.window = root(); // the answer goes to the root window, where the window manager listens
    auto same = [&](const XClientMessageEvent& other) {
        return other.message_type == pong.message_type && other.format == pong.format &&
               std::equal(std::begin(other.data.l), std::end(other.data.l), std::begin(pong.data.l));
    };
    if (std::any_of(_pongs.begin(), _pongs.end(), same))
        return;
    if (_pongs.size() == kPongsAPass)
        _pongs.pop_front();
    _pongs.push_back(pong);
}

void X11Connection::sendPongs() {
    Display* dpy = _display.get();
    for (const XClientMessageEvent& pong : _pongs) {
        XEvent event{};
        event.xclient = pong;
        XSendEvent(dpy, root(), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    }
    _pongs.clear();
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

void X11Connection::fallBehind(bool behind) {
    // Every frame a timer draws makes the driver ask the server for the drawable's size: a round trip,
    // which reads all the server holds for us into memory first, however much that is. So once a pass
    // leaves events unread, the connection holds the timers (beside any other hold, resting's say) until the
    // run loop has read its way to a marker: a request whose answer comes after every event the server made
    // before it. Reading stays bounded meanwhile, and what is not read yet waits in the server.
    ns::RunLoop& loop = ns::RunLoop::current();
    xcb_connection_t* xcb = _events->xcb;
    if (_marker != 0) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(xcb, _marker, &reply, &error)) {
            std::free(reply);
            std::free(error);
            _marker = 0;
        }
    }
    if (behind && _marker == 0) {
        _marker = xcb_get_input_focus(xcb).sequence;
        xcb_flush(xcb);
    }
    _behind = behind || _marker != 0;
    if (_behind && !_timerHold)
        _timerHold.emplace(ns::Hold::flood, loop);
    else if (!_behind)
        _timerHold.reset();
}

bool X11Connection::fallBehindIfFlooded() {
    // A frame takes a while to draw, and a flood that keeps coming (one the program keeps pace with) has
    // filled the socket meanwhile, however often the run loop empties it between frames; the frame's round
    // trip would read all of it, and all the server still holds for us behind it. So past this much unread,
    // the connection first catches up with a marker of its own: it reads its way to the marker's answer,
    // which comes after every event the server made before it, taking what it reads for the next pass
    // (noted, not handled) but never more than a bounded batch. Only when the answer has not come by then
    // has the connection fallen behind: the frame is dropped and the timers wait for the marker.
    constexpr int kUnreadLimit = 64 * 1024;
    constexpr std::size_t kCatchUpEvents = 16 * 1024; // 512 KiB off the wire, about as much again in memory
    if (_behind)
        return true;
    int unread = 0;
    if (ioctl(ConnectionNumber(_display.get()), FIONREAD, &unread) != 0 || unread <= kUnreadLimit)
        return false;
    xcb_connection_t* xcb = _events->xcb;
    _marker = xcb_get_input_focus(xcb).sequence;
    xcb_flush(xcb);
    auto answered = [&] {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(xcb, _marker, &reply, &error))
            return false;
        std::free(reply);
        std::free(error);
        _marker = 0;
        return true;
    };
    while (_marker != 0 && !answered()) {
        if (_events->taken.size() >= kCatchUpEvents || xcb_connection_has_error(xcb)) {
            fallBehind(true); // the marker is out: the timers wait for its answer
            return _behind;
        }
        std::size_t before = _events->taken.size();
        readEvents(false);
        if (_events->taken.size() == before && _marker != 0 && !answered()) { // nothing came: wait for it
            constexpr int kWaitMs = 100;
            pollfd socket{ConnectionNumber(_display.get()), POLLIN, 0};
            poll(&socket, 1, kWaitMs);
        }
    }
    return false;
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
    if (_fixesEventBase >= 0 && event.type == _fixesEventBase + XFixesSelectionNotify) {
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notice.selection == _managerSelection)
            compositingManagerChanged(notice.subtype == XFixesSetSelectionOwnerNotify ? notice.owner : None);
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
    Events& events = *self->_events;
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
    self->fallBehind(!drained);
    if (!self->_behind)
        self->finishBatch();
    self->sendPongs();
    XFlush(dpy);
    if (xcb_connection_has_error(events.xcb))
        onXIOError(dpy);
    // The marker's answer may have been read since too (the flush reads what has come while it writes),
    // and then no longer shows on the descriptor, nor would anything wake the loop for it: it is looked
    // for again, and once it has come the next pass finishes the batch and the timers go on.
    bool caughtUp = false;
    if (drained && self->_marker != 0) {
        self->fallBehind(false);
        caughtUp = !self->_behind;
    }
    // Events a round trip read since (handling one, finishing the batch, or looking for the marker's
    // answer) no longer show on the descriptor. Errors wait for them: one may say why an error is
    // expected (its window went).
    events.takeQueued(*self->_defences);
    if (!drained || !events.taken.empty() || caughtUp) {
        ns::RunLoop::current().pollWithoutSleeping();
        return;
    }
    self->_defences->reportErrors();
}

namespace {

// What opening a display gave: the display, or why not.
struct Opened {
    bool answered = false; // false: the server accepted the connection and said nothing in time
    Display* display = nullptr;
    int error = 0;       // errno from Xlib's system calls
    std::string refusal; // what Xlib printed of the server's reason
};

// Opens the display `name` within `answerLimit` (APPKIT_CONNECT_TIMEOUT). Xlib waits for the server's
// answer for ever, and a server may accept the connection and never answer: the display is opened on a
// thread of its own.
Opened openWithin(const std::string& name, std::chrono::nanoseconds answerLimit) {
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
    Opened opened;
    {
        std::unique_lock hold(attempt->lock);
        opened.answered = attempt->finished.wait_for(hold, answerLimit, [&] { return attempt->done; });
    }
    opened.refusal = StandardErrorCatcher::oneLine(catcher.release());
    if (!opened.answered) {
        // The thread stays blocked in Xlib until the process ends, which it does now.
        opener.detach();
        return opened;
    }
    opener.join();
    opened.display = attempt->display;
    opened.error = attempt->error;
    return opened;
}

// How many screens the server of `name` has, when `name` asks for a screen ("host:0.5") and the server
// answers without one; 0 otherwise. Xlib refuses a screen the server does not have as it refuses a server
// that is not there, without saying which.
int screenCountWithoutScreen(const std::string& name, std::chrono::nanoseconds answerLimit) {
    std::size_t colon = name.rfind(':');
    std::size_t dot = name.rfind('.');
    if (colon == std::string::npos || dot == std::string::npos || dot < colon)
        return 0;
    Opened server = openWithin(name.substr(0, dot), answerLimit);
    if (!server.display)
        return 0;
    int screens = ScreenCount(server.display);
    XCloseDisplay(server.display);
    return screens;
}

} // namespace

std::unique_ptr<WindowSystem> connectX11(const Settings& settings) {
    const std::string& name = settings.x11Display;
    if (name.empty()) {
        NSLog("X11: cannot open a display: DISPLAY is not set");
        return nullptr;
    }
    std::string shown = ns::printable(name);
    Opened opened = openWithin(name, settings.connectTimeout);
    if (!opened.answered) {
        NSLog("X11: cannot open the display \"%s\": the X server accepted the connection but did not answer "
              "within %g seconds",
              shown.c_str(), seconds(settings.connectTimeout));
        return nullptr;
    }
    DisplayHandle display(opened.display);
    if (!display) {
        // Xlib tells no more than the server's reason, if it gave one, and the system call that failed.
        if (!opened.refusal.empty())
            NSLog("X11: cannot open the display \"%s\": the server refused the connection: %s", shown.c_str(),
                  ns::printable(opened.refusal).c_str());
        else if (int screens = screenCountWithoutScreen(name, settings.connectTimeout); screens > 0)
            NSLog("X11: cannot open the display \"%s\": the X server has no such screen (it has %d)",
                  shown.c_str(), screens);
        else if (opened.error != 0 && opened.error != EAGAIN)
            NSLog("X11: cannot open the display \"%s\": %s", shown.c_str(), std::strerror(opened.error));
        else
            NSLog("X11: cannot open the display \"%s\": no X server answered at that name", shown.c_str());
        return nullptr;
    }
    return std::make_unique<X11Connection>(std::move(display), settings.startupId);
}

} // namespace appkit
