#pragma once
// Whether a top-level window can be seen, from what five sources say: the server (mapped or not, fully
// covered or not), the windows it is inside of (a manager's frames, which a manager may unmap instead of
// the window), the window manager (iconified), and the desktops (on one other than the one shown, where
// a manager that composites keeps such windows mapped). The window hears whenever that may have changed.

#include "X11Connection.h"

#include <vector>

namespace appkit {

class X11Visibility {
public:
    // For `window`, whose handler `listener` hears the events of the windows watched here, and whose
    // `input` hears visibilityChanged(). Listens to the root's property changes (the desktop shown).
    X11Visibility(X11Connection& connection, X11EventHandler& listener, const WindowHandle& window,
                  WindowInput& input);
    ~X11Visibility() { stopWatching(); }
    X11Visibility(const X11Visibility&) = delete;
    X11Visibility& operator=(const X11Visibility&) = delete;

    // Mapped inside mapped ancestors, not iconified, not fully covered and not on a desktop other than
    // the one shown.
    bool canBeSeen() const;

    // What the window's own events say: shown by the program (it counts as seen until the server says
    // otherwise), mapped or unmapped by the server, covered or not, its properties changed, reparented.
    void shown() { _unmapped = false; }
    void mapped();
    void unmapped();
    void obscured(bool fully);
    void propertyChanged(const XPropertyEvent& event);
    // Watches the windows the window is inside of (a window manager's frames), which a manager may unmap
    // instead of the window (i3 does on other workspaces): the window, still mapped, is then not viewable,
    // and the server tells it nothing of it. Called whenever the window or one of them is reparented.
    void watchAncestors();
    // An event about the root (the current desktop may have changed), or one of the structure events of
    // a watched ancestor; false for events about any other window.
    bool heard(const XEvent& event);
    // Once the batch of events is handled: the window manager's word on the window's state and the
    // desktops are read again if they changed.
    void batchHandled();
    // Stops listening to the root and to the ancestors.
    void stopWatching();

private:
    // The window's desktop, the current desktop or the manager may have changed: looked at again once the
    // batch of events is handled (a round trip or three, once however many changes came).
    void desktopMayHaveChanged();
    // Whether the window manager says the window is iconified (WM_STATE, _NET_WM_STATE_HIDDEN).
    bool readIconic() const;
    // Whether the window is on another desktop than the one a compositing window manager shows.
    bool readOnOtherDesktop() const;
    void changed() { _input.visibilityChanged(); }

    struct Ancestor {
        ::Window xid;
        bool mapped;
    };

    X11Connection& _connection;
    X11EventHandler& _listener;
    const WindowHandle& _window;
    WindowInput& _input;
    bool _watching = true;
    bool _unmapped = false;
    std::vector<Ancestor> _ancestors; // nearest first, the root left out
    bool _iconic = false;
    bool _stateChanged = false; // WM_STATE or _NET_WM_STATE changed: read once the batch is handled
    bool _obscured = false;
    bool _onOtherDesktop = false;
    bool _desktopChanged = false;
};

} // namespace appkit
