// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include "X11Visibility.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace appkit {

X11Visibility::X11Visibility(X11Connection& connection, X11EventHandler& listener, const WindowHandle& window,
                             WindowInput& input)
    : _connection(connection), _listener(listener), _window(window), _input(input) {
    // The root's property changes (the connection selects them): the desktop the manager shows.
    connection.listen(connection.root(), &listener);
}

void X11Visibility::stopWatching() {
    if (!std::exchange(_watching, false))
        return;
    _connection.stopListening(_connection.root(), &_listener);
    for (const Ancestor& ancestor : _ancestors) {
        XSelectInput(_connection.display(), ancestor.xid, NoEventMask);
        _connection.stopListening(ancestor.xid, &_listener);
    }
}

bool X11Visibility::canBeSeen() const {
    bool ancestorsMapped =
        std::all_of(_ancestors.begin(), _ancestors.end(), [](const Ancestor& a) { return a.mapped; });
    return !_unmapped && ancestorsMapped && !_iconic && !_obscured && !_onOtherDesktop;
}

void X11Visibility::mapped() {
    _unmapped = false;
    changed();
    // A manager maps the windows of other desktops when it starts compositing.
    desktopMayHaveChanged();
}

void X11Visibility::unmapped() {
    _unmapped = true;
    changed();
}

void X11Visibility::obscured(bool fully) {
    _obscured = fully;
    changed();
}

void X11Visibility::propertyChanged(const XPropertyEvent& event) {
    const Atoms& atoms = _connection.atoms();
    if (event.atom == atoms.netWmDesktop) {
        desktopMayHaveChanged();
        return;
    }
    if (event.atom != atoms.wmState && event.atom != atoms.netWmState)
        return;
    // Read once the batch is handled: another client may rewrite them as fast as the server lets it, and
    // a round trip for each change would read all that waits for us into memory first.
    _stateChanged = true;
    _connection.afterBatch(_window.get());
}

void X11Visibility::batchHandled() {
    if (std::exchange(_stateChanged, false)) {
        _iconic = readIconic();
        changed();
    }
    if (std::exchange(_desktopChanged, false)) {
        bool other = readOnOtherDesktop();
        if (other != _onOtherDesktop) {
            _onOtherDesktop = other;
            changed();
        }
    }
}

bool X11Visibility::readIconic() const {
    const Atoms& atoms = _connection.atoms();
    // ICCCM's WM_STATE: its first field is the state, 3 for iconic.
    std::vector<uint32_t> state = _connection.property32(_window.get(), atoms.wmState, atoms.wmState);
    std::vector<uint32_t> netState = _connection.property32(_window.get(), atoms.netWmState, XA_ATOM);
    return (!state.empty() && state[0] == IconicState) ||
           std::find(netState.begin(), netState.end(), static_cast<uint32_t>(atoms.netWmStateHidden)) !=
               netState.end();
}

void X11Visibility::desktopMayHaveChanged() {
    _desktopChanged = true;
    _connection.afterBatch(_window.get());
}

bool X11Visibility::readOnOtherDesktop() const {
    // A window manager that composites the screen itself may keep the windows of other desktops mapped,
    // so as to draw them in its previews and effects, and then only the desktop numbers tell that the
    // window is not shown. KDE's kwin_x11 does: with compositing on, a window on another desktop stays
    // viewable, its WM_STATE Normal, without _NET_WM_STATE_HIDDEN, and kwin_x11 owns _NET_WM_CM_S<n> from
    // the connection that owns WM_S<n>. (Its compositing turned off, it unmaps them and makes them iconic,
    // as managers that do not composite do.) The numbers alone would mislead where a manager shows
    // several desktops at once, one on each monitor (i3 on two, which names the focused monitor's desktop
    // the current one, the other monitor's on screen as well): such a manager unmaps what it does not
    // show, with a compositor beside it (picom owns the selection then, a client of its own) or none,
    // so there the numbers count for nothing. A window on every desktop has 0xFFFFFFFF.
    const Atoms& atoms = _connection.atoms();
    std::vector<uint32_t> desktop = _connection.property32(_window.get(), atoms.netWmDesktop, XA_CARDINAL, 1);
    std::vector<uint32_t> current =
        _connection.property32(_connection.root(), atoms.netCurrentDesktop, XA_CARDINAL, 1);
    constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
    if (desktop.size() != 1 || current.size() != 1)
        return false;
    if (desktop[0] == kAllDesktops || desktop[0] == current[0])
        return false;
    return _connection.managerComposites();
}

bool X11Visibility::heard(const XEvent& event) {
    if (event.xany.window == _connection.root()) {
        // What else comes to the root (a launcher's messages to all, say) is for others.
        if (event.type == PropertyNotify && event.xproperty.atom == _connection.atoms().netCurrentDesktop)
            desktopMayHaveChanged();
        return true;
    }
    auto ancestor = std::find_if(_ancestors.begin(), _ancestors.end(),
                                 [&](const Ancestor& a) { return a.xid == event.xany.window; });
    if (ancestor == _ancestors.end())
        return false;
    // The server's events alone: what another client makes up says nothing of the window's state.
    if (event.xany.send_event)
        return true;
    switch (event.type) {
    case MapNotify:
        if (event.xmap.window == ancestor->xid) {
            ancestor->mapped = true;
            changed();
        }
        break;
    case UnmapNotify:
        if (event.xunmap.window == ancestor->xid) {
            ancestor->mapped = false;
            changed();
        }
        break;
    case ReparentNotify:
        if (event.xreparent.window == ancestor->xid)
            watchAncestors();
        break;
    case DestroyNotify:
        // The window went with it, or had been taken out of it before (a ReparentNotify said so).
        if (event.xdestroywindow.window == ancestor->xid) {
            _connection.stopListening(ancestor->xid, &_listener);
            _ancestors.erase(ancestor);
            changed();
        }
        break;
    default:
        break;
    }
    return true;
}

void X11Visibility::watchAncestors() {
    Display* dpy = _connection.display();
    // The windows it is inside of now, up to the root: a manager's frames are few and seldom nested.
    std::vector<::Window> now;
    constexpr std::size_t kDeepest = 16;
    for (::Window at = _window.get(); now.size() < kDeepest;) {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, at, &root, &parent, &children, &count))
            break; // gone meanwhile: its DestroyNotify follows
        if (children)
            XFree(children);
        if (parent == None || parent == root)
            break;
        now.push_back(parent);
        at = parent;
    }
    for (const Ancestor& ancestor : _ancestors)
        if (std::find(now.begin(), now.end(), ancestor.xid) == now.end()) {
            XSelectInput(dpy, ancestor.xid, NoEventMask);
            _connection.stopListening(ancestor.xid, &_listener);
        }
    std::vector<Ancestor> watched;
    for (::Window xid : now) {
        bool known = std::any_of(_ancestors.begin(), _ancestors.end(),
                                 [xid](const Ancestor& a) { return a.xid == xid; });
        if (!known) {
            _connection.listen(xid, &_listener);
            XSelectInput(dpy, xid, StructureNotifyMask);
        }
        // Read after its events are selected: whatever changes after this arrives as an event.
        XWindowAttributes attributes{};
        bool mapped = XGetWindowAttributes(dpy, xid, &attributes) && attributes.map_state != IsUnmapped;
        watched.push_back({xid, mapped});
    }
    _ancestors = std::move(watched);
    changed();
}

} // namespace appkit
