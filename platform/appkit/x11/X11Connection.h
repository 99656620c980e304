#pragma once
// The X11 window system: one connection to the X server, registered with the run loop, which sleeps
// until the server sends something. Events go to whoever listens for the window they are about: a
// top-level window (X11Window) or an OpenGL view's drawable inside it (GlxContext).

#include "../WindowSystem.h"
#include "X11Handles.h"

#include <vector>

namespace appkit {

class X11EventHandler {
public:
    virtual void handle(const XEvent& event) = 0;

protected:
    ~X11EventHandler() = default;
};

struct Atoms {
    Atom wmProtocols;
    Atom wmDeleteWindow;
    Atom netWmPing;
    Atom netWmWindowType;
    Atom netWmWindowTypeNormal;
    Atom netWmName;
    Atom netWmPid;
    Atom netWmIcon;
    Atom utf8String;
    Atom motifWmHints;
};

class X11Connection final : public WindowSystem {
public:
    explicit X11Connection(DisplayHandle display);

    const char* name() const override { return "x11"; }
    std::unique_ptr<PlatformWindow> createWindow(const WindowDescription& description,
                                                 WindowEvents& events) override;

    Display* display() const { return _display.get(); }
    int screen() const { return _screen; }
    ::Window root() const { return RootWindow(_display.get(), _screen); }
    int screenHeight() const { return DisplayHeight(_display.get(), _screen); }
    const Atoms& atoms() const { return _atoms; }
    // kWindowBackground in the default colormap.
    unsigned long backgroundPixel() const { return _backgroundPixel; }

    // Events about `xid` go to `handler` until it stops listening. When the server reports `xid`
    // destroyed (by another client, or with a window around it), the handler hears it and should stop.
    void listen(::Window xid, X11EventHandler* handler);
    void stopListening(::Window xid);
    // Handlers tell the connection of windows another client destroyed: errors about them are expected.
    void windowWasDestroyed(::Window xid) { _destroyedSinceDispatch.push_back(xid); }

    // Logs the X errors that came in since the last report.
    void reportErrors();

private:
    static void dispatch(void* context);

    struct Listener {
        ::Window xid;
        X11EventHandler* handler;
    };

    DisplayHandle _display;
    int _screen = 0;
    Atoms _atoms{};
    unsigned long _backgroundPixel = 0;
    std::vector<Listener> _listeners;
    std::vector<::Window> _destroyedSinceDispatch;
};

} // namespace appkit
