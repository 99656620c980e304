#pragma once
// Another client of the X server, for tests to look at and act on windows as a window manager or a
// user would. Its header shows no X types.

#include "Eventually.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A window property as the server holds it.
struct PropertyValue {
    std::string type; // the type atom's name; empty if the property is missing
    int format = 0;   // 8, 16 or 32
    std::vector<long> items;
    std::string text() const { return std::string(items.begin(), items.end()); }
};

struct Geometry {
    int x; // top-left, root coordinates
    int y;
    int width;
    int height;
};

class XClient {
public:
    XClient(); // connects to DISPLAY
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The first top-level window whose _NET_WM_NAME is `title`, waiting until there is one; 0 if none came
    // within the guard.
    unsigned long findWindow(const std::string& title, std::chrono::milliseconds guard = kHangGuard);
    bool isMapped(unsigned long window);
    bool exists(unsigned long window);
    Geometry geometry(unsigned long window);
    std::string utf8Property(unsigned long window, const char* name);
    PropertyValue property(unsigned long window, const char* name);
    // The names of an ATOM or ATOM-list property's atoms.
    std::vector<std::string> atomNames(const PropertyValue& value);
    std::vector<long> cardinalProperty(unsigned long window, const char* name);
    // WM_NORMAL_HINTS: min and max size, or -1 where unset.
    void sizeLimits(unsigned long window, int& minW, int& minH, int& maxW, int& maxH);
    unsigned long focusedWindow();
    unsigned long rootWindow();
    // The window that owns the selection `name` (WM_S0 for the screen's window manager); 0 if none.
    unsigned long selectionOwner(const char* name);

    void sendDeleteRequest(unsigned long window);
    // Sends a key press and release with Control held, made up with XSendEvent as a hostile client would.
    void sendControlKey(unsigned long window, const char* keyName);
    // Sends _NET_WM_PING with `timestamp`, as a window manager does.
    void sendPing(unsigned long window, long timestamp);
    // Sends `count` pings with the timestamps `firstTimestamp`, `firstTimestamp` + 1, …; their answers are
    // not listened for.
    void sendPings(unsigned long window, long firstTimestamp, int count);
    // Whether the answer to the ping with `timestamp` has come back to the root window.
    bool pongReceived(long timestamp);
    void destroyWindow(unsigned long window);
    // From now on, collects the startup-notification messages sent to the root window.
    void listenForStartupInfo();
    // The startup-notification messages collected so far, whole (put together from their pieces).
    std::vector<std::string> startupInfo();
    // A hidden window of this client's own, on the root window.
    unsigned long createWindow();
    // The size of `window` as a library loaded at run time (the OpenGL driver) is told it when it asks
    // through XGetGeometry, found by name in the process's global scope; the call's status beside it.
    // What the call leaves unset reads as -1.
    struct SizeAnswer {
        int status;
        long width;
        long height;
    };
    SizeAnswer sizeAsALoadedLibraryAsks(unsigned long window);
    // A window of this client's own over `area`, shown, as another program's window would be.
    unsigned long showWindowOver(const Geometry& area);
    // Where `colour` fills `area` of the screen: the rectangle around its runs of at least 100 pixels in a
    // row, which a window's content makes and a compositor's panel does not; 0 × 0 when there are none.
    Geometry colourSpan(uint32_t colour, const Geometry& area);
    // Where each window inside `window` is, at any depth (a window manager's frame: its buttons).
    std::vector<Geometry> descendants(unsigned long window);
    // The window titled `title` (its _NET_WM_NAME) anywhere in the tree, inside a window manager's frame
    // too, and with `pid`, one of that process's (its _NET_WM_PID); 0 when there is none now. A manager's
    // frame may carry its client's title, as mutter's may (another program of mutter's makes and names
    // them; FrameSyncOnX11's tests under mutter find brenvix's window so): of two windows of that title,
    // one inside the other, it is the inner one, but a frame made and not yet put around its client is told
    // from it only by `pid`.
    unsigned long windowNamed(const std::string& title, int pid = 0);
    // The buttons at the end of the title bar that Openbox's default theme draws in the frame around
    // `window`: iconify, maximise and close, left to right (12 pixels square); empty when not framed.
    std::vector<Geometry> openboxTitleButtons(unsigned long window);

    // What any other client may do to a program's windows (each waits until the server has done it).
    unsigned long atom(const char* name);
    // The values of the frame-sync counters that `window` names in its _NET_WM_SYNC_REQUEST_COUNTER: the
    // basic one, then the extended one that marks its frames; empty when it names no two that exist.
    std::vector<long long> frameSyncCounters(unsigned long window);
    // Takes the selection `name` for a window of this client's own, as a manager takes its own; kept until
    // this client goes.
    void takeSelection(const char* name);
    // A ClientMessage of any type and format; `data` gives up to 20 bytes, 10 shorts or 5 longs.
    void sendClientMessage(unsigned long window, unsigned long type, int format,
                           const std::vector<long>& data, int times = 1);
    // Sends `window` client messages of `type` (format 32, numbered from 1), `perSecond` of them a second,
    // until `stop` holds, with no round trip at all: only writes, which wait while the server does not take
    // them, and never for `window`'s client to catch up (when a write was held up, what is due goes out at
    // once). Counts them in `sent` as they go out.
    void floodWithClientMessages(unsigned long window, unsigned long type, long perSecond,
                                 const std::atomic<bool>& stop, std::atomic<long>& sent);
    // Floods that come as fast as the process `pid` reads, whatever its speed, and never let what waits for
    // it run out: until `stop` holds, they keep about `unreadBytes` of the events they make waiting unread
    // in that process's connection to the server (its socket's receive queue, as the kernel tells it),
    // counting their requests in `sent`. False when what waits in the process's connection cannot be told.
    // - Has the server expose the whole of `window` again and again (as exposeWindow does): an Expose for
    //   each rectangle of its visible part, `eventsAnExposure` of them.
    bool floodWithExposuresKeepingUnread(unsigned long window, int eventsAnExposure, int pid,
                                         long unreadBytes, const std::atomic<bool>& stop,
                                         std::atomic<long>& sent);
    // A request to the window manager about `window`, as EWMH has them made: a client message of `type`
    // sent to the root window for the manager's substructure redirection.
    void requestOfManager(unsigned long window, const char* type, const std::vector<long>& data);
    std::vector<std::string> propertyNames(unsigned long window);
    void deleteProperty(unsigned long window, const char* name);
    void setProperty(unsigned long window, const char* name, const char* type, int format,
                     const std::vector<long>& items);
    std::vector<unsigned long> children(unsigned long window);
    unsigned long parent(unsigned long window);
    void reparentWindow(unsigned long window, unsigned long parent, int x, int y);
    // Made-up Expose and ConfigureNotify events (send_event set), as many as asked.
    void sendExpose(unsigned long window, int times);
    void sendConfigure(unsigned long window, const Geometry& claimed, int times);
    // What only the server may say of `window`, made up: "destroyed", "unmapped", "covered" (fully
    // obscured), "unfocused" or "reparented" (to the root window).
    void sendMadeUp(unsigned long window, const std::string& claim);
    // Whether another client holds the pointer grabbed now (a window manager does, while it waits to see
    // whether a click on a title bar is the first of a double click).
    bool pointerGrabbed();
    // Whether `window`'s _NET_WM_STATE says it is maximised, both ways.
    bool maximised(unsigned long window);
    // From now on, X errors on this client's connection are ignored (a flood that goes on while its
    // target window goes); errors on other connections still end the process, as Xlib's default does.
    void tolerateErrors();
    // While the server is grabbed, it serves this client alone.
    void grabServer();
    void ungrabServer();
    void resizeWindow(unsigned long window, int width, int height);
    void moveResizeWindow(unsigned long window, const Geometry& to);
    // Makes the keyboard's layout number `group` (0 the first) the active one, as a layout switch does.
    void lockKeyboardGroup(int group);
    // Has the server expose the whole window (clearing it), as many times as asked.
    void exposeWindow(unsigned long window, int times = 1);
    // The pixel at (x, y) of the screen, 0xRRGGBB.
    uint32_t screenPixel(int x, int y);
    // The screen's pixels in a rectangle, row by row, 0xRRGGBB; empty if it cannot be read.
    std::vector<uint32_t> screenPixels(const Geometry& area);

private:
    struct State;
    std::unique_ptr<State> _state;
};

// Lets the local user `user` connect to the X server at `display`, as `xhost +si:localuser:USER` does, the
// change asked from a child process that runs as `uid` and `gid`: a server that lets in only the user it
// runs as (XWayland) takes it only from that user. True if the server took it.
bool admitLocalUser(const std::string& display, uid_t uid, gid_t gid, const std::string& user);

} // namespace testing_support
