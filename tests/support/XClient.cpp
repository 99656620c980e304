/*
 * Acts on the X server as another client would: it reads windows, properties, selections and
 * pixels back, and sends the requests, messages and made-up events of a window manager or a
 * stranger program. An object's requests share the one Xlib connection in its State, and the
 * sending methods, sendControlKey aside, end in XSync, so that the server has handled a request
 * and its errors have come back when the method returns. Xlib's error handler belongs to the whole
 * process, so tolerateErrors keeps a list of connections and must be called before requests on a
 * window that may vanish. The floods write through the XCB connection beneath the same Display,
 * one paced by the clock, the other by what the kernel says the receiver has left unread.
 */
#include "XClient.h"
#include "Eventually.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/sync.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <grp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

struct XClient::State {
    Display* display = nullptr;
    std::string startupPiece; // a startup-notification message being put together
    // Finished messages in the order they came. startupInfo adds to them and does not empty them,
    // so its answer grows over the object's life.
    std::vector<std::string> startupMessages;
};

XClient::XClient() : _state(std::make_unique<State>()) {
    // A null name has Xlib take the display from DISPLAY, which must therefore name the test's
    // server before the object is made.
    _state->display = XOpenDisplay(nullptr);
    // A throw here means the destructor does not run, so XCloseDisplay is not given a null
    // display.
    if (!_state->display)
        throw std::runtime_error("XClient: cannot open the display");
}

namespace {

// The handler runs on whichever thread reads the error, while another thread may be adding or
// removing its own connection.
std::mutex gTolerantLock;
std::vector<Display*> gTolerant; // the connections whose errors are ignored
// The handler that was in place before this one; errors of connections outside gTolerant are
// passed on to it.
XErrorHandler gStrictHandler = nullptr;

// Sorts the process's X errors by connection: those of a listed one are dropped, the rest go to
// the earlier handler. The lock is let go before that call, since the earlier handler may not
// return (Xlib's default one exits the process).
int onErrorOfSomeClient(Display* display, XErrorEvent* error) {
    {
        std::lock_guard hold(gTolerantLock);
        if (std::find(gTolerant.begin(), gTolerant.end(), display) != gTolerant.end())
            return 0;
    }
    return gStrictHandler(display, error);
}

} // namespace

XClient::~XClient() {
    {
        // The entry goes before the connection closes: a later XOpenDisplay may get the same
        // address, and its errors would then be ignored unasked. Every entry for the display is
        // erased, so several calls of tolerateErrors are undone together.
        std::lock_guard hold(gTolerantLock);
        std::erase(gTolerant, _state->display);
    }
    XCloseDisplay(_state->display);
}

// X has no request that tells whether the pointer is grabbed, so this tries to grab it.
// AlreadyGrabbed means that another client holds it; other refusals, such as a frozen pointer,
// count as not grabbed.
bool XClient::pointerGrabbed() {
    Display* dpy = _state->display;
    int status = XGrabPointer(dpy, DefaultRootWindow(dpy), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                              CurrentTime);
    // The trial grab is given back at once, and the sync below waits until the server has done so:
    // a click made while it lasted would go to this client instead of the window under the
    // pointer.
    if (status == GrabSuccess)
        XUngrabPointer(dpy, CurrentTime);
    XSync(dpy, False);
    return status == AlreadyGrabbed;
}

// True when both directions are set; a window maximised in one direction alone does not count. A
// window without the property gives an empty list, and so false.
bool XClient::maximised(unsigned long window) {
    std::vector<std::string> state = atomNames(property(window, "_NET_WM_STATE"));
    auto has = [&](const char* name) { return std::find(state.begin(), state.end(), name) != state.end(); };
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

void XClient::tolerateErrors() {
    std::lock_guard hold(gTolerantLock);
    gTolerant.push_back(_state->display);
    XErrorHandler previous = XSetErrorHandler(&onErrorOfSomeClient);
    // On a second call the handler found is this one already. Keeping it as the earlier handler
    // would make it call itself without end.
    if (previous != &onErrorOfSomeClient)
        gStrictHandler = previous;
}

// Polls until a window of that title appears or `guard` runs out, and then gives 0. It looks at
// the root's direct children alone, so a window that a manager has put inside a frame is not found
// by its own title; windowNamed searches deeper.
unsigned long XClient::findWindow(const std::string& title, std::chrono::milliseconds guard) {
    Display* dpy = _state->display;
    unsigned long found = 0;
    eventually(
        [&] {
            Window root;
            Window parent;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
                // Children come in stacking order from the bottom, so of several windows with the
                // title the lowest is taken.
                for (unsigned i = 0; i < count && !found; ++i) {
                    if (utf8Property(children[i], "_NET_WM_NAME") == title)
                        found = children[i];
                }
                if (children)
                    XFree(children);
            }
            return found != 0;
        },
        guard);
    return found;
}

// IsViewable needs the window's ancestors mapped too, so a mapped window inside an unmapped frame
// gives false. Asking about a window that has gone raises BadWindow first, and false is returned
// only if the error handler lets the process go on.
bool XClient::isMapped(unsigned long window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(_state->display, window, &attributes))
        return false;
    return attributes.map_state == IsViewable;
}

// Looks for the id among the root's children rather than asking about the window itself, so one
// that has gone raises no error. A window inside a manager's frame is not a child of the root and
// counts as absent.
bool XClient::exists(unsigned long window) {
    Window root;
    Window parent;
    Window* children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(_state->display, DefaultRootWindow(_state->display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            found = found || children[i] == window;
        if (children)
            XFree(children);
    }
    return found;
}

Geometry XClient::geometry(unsigned long window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(_state->display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child;
    // The attributes give a position relative to the parent, which may be a manager's frame, so
    // the window's own origin is translated to the root instead. A window at 5, 20 inside a
    // borderless frame at 100, 100 gives 105, 120.
    XTranslateCoordinates(_state->display, window, DefaultRootWindow(_state->display), 0, 0, &x, &y, &child);
    return Geometry{x, y, attributes.width, attributes.height};
}

namespace {

// A window property's items of the given format (8 or 32 bits), freed with the object.
struct Property {
    Property(Display* display, unsigned long window, const char* name, int wantedFormat) {
        Atom actualType;
        unsigned long after;
        // The length is in units of 32 bits, so at most 16 KiB are read: 4096 items of format 32,
        // or 16384 bytes of format 8. A missing property still returns Success, but with format 0,
        // so the format test is what turns it into no items. Data of another format is still held,
        // and freed by the destructor.
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                               AnyPropertyType, &actualType, &format, &items, &after, &data) != Success ||
            format != wantedFormat)
            items = 0;
    }
    ~Property() {
        if (data)
            XFree(data);
    }
    // A copy would free the same data twice.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    unsigned char* data = nullptr;
    unsigned long items = 0;
    int format = 0;
};

} // namespace

// The bytes as they are, whatever type the property declares. The length comes from the item
// count, so NULs inside are kept; a missing property gives an empty string.
std::string XClient::utf8Property(unsigned long window, const char* name) {
    Property property(_state->display, window, name, 8);
    return std::string(reinterpret_cast<char*>(property.data), property.items);
}

std::vector<long> XClient::cardinalProperty(unsigned long window, const char* name) {
    Property property(_state->display, window, name, 32);
    // Xlib hands over items of format 32 as longs, which take 8 bytes each on a 64-bit system, so
    // the data must be read as long and not as a 32-bit type.
    const long* values = reinterpret_cast<const long*>(property.data);
    return std::vector<long>(values, values + property.items);
}

void XClient::sizeLimits(unsigned long window, int& minW, int& minH, int& maxW, int& maxH) {
    XSizeHints hints = {};
    long supplied = 0;
    // -1 stands for a limit the window does not state. A window that gives only a minimum of 200 ×
    // 100 yields 200, 100, -1, -1; one without WM_NORMAL_HINTS yields -1 four times.
    minW = minH = maxW = maxH = -1;
    if (!XGetWMNormalHints(_state->display, window, &hints, &supplied))
        return;
    // The flags say which fields of the hints were filled in; without its flag a size there means
    // nothing.
    if (hints.flags & PMinSize) {
        minW = hints.min_width;
        minH = hints.min_height;
    }
    if (hints.flags & PMaxSize) {
        maxW = hints.max_width;
        maxH = hints.max_height;
    }
}

// The answer need not be a window: the server may say None (0), or PointerRoot (1) when the focus
// follows the pointer.
unsigned long XClient::focusedWindow() {
    Window focus;
    int revert;
    XGetInputFocus(_state->display, &focus, &revert);
    return focus;
}

namespace {

// A WM_PROTOCOLS client message naming `protocol`, as window managers send them.
// `count` messages, with the timestamps `timestamp`, `timestamp` + 1, …
void sendProtocolMessage(Display* dpy, unsigned long window, const char* protocol, long timestamp,
                         int count = 1) {
    // Zeroed first, so the data words that are not set below go out as 0.
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, protocol, False));
    event.xclient.data.l[1] = timestamp;
    // _NET_WM_PING carries the window here, as its answer comes back addressed to the root and
    // could not otherwise tell which window was meant. WM_DELETE_WINDOW has no use for it.
    event.xclient.data.l[2] = static_cast<long>(window);
    // XSendEvent copies the event into the request, so one event is reused with its timestamp
    // raised: 100 with a count of 3 sends 100, 101 and 102. The empty event mask has the server
    // deliver to the client that created the window, whatever that client listens for.
    for (int i = 0; i < count; ++i, ++event.xclient.data.l[1])
        XSendEvent(dpy, window, False, NoEventMask, &event);
    XSync(dpy, False);
}

} // namespace

unsigned long XClient::rootWindow() {
    return DefaultRootWindow(_state->display);
}

// 0 when the selection has no owner.
unsigned long XClient::selectionOwner(const char* name) {
    return XGetSelectionOwner(_state->display, XInternAtom(_state->display, name, False));
}

void XClient::sendDeleteRequest(unsigned long window) {
    sendProtocolMessage(_state->display, window, "WM_DELETE_WINDOW", CurrentTime);
}

void XClient::destroyWindow(unsigned long window) {
    XDestroyWindow(_state->display, window);
    XSync(_state->display, False);
}

// Under a window manager the server turns this request, like that of moveResizeWindow, into one
// for the manager to decide. The sync then shows that the manager was asked, not that the size has
// changed, so a caller has to wait for the result.
void XClient::resizeWindow(unsigned long window, int width, int height) {
    XResizeWindow(_state->display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(_state->display, False);
}

void XClient::moveResizeWindow(unsigned long window, const Geometry& to) {
    XMoveResizeWindow(_state->display, window, to.x, to.y, static_cast<unsigned>(to.width),
                      static_cast<unsigned>(to.height));
    XSync(_state->display, False);
}

// Groups count from 0, the keyboard's first layout. The lock is the server's state, not this
// connection's, and stays until something changes it.
void XClient::lockKeyboardGroup(int group) {
    XkbLockGroup(_state->display, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(_state->display, False);
}

// A width and height of 0 reach to the window's right and bottom edges, and the last argument asks
// for Expose events, so each round clears the whole window and has its owner told to draw it
// again.
void XClient::exposeWindow(unsigned long window, int times) {
    for (int i = 0; i < times; ++i)
        XClearArea(_state->display, window, 0, 0, 0, 0, True);
    XSync(_state->display, False);
}

uint32_t XClient::screenPixel(int x, int y) {
    Display* dpy = _state->display;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    // Stands for a failed read. Pixels that were read are masked to 24 bits, so none can equal it.
    if (!image)
        return 0xffffffff;
    // Drops the top byte, which a 24-bit screen does not define, so that colours compare as
    // 0xRRGGBB.
    uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

// Pixels row by row from the top left: in an area 800 wide, the pixel at 3, 2 is item 2 × 800 + 3
// = 1603. Empty when the image cannot be read, so a caller has to check before it indexes.
std::vector<uint32_t> XClient::screenPixels(const Geometry& area) {
    Display* dpy = _state->display;
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels;
    if (!image)
        return pixels;
    pixels.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}

// Reads a property of whatever format and type, up to 256 KiB. A property that is not there comes
// back as a default value with no items, which callers take as "not set yet" while they poll.
PropertyValue XClient::property(unsigned long window, const char* name) {
    Display* dpy = _state->display;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    PropertyValue value;
    if (XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, 65536, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success ||
        type == None) {
        if (data)
            XFree(data);
        return value;
    }
    char* typeName = XGetAtomName(dpy, type);
    value.type = typeName;
    XFree(typeName);
    value.format = format;
    // Items are widened to long according to the format: bytes as 0 to 255, 16-bit items as signed
    // (0xffff becomes -1), and items of format 32 from the longs Xlib stores them in.
    for (unsigned long i = 0; i < count; ++i) {
        if (format == 8)
            value.items.push_back(data[i]);
        else if (format == 16)
            value.items.push_back(reinterpret_cast<short*>(data)[i]);
        else
            value.items.push_back(reinterpret_cast<long*>(data)[i]);
    }
    XFree(data);
    return value;
}

std::vector<std::string> XClient::atomNames(const PropertyValue& value) {
    std::vector<std::string> names;
    for (long atom : value.items) {
        char* name = XGetAtomName(_state->display, static_cast<Atom>(atom));
        // An atom without a name keeps its place as an empty string, so names and items stay in
        // step.
        names.push_back(name ? name : "");
        if (name)
            XFree(name);
    }
    return names;
}

// Sends a press and a release made up with the Control state set, rather than typing through the
// keyboard: no modifier is really held, and the receiver can see that the events were sent by a
// client.
void XClient::sendControlKey(unsigned long window, const char* keyName) {
    Display* dpy = _state->display;
    for (int type : {KeyPress, KeyRelease}) {
        XEvent event = {};
        event.xkey.type = type;
        event.xkey.display = dpy;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(dpy);
        event.xkey.same_screen = True;
        event.xkey.state = ControlMask;
        // The name is a keysym's, such as "Return". The keycode says which key it is and not its
        // shift level, so "a" and "A" give the same events on an ordinary layout.
        event.xkey.keycode = XKeysymToKeycode(dpy, XStringToKeysym(keyName));
        // Propagation is on: if no client listens for keys on the window, the event goes up to the
        // nearest ancestor where one does.
        XSendEvent(dpy, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    // Flushed but not synced: the events are on their way when this returns, and the server may
    // not have handled them yet.
    XFlush(dpy);
}

void XClient::sendPing(unsigned long window, long timestamp) {
    Display* dpy = _state->display;
    // The answer is sent to the root window: listen there first.
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    sendProtocolMessage(dpy, window, "_NET_WM_PING", timestamp);
}

// Leaves the root's event mask alone, so the answers reach this client only if it already listens
// there, as sendPing makes it do.
void XClient::sendPings(unsigned long window, long firstTimestamp, int count) {
    sendProtocolMessage(_state->display, window, "_NET_WM_PING", firstTimestamp, count);
}

// Does not wait, so it is meant to be polled. It uses up queued events until the wanted answer
// turns up: with answers 5, 6 and 7 queued, asking for 6 drops 5 and leaves 7, and asking for 5
// afterwards gives false. Startup messages in the queue are dropped as well.
bool XClient::pongReceived(long timestamp) {
    Display* dpy = _state->display;
    Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == ClientMessage && event.xclient.window == DefaultRootWindow(dpy) &&
            static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == timestamp)
            return true;
    }
    return false;
}

void XClient::listenForStartupInfo() {
    // Startup messages are sent to the root for clients that listen for property changes there.
    // XSelectInput replaces this connection's whole mask on the root, so this and sendPing undo
    // each other's choice. The sync puts it in force before the caller starts the program whose
    // messages it wants.
    XSelectInput(_state->display, DefaultRootWindow(_state->display), PropertyChangeMask);
    XSync(_state->display, False);
}

// Takes in what has arrived without waiting and gives every message completed so far. An
// unfinished one stays in startupPiece for the next call, so this can be polled while pieces still
// come.
std::vector<std::string> XClient::startupInfo() {
    Display* dpy = _state->display;
    Atom begin = XInternAtom(dpy, "_NET_STARTUP_INFO_BEGIN", False);
    Atom more = XInternAtom(dpy, "_NET_STARTUP_INFO", False);
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type != ClientMessage || event.xclient.format != 8)
            continue;
        auto type = static_cast<Atom>(event.xclient.message_type);
        // A continuation with nothing begun belongs to a message whose start was not seen, and is
        // dropped.
        if (type != begin && (type != more || _state->startupPiece.empty()))
            continue;
        if (type == begin)
            _state->startupPiece.clear();
        // A message ends at its NUL; its pieces come 20 bytes at a time.
        std::string piece(event.xclient.data.b, 20);
        // A message of 45 characters and its NUL comes as 20, 20 and 6 bytes, and the NUL in the
        // third piece ends it. One of exactly 20 characters needs a second piece that starts with
        // the NUL. Without a NUL, `end` is npos and substr takes the whole piece.
        std::size_t end = piece.find('\0');
        _state->startupPiece += piece.substr(0, end);
        if (end != std::string::npos) {
            _state->startupMessages.push_back(_state->startupPiece);
            _state->startupPiece.clear();
        }
    }
    return _state->startupMessages;
}

// An unmapped window, for requests that need one to name. The sync makes its id known to the
// server before another connection uses it; it goes with this connection unless destroyed earlier.
unsigned long XClient::createWindow() {
    Display* dpy = _state->display;
    Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XSync(dpy, False);
    return window;
}

XClient::SizeAnswer XClient::sizeAsALoadedLibraryAsks(unsigned long window) {
    using GetGeometry =
        Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
    // Looks the function up by name in the process's global search order, as a library's own call
    // is bound, so a definition in the program that comes ahead of libX11's is the one called.
    auto getGeometry = reinterpret_cast<GetGeometry>(dlsym(RTLD_DEFAULT, "XGetGeometry"));
    // Marks a size that the call did not write, which is then reported as -1. Real sizes cannot
    // reach it, as X's are 16 bits wide.
    constexpr unsigned kUnset = ~0u;
    Window root = None;
    int x = 0, y = 0;
    unsigned width = kUnset, height = kUnset, border = 0, depth = 0;
    int status = getGeometry(_state->display, window, &root, &x, &y, &width, &height, &border, &depth);
    auto read = [](unsigned value) { return value == kUnset ? -1L : static_cast<long>(value); };
    return {status, read(width), read(height)};
}

// The window is an ordinary one that a manager may frame and place elsewhere. With a manager
// running, the sync does not mean it is on the screen yet: the manager has only been asked to map
// it.
unsigned long XClient::showWindowOver(const Geometry& area) {
    Display* dpy = _state->display;
    Window window =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), 0, 0, 0x336699);
    XMapRaised(dpy, window);
    XSync(dpy, False);
    return window;
}

Geometry XClient::colourSpan(uint32_t colour, const Geometry& area) {
    // Shorter runs are passed over, so small patches of the same colour elsewhere, in text or an
    // icon, do not stretch the span.
    constexpr int kRun = 100;
    std::vector<uint32_t> pixels = screenPixels(area);
    // Starts inside out, so the first long run sets all four edges; `right` still at -1 at the end
    // means there was none. In an area at 10, 20, runs from column 50 to 249 in rows 30 to 79 give
    // 60, 50, 200 × 50.
    int left = area.width, top = area.height, right = -1, bottom = -1;
    for (int y = 0; y < area.height && !pixels.empty(); ++y) {
        const uint32_t* row =
            pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(area.width);
        for (int x = 0; x < area.width;) {
            int end = x;
            while (end < area.width && row[end] == colour)
                ++end;
            if (end - x >= kRun) {
                left = std::min(left, x);
                right = std::max(right, end - 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            // Goes on after the run, or one pixel further when this pixel had another colour, as
            // the loop would otherwise stand still.
            x = end > x ? end : x + 1;
        }
    }
    return right < 0 ? Geometry{0, 0, 0, 0}
                     : Geometry{area.x + left, area.y + top, right - left + 1, bottom - top + 1};
}

unsigned long XClient::windowNamed(const std::string& title, int pid) {
    // A window manager makes and destroys windows of its own meanwhile (i3 does as it starts): one that
    // went while the tree was read is no error. The handler is the process's, so it is put back after.
    static XErrorHandler previous = nullptr;
    // Xlib takes a plain function pointer, so the lambda can capture nothing and reaches the
    // earlier handler through the static variable.
    previous = XSetErrorHandler([](Display* display, XErrorEvent* error) {
        return error->error_code == BadWindow || !previous ? 0 : previous(display, error);
    });
    // The first window of that title inside `top`, at any depth; 0 when there is none.
    auto namedInside = [&](unsigned long top) {
        // The search starts from the children and leaves `top` itself out. That lets the loop
        // below look inside a window already found without finding it again.
        std::vector<unsigned long> pending = children(top);
        while (!pending.empty()) {
            unsigned long window = pending.back();
            pending.pop_back();
            // A `pid` of 0 accepts a window of whatever process; otherwise _NET_WM_PID must hold
            // exactly that one value.
            if (utf8Property(window, "_NET_WM_NAME") == title &&
                (pid == 0 || cardinalProperty(window, "_NET_WM_PID") == std::vector<long>{pid}))
                return window;
            for (unsigned long child : children(window))
                pending.push_back(child);
        }
        return 0ul;
    };
    unsigned long found = namedInside(rootWindow());
    // A manager's frame may carry the title of the window it holds, so the search goes on inside
    // each match until nothing deeper has the title, and the innermost window is given.
    for (unsigned long inner = found; inner != 0; inner = namedInside(found))
        found = inner;
    // Errors still on their way must come in while this handler is in place; after the next line
    // they would reach the earlier one.
    XSync(_state->display, False);
    XSetErrorHandler(previous);
    return found;
}

// Finds the buttons by shape: windows of 12 × 12 inside the frame that start right of its middle,
// which leaves out one at the left end of the title bar. In a frame at 100 that is 400 wide, a
// button must start beyond 300. The result is in root coordinates, from left to right, and empty
// for a window without a frame.
std::vector<Geometry> XClient::openboxTitleButtons(unsigned long window) {
    unsigned long frame = parent(window);
    if (frame == rootWindow())
        return {};
    Geometry framed = geometry(frame);
    std::vector<Geometry> buttons;
    for (const Geometry& g : descendants(frame))
        if (g.width == 12 && g.height == 12 && g.x > framed.x + framed.width / 2)
            buttons.push_back(g);
    std::sort(buttons.begin(), buttons.end(), [](const Geometry& a, const Geometry& b) { return a.x < b.x; });
    return buttons;
}

// Goes depth first, each child ahead of what is inside it, with positions relative to the root.
// The window itself is left out, and unmapped windows are included.
std::vector<Geometry> XClient::descendants(unsigned long window) {
    std::vector<Geometry> found;
    for (unsigned long child : children(window)) {
        found.push_back(geometry(child));
        std::vector<Geometry> below = descendants(child);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

unsigned long XClient::atom(const char* name) {
    return XInternAtom(_state->display, name, False);
}

std::vector<long long> XClient::frameSyncCounters(unsigned long window) {
    Display* dpy = _state->display;
    int events = 0, errors = 0;
    // Xlib wants XSyncInitialize called on a connection before the extension's other calls.
    if (!XSyncQueryExtension(dpy, &events, &errors) || !XSyncInitialize(dpy, &events, &errors))
        return {};
    std::vector<long> counters = cardinalProperty(window, "_NET_WM_SYNC_REQUEST_COUNTER");
    // Two counters mean the extended form of the frame-sync protocol; a window that names a single
    // counter gets an empty answer.
    if (counters.size() != 2)
        return {};
    std::vector<long long> values;
    for (long counter : counters) {
        XSyncValue value;
        if (!XSyncQueryCounter(dpy, static_cast<XSyncCounter>(counter), &value))
            return {};
        // The halves are joined as unsigned, so that a low half with its top bit set does not
        // spill into the high one: high 1 and low 5 give 4294967301, and high -1 with low
        // 0xfffffffe gives -2.
        values.push_back(static_cast<long long>(static_cast<uint64_t>(XSyncValueHigh32(value)) << 32 |
                                                static_cast<uint32_t>(XSyncValueLow32(value))));
    }
    return values;
}

void XClient::takeSelection(const char* name) {
    Display* dpy = _state->display;
    // A selection is owned by a window, so a fresh unmapped one is made for it. It lives as long
    // as this connection, and so does the ownership unless another client takes it. Requests for
    // the selection's content are not answered.
    XSetSelectionOwner(dpy, atom(name), createWindow(), CurrentTime);
    XSync(dpy, False);
}

void XClient::sendClientMessage(unsigned long window, unsigned long type, int format,
                                const std::vector<long>& data, int times) {
    Display* dpy = _state->display;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = format;
    // A client message holds 20 bytes, 10 shorts or 5 longs. Items beyond that are dropped, and
    // places not filled stay 0.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (format == 8 && i < 20)
            event.xclient.data.b[i] = static_cast<char>(data[i]);
        else if (format == 16 && i < 10)
            event.xclient.data.s[i] = static_cast<short>(data[i]);
        else if (format == 32 && i < 5)
            event.xclient.data.l[i] = data[i];
    }
    for (int i = 0; i < times; ++i)
        XSendEvent(dpy, window, False, NoEventMask, &event);
    XSync(dpy, False);
}

void XClient::floodWithClientMessages(unsigned long window, unsigned long type, long perSecond,
                                      const std::atomic<bool>& stop, std::atomic<long>& sent) {
    // Through XCB, which writes what it is given when flushed: Xlib's XSendEvent flushes on its own
    // schedule, and would make the flood come in bursts of its buffer's size.
    XSync(_state->display, False);
    // The same connection that Xlib uses. The sync above has emptied Xlib's own buffer, so nothing
    // it held comes out in the middle of the flood.
    xcb_connection_t* xcb = XGetXCBConnection(_state->display);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = static_cast<xcb_atom_t>(type);
    constexpr long kAWrite = 64; // events a flush: 2 KiB
    // The time one write stands for: at 6400 events a second, 64 events take 10 ms. `perSecond`
    // must be above 0.
    const auto between = std::chrono::nanoseconds(1'000'000'000L * kAWrite / perSecond);
    auto due = std::chrono::steady_clock::now();
    // Each event carries its number, counted from 1. `stop` is looked at between writes, so up to
    // 64 events may still go out after it is set.
    for (uint32_t n = 1; !stop;) {
        for (long i = 0; i < kAWrite; ++i, ++n) {
            event.data.data32[0] = n;
            xcb_send_event(xcb, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&event));
        }
        xcb_flush(xcb);
        sent += kAWrite;
        // The due time moves on by a fixed step rather than from now, so a write that comes late
        // is followed by quicker ones and the average rate holds.
        due += between;
        std::this_thread::sleep_until(due);
    }
    XSync(_state->display, False); // the errors for a window that went meanwhile, while they are tolerated
}

namespace {

// What waits unread in a process's connection to the X server: the bytes in its socket's receive queue,
// as the kernel tells them through sock_diag to any process of the same user.
class UnreadInConnection {
public:
    // The connection of the process `pid`: its socket whose peer is bound to an X server's name.
    explicit UnreadInConnection(int pid)
        : _netlink(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
        // _inode stays 0 then, and bytes() answers -1.
        if (_netlink < 0)
            return;
        std::error_code error;
        for (const auto& fd :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            // A descriptor may be closed between the listing and this read; it is skipped like one
            // that is not a socket.
            std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            if (error || !target.starts_with("socket:["))
                continue;
            // The link reads like "socket:[12345]": its first 8 characters are cut off, and stoul
            // stops at the bracket.
            auto inode = static_cast<uint32_t>(std::stoul(target.substr(8)));
            std::optional<Socket> mine = ask(inode, UDIAG_SHOW_PEER);
            if (!mine || mine->peer == 0)
                continue;
            // The server's end is the one with the name, a client's end usually having none, so
            // each socket's peer is asked. The name is searched for the text rather than compared,
            // as it may be a path under a directory or an abstract name that starts with a NUL.
            std::optional<Socket> peer = ask(mine->peer, UDIAG_SHOW_NAME);
            if (peer && peer->name.find(".X11-unix/X") != std::string::npos) {
                _inode = inode;
                return;
            }
        }
    }
    ~UnreadInConnection() {
        if (_netlink >= 0)
            close(_netlink);
    }
    UnreadInConnection(const UnreadInConnection&) = delete;
    UnreadInConnection& operator=(const UnreadInConnection&) = delete;

    // The bytes unread now; -1 when they cannot be told (no such connection, or it went).
    long bytes() { return _inode == 0 ? -1 : queues(_inode).first; }
    // The bytes waiting in the socket `fd` of this process: what came and it has not read, and what it
    // sent and the peer has not read; -1 each when they cannot be told.
    std::pair<long, long> queuesOf(int fd) {
        // A socket's st_ino is the same number that /proc shows and that sock_diag looks sockets
        // up by.
        struct stat status = {};
        return fstat(fd, &status) == 0 ? queues(static_cast<uint32_t>(status.st_ino)) : std::pair{-1L, -1L};
    }

private:
    struct Socket {
        uint32_t peer = 0;
        std::string name;
        // Tells an empty queue, reported as 0, from an answer that said nothing about queues.
        bool hasQueues = false;
        uint32_t unread = 0;
        uint32_t unsent = 0; // sent, and not read by the peer yet
    };

    std::pair<long, long> queues(uint32_t inode) {
        std::optional<Socket> socket = ask(inode, UDIAG_SHOW_RQLEN);
        if (!socket || !socket->hasQueues)
            return {-1, -1};
        return {socket->unread, socket->unsent};
    }

    // Asks the kernel about one Unix socket and waits for the answer, which is read before the
    // next question goes out, so answers cannot be mixed up. `show` picks the attributes wanted,
    // and fields of Socket that were not asked for keep their defaults. Nothing comes back for an
    // inode that is no Unix socket, since the kernel then answers with an error message.
    std::optional<Socket> ask(uint32_t inode, uint32_t show) {
        struct {
            nlmsghdr header;
            unix_diag_req request;
        } question{};
        question.header.nlmsg_len = sizeof question;
        question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        question.header.nlmsg_flags = NLM_F_REQUEST;
        question.request.sdiag_family = AF_UNIX;
        question.request.udiag_states = ~0u;
        question.request.udiag_ino = inode;
        question.request.udiag_show = show;
        question.request.udiag_cookie[0] = question.request.udiag_cookie[1] = ~0u; // any socket of that inode
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(_netlink, &question, sizeof question, 0, reinterpret_cast<sockaddr*>(&kernel),
                   sizeof kernel) < 0)
            return std::nullopt;
        alignas(nlmsghdr) char answer[8192];
        ssize_t length = recv(_netlink, answer, sizeof answer, 0);
        auto* header = reinterpret_cast<nlmsghdr*>(answer);
        if (length < 0 || !NLMSG_OK(header, static_cast<unsigned>(length)) ||
            header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
            return std::nullopt;
        auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
        // What is left after the header and the fixed part of the message is attributes; RTA_NEXT
        // lowers the count as the loop goes through them.
        int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
        Socket socket;
        for (auto* attribute = reinterpret_cast<rtattr*>(message + 1); RTA_OK(attribute, left);
             attribute = RTA_NEXT(attribute, left)) {
            if (attribute->rta_type == UNIX_DIAG_PEER) {
                std::memcpy(&socket.peer, RTA_DATA(attribute), sizeof socket.peer);
            } else if (attribute->rta_type == UNIX_DIAG_NAME) {
                // Taken by length, as an abstract name starts with a NUL.
                socket.name.assign(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
            } else if (attribute->rta_type == UNIX_DIAG_RQLEN) {
                unix_diag_rqlen queues{};
                std::memcpy(&queues, RTA_DATA(attribute), sizeof queues);
                socket.hasQueues = true;
                socket.unread = queues.udiag_rqueue;
                socket.unsent = queues.udiag_wqueue;
            }
        }
        return socket;
    }

    int _netlink;
    // The socket on the process's side of its X connection; 0 when none was found.
    uint32_t _inode = 0;
};

// Makes requests with `request` until `stop` holds, each of which has the server send the process `pid`
// `eventsARequest` events, keeping about `unreadBytes` of them waiting unread in that process's connection.
template <typename Request>
bool floodKeepingUnread(Display* dpy, int pid, long unreadBytes, long eventsARequest,
                        const std::atomic<bool>& stop, std::atomic<long>& sent, Request request) {
    UnreadInConnection unread(pid);
    // Without a queue to measure there is nothing to steer by, so it gives up before sending
    // anything.
    if (unread.bytes() < 0)
        return false;
    XSync(dpy, False);
    xcb_connection_t* xcb = XGetXCBConnection(dpy);
    constexpr long kEventBytes = 32; // as the server passes each on
    // Whole requests whose events come to about 64 KiB: with 1 event a request, 2048 requests and
    // 65536 bytes; with 3, 682 requests and 65472 bytes; above 2048, a single request.
    // `eventsARequest` must be at least 1.
    const long writeBytes = std::max(1L, 2048 / eventsARequest) * eventsARequest * kEventBytes; // a flush's
    while (!stop) {
        long waiting = unread.bytes();
        if (waiting < 0)
            break; // the process has gone
        // What this client sent is on its way too until the server has read it (the kernel counts that
        // in the memory it takes, not in bytes): nothing more goes out until it has.
        long unsent = unread.queuesOf(xcb_get_file_descriptor(xcb)).second;
        // A write goes out only when it fits whole under the target: with a target of 1000000 and
        // writes of 65536, while at most 934464 bytes wait. A target smaller than one write would
        // therefore never send anything.
        if (unreadBytes - waiting < writeBytes || unsent != 0) {
            // Full: the process reads a write's worth in well under this, however loaded the machine.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        for (long events = 0; events < writeBytes / kEventBytes; events += eventsARequest)
            request(xcb);
        xcb_flush(xcb);
        // Counts requests, not the events they cause.
        sent += writeBytes / kEventBytes / eventsARequest;
    }
    XSync(dpy, False); // the errors for a window that went meanwhile, while they are tolerated
    return true;
}

} // namespace

bool XClient::floodWithExposuresKeepingUnread(unsigned long window, int eventsAnExposure, int pid,
                                              long unreadBytes, const std::atomic<bool>& stop,
                                              std::atomic<long>& sent) {
    // One request to clear the area stands for `eventsAnExposure` events in the sums above, so the
    // number has to match what the server really sends for this window. False means that no X
    // connection of `pid` was found; a process that goes during the flood still gives true.
    return floodKeepingUnread(_state->display, pid, unreadBytes, eventsAnExposure, stop, sent,
                              [&](xcb_connection_t* xcb) {
                                  xcb_clear_area(xcb, 1, static_cast<xcb_window_t>(window), 0, 0, 0, 0);
                              });
}

// A request to the manager goes to the root window, with the masks a manager listens for there,
// while the event itself names the window it is about. More than five items are cut off.
void XClient::requestOfManager(unsigned long window, const char* type, const std::vector<long>& data) {
    Display* dpy = _state->display;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(dpy, False);
}

std::vector<std::string> XClient::propertyNames(unsigned long window) {
    Display* dpy = _state->display;
    int count = 0;
    Atom* atoms = XListProperties(dpy, window, &count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char* name = XGetAtomName(dpy, atoms[i]);
        names.push_back(name ? name : "");
        if (name)
            XFree(name);
    }
    if (atoms)
        XFree(atoms);
    return names;
}

// Deleting a property that is not there is no error in X.
void XClient::deleteProperty(unsigned long window, const char* name) {
    XDeleteProperty(_state->display, window, XInternAtom(_state->display, name, False));
    XSync(_state->display, False);
}

// Xlib reads the data according to the format: packed bytes for 8, packed shorts for 16, and longs
// for 32, which `items` already are. The values are narrowed into a vector that lives until the
// request is made; with format 8, 65 and 66 become the two bytes of "AB". The length given is a
// number of items, not of bytes.
void XClient::setProperty(unsigned long window, const char* name, const char* type, int format,
                          const std::vector<long>& items) {
    Display* dpy = _state->display;
    std::vector<unsigned char> bytes;
    std::vector<short> shorts;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(items.data());
    if (format == 8) {
        bytes.assign(items.begin(), items.end());
        data = bytes.data();
    } else if (format == 16) {
        shorts.assign(items.begin(), items.end());
        data = reinterpret_cast<const unsigned char*>(shorts.data());
    }
    XChangeProperty(dpy, window, XInternAtom(dpy, name, False), XInternAtom(dpy, type, False), format,
                    PropModeReplace, data, static_cast<int>(items.size()));
    XSync(dpy, False);
}

// The direct children in stacking order, the lowest first.
std::vector<unsigned long> XClient::children(unsigned long window) {
    Window root;
    Window parentWindow;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> result;
    if (XQueryTree(_state->display, window, &root, &parentWindow, &list, &count)) {
        result.assign(list, list + count);
        if (list)
            XFree(list);
    }
    return result;
}

// 0 for the root window, which has no parent.
unsigned long XClient::parent(unsigned long window) {
    Window root;
    Window parentWindow = 0;
    Window* list = nullptr;
    unsigned count = 0;
    if (XQueryTree(_state->display, window, &root, &parentWindow, &list, &count) && list)
        XFree(list);
    return parentWindow;
}

// The position is relative to the new parent. The server unmaps a mapped window, moves it and maps
// it again, so its owner sees those events too.
void XClient::reparentWindow(unsigned long window, unsigned long parentWindow, int x, int y) {
    XReparentWindow(_state->display, window, parentWindow, x, y);
    XSync(_state->display, False);
}

// Unlike exposeWindow, this clears nothing: the events are made up, each claims a single pixel,
// and they go to clients that listen for exposures on the window.
void XClient::sendExpose(unsigned long window, int times) {
    Display* dpy = _state->display;
    XEvent event = {};
    event.xexpose.type = Expose;
    event.xexpose.window = window;
    event.xexpose.width = 1;
    event.xexpose.height = 1;
    for (int i = 0; i < times; ++i)
        XSendEvent(dpy, window, False, ExposureMask, &event);
    XSync(dpy, False);
}

// Claims a place and size without changing the window's real ones, so a receiver that asks the
// server gets a different answer from the one in the event.
void XClient::sendConfigure(unsigned long window, const Geometry& claimed, int times) {
    Display* dpy = _state->display;
    XEvent event = {};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.event = window;
    event.xconfigure.window = window;
    event.xconfigure.x = claimed.x;
    event.xconfigure.y = claimed.y;
    event.xconfigure.width = claimed.width;
    event.xconfigure.height = claimed.height;
    for (int i = 0; i < times; ++i)
        XSendEvent(dpy, window, False, StructureNotifyMask, &event);
    XSync(dpy, False);
}

void XClient::sendMadeUp(unsigned long window, const std::string& claim) {
    Display* dpy = _state->display;
    XEvent event = {};
    if (claim == "destroyed") {
        event.xdestroywindow = {DestroyNotify, 0, False, dpy, window, window};
    } else if (claim == "unmapped") {
        event.xunmap = {UnmapNotify, 0, False, dpy, window, window, False};
    } else if (claim == "covered") {
        event.xvisibility = {VisibilityNotify, 0, False, dpy, window, VisibilityFullyObscured};
    } else if (claim == "unfocused") {
        event.xfocus = {FocusOut, 0, False, dpy, window, NotifyNormal, NotifyNonlinear};
    } else if (claim == "reparented") {
        event.xreparent = {ReparentNotify,         0, False, dpy,  window, window,
                           DefaultRootWindow(dpy), 0, 0,     False};
    } else {
        // Thrown before anything is sent, so a misspelt claim fails the test instead of passing
        // with no event.
        throw std::invalid_argument("no made-up event for \"" + claim + "\"");
    }
    // To the client that made the window, whatever it listens for.
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XSync(dpy, False);
}

// Until ungrabServer, or the end of this connection, the server handles no other connection's
// requests. Another XClient of this process would block on its first round trip, so a thread must
// not wait on one while it holds the grab.
void XClient::grabServer() {
    XGrabServer(_state->display);
    XSync(_state->display, False);
}

void XClient::ungrabServer() {
    // The sync matters here: an ungrab left in Xlib's buffer would keep the other clients waiting.
    XUngrabServer(_state->display);
    XSync(_state->display, False);
}

bool admitLocalUser(const std::string& display, uid_t uid, gid_t gid, const std::string& user) {
    // A process of its own takes on the user's identity, so this one keeps its own. Groups are
    // given up first and the user id last, since after setuid the process may no longer change its
    // groups; the caller needs the privilege to do all three.
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The child ends with _exit alone, so that nothing of this process's own runs at its exit; a
        // refusal ends it through the error handler.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(2);
        XSetErrorHandler([](Display*, XErrorEvent*) -> int { _exit(3); });
        Display* dpy = XOpenDisplay(display.c_str());
        if (!dpy)
            _exit(4);
        std::string type = "localuser";
        std::string name = user;
        // A server-interpreted address is a pair of strings, here "localuser" and the user's name,
        // passed with their lengths and without the closing NUL.
        XServerInterpretedAddress address{static_cast<int>(type.size()), static_cast<int>(name.size()),
                                          type.data(), name.data()};
        XHostAddress host{FamilyServerInterpreted, sizeof address, reinterpret_cast<char*>(&address)};
        XAddHost(dpy, &host);
        // Sends the request and waits for a refusal, which ends the child with 3. _exit does not
        // flush Xlib's buffer, so without this the child could report success for a request that
        // never left.
        XSync(dpy, False);
        _exit(0);
    }
    // A server that accepted the connection and never answers it leaves the child waiting.
    int status = 0;
    // Polls instead of blocking in waitpid, so a silent server costs a limited wait.
    bool ended = eventually([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        // Collects the killed child so that it does not stay behind as a zombie.
        waitpid(child, &status, 0);
    }
    // True only for a child that ended by itself with 0: a failed change of identity (2), a
    // refusal (3), an unreachable display (4) and a timeout all give false.
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testing_support
