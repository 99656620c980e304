#pragma once
// The X11 window system: one connection to the X server, registered with the run loop while it lives,
// which sleeps until the server sends something. Xlib makes the requests; the events are read through
// XCB, a bounded batch at a time, so that another client's flood neither fills memory nor holds up the
// run loop: what is not read yet waits in the socket and the server. Events go to whoever listens for the
// window they are about: a top-level window (X11Window) or an OpenGL view's drawable inside it (GlxContext).
// What it does against other clients is in X11Defences; the queue is X11EventQueue, and keeping up with a
// flood X11FloodControl.

// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include "WindowSystem.h"
#include <Foundation/RunLoop.h>

#include "X11Atoms.h"
#include "X11CompositingManager.h"
#include "X11Defences.h"
#include "X11EventQueue.h"
#include "X11FloodControl.h"
#include "X11Handles.h"
#include "X11Pings.h"
#include "X11StartupNotification.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

class X11Window;

class X11EventHandler {
public:
    virtual void handle(const XEvent& event) = 0;
    // Once the batch of events it asked to hear the end of (X11Connection::afterBatch) is handled: for
    // what a burst of events asks only once (a redraw, a new size).
    virtual void batchHandled() {}
    // Another client destroyed the OpenGL view's drawable inside this window, and not with the window.
    virtual void drawableDestroyed() {}
    // The window may have moved: a window manager said so in a ConfigureNotify it made up, whose size and
    // place are only its word (see X11Defences::madeUp). Where the window is now is the server's to say.
    virtual void mayHaveMoved() {}
    // The compositing manager went, or another took its place (see
    // X11Connection::compositingManagerSpeaksFrameSync).
    virtual void compositingManagerChanged() {}

protected:
    ~X11EventHandler() = default;
};

class X11Connection final : public WindowSystem {
public:
    // `startupId`: the startup-notification id a launcher handed the program, or empty.
    X11Connection(DisplayHandle display, std::string startupId);
    ~X11Connection() override;

    const char* name() const override { return "x11"; }
    std::unique_ptr<PlatformWindow> createWindow(const WindowDescription& description,
                                                 WindowInput input) override;

    Display* display() const { return _display.get(); }
    int screen() const { return _screen; }
    ::Window root() const { return RootWindow(_display.get(), _screen); }
    int screenHeight() const { return DisplayHeight(_display.get(), _screen); }
    // The top of the current desktop's work area (below a panel along the top), as a window manager says
    // it in _NET_WORKAREA; 0 without one.
    int workAreaTop() const;
    // The property `property` of `window` as 32-bit items of `type` (CARDINAL, ATOM, WM_STATE), as they are
    // on the wire, read whole up to `most` items; empty when it is missing or has another type or format.
    // Any client may write any window's properties, the root's too, so the type and format are checked,
    // never assumed. A round trip.
    std::vector<uint32_t> property32(::Window window, Atom property, Atom type, uint32_t most = 64) const;
    // Whether the window manager composites the screen itself: one client owns both the window manager's
    // selection and the compositing manager's, as the server says through X-Resource. False when either
    // has no owner, or the server cannot say.
    bool managerComposites() const { return _compositingManager->isTheWindowManager(); }
    const Atoms& atoms() const { return _atoms; }
    // kWindowBackground in the default colormap.
    unsigned long backgroundPixel() const { return _backgroundPixel; }

    // Events about `xid` go to `handler` until it stops listening. When the server reports `xid`
    // destroyed (by another client, or with a window around it), the handler hears it and should stop.
    // Several handlers may listen for one window (a window manager's frame that two windows watch).
    void listen(::Window xid, X11EventHandler* handler);
    void stopListening(::Window xid);
    void stopListening(::Window xid, X11EventHandler* handler);
    X11EventHandler* handlerFor(::Window xid) const;
    // The top-level window `xid`, if it is one of ours.
    X11Window* windowFor(::Window xid) const;
    // Notes what has been read off the connection (a window's DestroyNotify: defences().destroyed()),
    // reading a bounded batch more without waiting; with `roundTrip`, first waits until everything the
    // server has made so far has come.
    void readEvents(bool roundTrip) { _events->read(roundTrip, *_defences); }
    // Before a round trip, which would first read all the server holds for us into memory: falls behind
    // if more waits unread than any window manager sends at once (another client floods the connection,
    // say), sending the server a marker request, flushing, and holding the run loop's timers until the
    // run loop has read its way to the marker's answer. True while behind, this time or since before.
    bool fallBehindIfFlooded() { return _flood->fallBehindIfFlooded(); }
    // Answers a window manager's _NET_WM_PING (the message as it came) at the end of this pass of the run
    // loop, with the other pings that came in it.
    void answerPing(const XClientMessageEvent& ping) { _pings.answer(ping, root()); }
    // The handler of `xid` hears batchHandled() once the events that have arrived are handled.
    void afterBatch(::Window xid);
    X11Defences& defences() { return *_defences; }
    // The launcher's startup-notification id, for the first window that asks (empty after that, or with
    // none): the window names it, and says when it is shown that the program has started.
    std::string takeStartupId() { return _startup->take(); }
    // Tells the launcher, through the root window, that the startup `id` is over; sent from `window`.
    void endStartup(::Window window, const std::string& id) { _startup->end(root(), window, id); }

    // Whether the server has the XSync extension, which the frame-sync protocol's counters need.
    bool hasSync() const { return _hasSync; }
    // Whether a compositing manager (the owner of _NET_WM_CM_S<screen>) is there and says that it speaks the
    // frame-sync protocol (_NET_WM_FRAME_DRAWN in the root's _NET_SUPPORTED). Asks nothing that makes the
    // program wait: until the root's answer has come it says no, and it asks again at most once a second
    // while the answer is no (a manager may announce the protocol after it takes the selection). Every
    // window hears when the manager goes or another takes its place (compositingManagerChanged).
    bool compositingManagerSpeaksFrameSync() { return _compositingManager->speaksFrameSync(); }

private:
    static void dispatch(void* context);
    void finishBatch();
    // Hands one event read off the connection to whoever listens for its window.
    void deliver(XEvent& event);
    // Tells every handler that the compositing manager went, or another took its place.
    void compositingManagerChanged();

    struct Listener {
        ::Window xid;
        X11EventHandler* handler;
    };

    // Declared before the display, so destroyed after it: closing reads what the server still owes,
    // refusals among them (of requests for windows another client destroyed just before), which go to the
    // defences' handler, not to Xlib's, which would end the process.
    std::unique_ptr<X11Defences> _defences;
    DisplayHandle _display;
    int _screen = 0;
    Atoms _atoms{};
    unsigned long _backgroundPixel = 0;
    std::unique_ptr<X11EventQueue> _events; // before the display closes
    std::unique_ptr<X11FloodControl> _flood;
    std::optional<X11CompositingManager> _compositingManager;
    std::optional<X11StartupNotification> _startup;
    X11Pings _pings;
    std::vector<Listener> _listeners;
    std::vector<::Window> _waitingForBatchEnd;
    bool _hasSync = false;
};

} // namespace appkit
