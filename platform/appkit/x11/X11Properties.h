#pragma once
// Reading window properties through XCB. Any client may write any window's properties, the root's too,
// so a property's items are had only by type and format, both checked, never assumed.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace appkit {

// A window property as the server sent it (the reply to xcb_get_property), freed with it.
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

// The property `property` of `window` as 32-bit items of `type`, read whole up to `most` items; empty when
// it is missing or has another type or format. A round trip.
std::vector<uint32_t> readProperty32(xcb_connection_t* xcb, xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type, uint32_t most);

} // namespace appkit
