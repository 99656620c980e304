/*
 * Fetches a window property's 32-bit items in one blocking exchange with the server.
 */
#include "X11Properties.h"

namespace appkit {

std::vector<uint32_t> readProperty32(xcb_connection_t* xcb, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type, uint32_t most) {
    // The length counts 32-bit units, so a `most` of 2 fetches up to 8 bytes.
    xcb_get_property_cookie_t asked = xcb_get_property(xcb, 0, window, property, type, 0, most);
    xcb_generic_error_t* error = nullptr; // the window went meanwhile: no property
    PropertyReply reply(xcb_get_property_reply(xcb, asked, &error));
    std::free(error);
    std::span<const uint32_t> items = reply.items32(type);
    // Copied out, since `reply` frees the memory `items` points into on return.
    return {items.begin(), items.end()};
}

} // namespace appkit
