// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include <Foundation/RunLoop.h>

#include "X11CompositingManager.h"
#include "X11Properties.h"

#include <X11/extensions/Xfixes.h>
#include <xcb/res.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include <algorithm>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

namespace appkit {

X11CompositingManager::X11CompositingManager(Display* display, xcb_connection_t* xcb, const Atoms& atoms,
                                             ::Window root)
    : _dpy(display), _xcb(xcb), _atoms(atoms), _root(root) {
    // A manager that goes, or is replaced by one that does not speak the frame-sync protocol, leaves no
    // window waiting for it.
    int fixesErrors = 0;
    if (XFixesQueryExtension(_dpy, &_fixesEventBase, &fixesErrors)) {
        XFixesSelectSelectionInput(_dpy, _root, _atoms.netWmCmScreen,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        changed(XGetSelectionOwner(_dpy, _atoms.netWmCmScreen));
    } else {
        _fixesEventBase = -1;
    }
}

X11CompositingManager::Notice X11CompositingManager::heard(const XEvent& event) {
    if (_fixesEventBase < 0 || event.type != _fixesEventBase + XFixesSelectionNotify)
        return Notice::none;
    const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (notice.selection != _atoms.netWmCmScreen)
        return Notice::otherSelection;
    changed(notice.subtype == XFixesSetSelectionOwnerNotify ? notice.owner : None);
    return Notice::changed;
}

void X11CompositingManager::changed(::Window owner) {
    _manager = owner;
    _says = Says::no;
    if (_supportQuestion != 0)
        xcb_discard_reply(_xcb, std::exchange(_supportQuestion, 0u)); // about the one before
    _supportAskedAt = 0;
    if (owner != None)
        askSupport();
}

void X11CompositingManager::askSupport() {
    constexpr uint32_t kLongestList = 1024; // in atoms: managers support a few hundred names
    _supportQuestion =
        xcb_get_property(_xcb, 0, _root, _atoms.netSupported, XCB_ATOM_ATOM, 0, kLongestList).sequence;
    _supportAskedAt = ns::RunLoop::current().now();
}

bool X11CompositingManager::speaksFrameSync() {
    if (_manager == None)
        return false;
    if (_supportQuestion != 0) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(_xcb, _supportQuestion, &reply, &error)) {
            _supportQuestion = 0;
            std::free(error);
            // Read whole; a list that is missing, or is not one of atoms, names nothing.
            PropertyReply property(static_cast<xcb_get_property_reply_t*>(reply));
            std::span<const uint32_t> names = property.items32(XCB_ATOM_ATOM);
            _says = std::find(names.begin(), names.end(), _atoms.netWmFrameDrawn) != names.end() ? Says::yes
                                                                                                 : Says::no;
        }
    }
    constexpr int64_t kAskAgainAfter = 1'000'000'000; // nanoseconds
    if (_says == Says::no && _supportQuestion == 0 &&
        ns::RunLoop::current().now() - _supportAskedAt >= kAskAgainAfter)
        askSupport();
    return _says == Says::yes;
}

bool X11CompositingManager::isTheWindowManager() const {
    ::Window manager = XGetSelectionOwner(_dpy, _atoms.wmScreen);
    ::Window compositor = XGetSelectionOwner(_dpy, _atoms.netWmCmScreen);
    if (manager == None || compositor == None)
        return false;
    if (manager == compositor)
        return true;
    // The server names the client that made a window by its resource base.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(_xcb, &xcb_res_id);
    if (!extension || !extension->present)
        return false;
    xcb_res_client_id_spec_t owners[] = {
        {static_cast<uint32_t>(manager), XCB_RES_CLIENT_ID_MASK_CLIENT_XID},
        {static_cast<uint32_t>(compositor), XCB_RES_CLIENT_ID_MASK_CLIENT_XID}};
    xcb_generic_error_t* error = nullptr;
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(_xcb, xcb_res_query_client_ids(_xcb, 2, owners), &error);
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

} // namespace appkit
