#pragma once
// A toplevel window on Wayland: a surface with the window background in an shm buffer, in the role of
// an xdg-shell toplevel that libdecor decorates. libdecor asks the compositor to draw the decorations
// where it offers xdg-decoration, draws them itself otherwise, and follows the mode the compositor
// configures at any time. OpenGL views draw into subsurfaces of it. Nothing is committed before the
// first configure.
//
// The window asks the compositor, with a frame callback on one or more of its surfaces, to say when it
// wants the window's next frame, and reports the question and the answer to the window's frame clock,
// which decides from them when frames go out and whether anybody can see the window (see FrameClock.h).
// The question rides along with whatever of the window goes out while none is pending (its background,
// on its own surface; a view's frame, on the view's); the clock asks for one with nothing drawn
// (askForFrame) with commits that bring nothing new, of its own surface and each of its views'. A view's
// surface is asked as well as the window's since a compositor may count a surface covered by its own
// opaque subsurfaces as covered (mutter does), and hold back its callbacks while the window is in plain
// view.

#include "WaylandConnection.h"

#include <cstdint>
#include <string>
#include <vector>

struct libdecor_frame;
struct libdecor_configuration;

namespace appkit {

class WaylandWindow final : public PlatformWindow {
public:
    WaylandWindow(WaylandConnection& connection, const WindowDescription& description, WindowInput input);
    ~WaylandWindow() override;

    void setTitle(const char* utf8) override;
    void show(bool makeKey) override;
    void hide() override;
    void requestContentSize(int width, int height) override;
    bool presentBackground() override;
    // Until the compositor has configured a window it was slow to configure, nobody can see it.
    bool canBeSeen() const override { return !_configureOverdue; }
    void askForFrame() override;

    wl_surface* surface() const { return _surface.get(); }
    // libdecor's frame, while the window is shown.
    libdecor_frame* decorationFrame() const { return _frame; }
    // Whether the compositor has activated the toplevel (it has the keyboard, or is about to).
    bool activated() const { return _activated; }
    // Whether the compositor has configured the window since it was shown: until then nothing of it is
    // on screen.
    bool configured() const { return _configured; }
    // Applies what was changed on the surface and its subsurfaces, once the window has been configured.
    void commit();
    // An OpenGL view's subsurface comes and goes; its surface is the window's for the keyboard and pointer,
    // and one the window asks for frame callbacks too.
    void addView(wl_surface* surface);
    void removeView(wl_surface* surface);
    // A key was pressed while this window or one of its views had the keyboard.
    void keyPressed(const PressedKey& key) { _input.keyPressed(key); }
    // One of its views is about to present a frame on `surface`: the swap's commit asks for a frame
    // callback of it, unless one of it is pending.
    void viewPresenting(wl_surface* surface);
    // What became of a frame one of its views presented.
    void frameShown(const ShownFrame& frame) { _input.frameShown(frame); }

    // What libdecor sends for the compositor.
    static void decoratedConfigure(libdecor_frame* frame, libdecor_configuration* configuration, void* data);
    static void decoratedClose(libdecor_frame* frame, void* data);
    static void decoratedCommit(libdecor_frame* frame, void* data);
    static void decoratedDismissPopup(libdecor_frame* frame, const char* seatName, void* data);

private:
    void createRole();
    void destroyRole();
    // The content area becomes width × height: the window commits its geometry and background, the
    // views draw at the new size, and the window commits once more after their frames.
    void resize(int width, int height);
    void attachBackground();
    // Asks for a frame callback with `surface`'s next commit, unless one of it is pending.
    void requestFrameCallback(wl_surface* surface);
    static void frameDone(void* data, wl_callback* callback, uint32_t time);

    WaylandConnection& _connection;
    WindowInput _input;
    WindowStyle _style;
    std::string _title;
    WaylandHandle<wl_surface> _surface;
    libdecor_frame* _frame = nullptr; // the role, while shown
    // The background, an shm buffer of the content size.
    WaylandHandle<wl_buffer> _background;
    int _backgroundWidth = 0;
    int _backgroundHeight = 0;
    int _width;
    int _height;
    // The least content it has, whatever the compositor configures: 1 × 1, or the fixed size of a window
    // that cannot be resized (set as its role is made).
    int _minWidth = 1;
    int _minHeight = 1;
    // The size the window had before it was maximised, made full screen or tiled (0 × 0: it is none of
    // these), where it returns when the compositor lets it choose again.
    int _restoreWidth = 0;
    int _restoreHeight = 0;
    bool _constrained = false;
    bool _configured = false;
    bool _configureOverdue = false; // shown, and not configured within the connection's configureLimit()
    bool _activated = false;
    // The question: the frame callbacks asked for and not yet answered, one at most for each surface.
    struct AskedFrame {
        wl_surface* surface;
        WaylandHandle<wl_callback> callback;
    };
    std::vector<AskedFrame> _frameCallbacks;
    std::vector<wl_surface*> _views;
};

} // namespace appkit
