#pragma once
// A top-level X window: the content area of an NSWindow, its hints for window managers, and its events.

#include "X11Connection.h"
#include "X11FrameSync.h"
#include "X11Visibility.h"

#include <string>
#include <vector>

namespace appkit {

class X11Window final : public PlatformWindow, public X11EventHandler {
public:
    X11Window(X11Connection& connection, const WindowDescription& description, WindowInput input);
    ~X11Window() override;

    void setTitle(const char* utf8) override;
    void show(bool makeKey) override;
    void hide() override;
    void requestContentSize(int width, int height) override;
    bool presentBackground() override;
    // Mapped inside mapped ancestors, not iconified, not fully covered and not on a desktop other than
    // the one shown.
    bool canBeSeen() const override;

    ::Window xid() const { return _window.get(); }
    void handle(const XEvent& event) override;
    void batchHandled() override;
    void drawableDestroyed() override;
    void mayHaveMoved() override;
    void compositingManagerChanged() override;

    // Where the compositing manager paces the window, a commit that brings nothing new, which the manager
    // answers as it answers a frame.
    void askForFrame() override;

    // The frames of the window's OpenGL views, as they go out (GlxContext::present).
    void frameBegins() { _frameSync.frameBegins(); }
    void frameWentOut();

private:
    // One handler for each kind of event the window hears.
    void exposed(const XExposeEvent& event);
    void configured(const XConfigureEvent& event);
    void mapped(const XMapEvent& event);
    void unmapped(const XUnmapEvent& event);
    void clientMessage(const XClientMessageEvent& event);
    void destroyed();
    void frameDrawnMessage(const XClientMessageEvent& message);
    void frameTimingsMessage(const XClientMessageEvent& message);
    // What the compositing manager says of the window's frames, reported to the window's frame clock: it
    // drew one (it wants the next; those it drew over were discarded), and when one was shown.
    void managerDrewFrame(const DrawnFrame& drawn);
    void frameTimings(const FrameTiming& timing);
    // The manager paces the window no more: what was asked of it will not be answered.
    void stopPacing();

    void setSizeHints(int width, int height);

    X11Connection& _connection;
    WindowInput _input;
    WindowHandle _window;
    WindowStyle _style;
    int _width;
    int _height;
    int _requestedX = 0; // where the program asked for the window, top-left based
    int _requestedY = 0;
    bool _focusOnMap = false;
    std::string _startupId; // the launcher's, ended once the window is shown
    // Put off until the batch of events is handled: a burst of them asks for one redraw, one new size.
    bool _exposed = false;
    bool _configured = false;
    int _configuredWidth; // the size of the server's last ConfigureNotify
    int _configuredHeight;
    FrameSync _frameSync;
    // The compositing manager paces the window's frames: it has shown that it speaks the frame-sync
    // protocol (a frame of ours drawn, while the manager that owns the selection announces the protocol),
    // and has not gone since. Each frame that goes out then asks it for the next (the frame clock's fact).
    bool _paced = false;
    X11Visibility _visibility;
};

} // namespace appkit
