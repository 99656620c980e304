#pragma once
// The answers to window managers' _NET_WM_PING, gathered over a pass of the run loop and sent together.

#include <X11/Xlib.h>

#include <deque>

namespace appkit {

class X11Pings {
public:
    // Answers `ping` (the message as it came), through the root window `root`, at the end of this pass.
    void answer(const XClientMessageEvent& ping, ::Window root);
    // Sends this pass's answers.
    void send(Display* display, ::Window root);

private:
    std::deque<XClientMessageEvent> _pongs; // this pass's answers to pings, oldest first
};

} // namespace appkit
