#include "X11Pings.h"

#include <algorithm>
#include <iterator>

namespace appkit {

void X11Pings::answer(const XClientMessageEvent& ping, ::Window root) {
    // A window manager pings and waits for the answer before it pings again, so a pass of the run loop
    // has one of its pings to answer at most. Another client may send pings by the thousand: each answer
    // is a request for the server, and while XCB waits to write requests it reads all that has come into
    // memory, and the server serves the flood before the answers. So a ping that came twice is answered
    // once, and of a pass's pings only the newest two are; they go out together at the end of the pass
    // (send). Even a few more a pass would let a flood of pings cost frames and hold up a close.
    constexpr std::size_t kPongsAPass = 2;
    XClientMessageEvent pong = ping;
    pong.window = root; // the answer goes to the root window, where the window manager listens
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

void X11Pings::send(Display* display, ::Window root) {
    for (const XClientMessageEvent& pong : _pongs) {
        XEvent event{};
        event.xclient = pong;
        XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    }
    _pongs.clear();
}

} // namespace appkit
