#pragma once
// A toplevel window on Wayland: a surface with the window background in an shm buffer, in the role of
// an xdg-shell toplevel that libdecor decorates. libdecor asks the compositor to draw the decorations
// where it offers xdg-decoration, draws them itself otherwise, and follows the mode the compositor
// configures at any time. OpenGL views draw into subsurfaces of it. Nothing is committed before the
// first configure.

#include "WaylandConnection.h"

#include <string>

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

    wl_surface* surface() const { return _surface.get(); }
    // Whether the compositor has activated the toplevel (it has the keyboard, or is about to).
    bool activated() const { return _activated; }
    // Whether the compositor has configured the window since it was shown: until then nothing of it is
    // on screen.
    bool configured() const { return _configured; }
    // Applies what was changed on the surface and its subsurfaces, once the window has been configured.
    void commit();
    // An OpenGL view's subsurface comes and goes; its surface is the window's for the keyboard and pointer.
    void addView(wl_surface* surface) { _connection.addSurface(surface, this); }
    void removeView(wl_surface* surface) { _connection.removeSurface(surface); }
    // A key was pressed while this window or one of its views had the keyboard.
    void keyPressed(const PressedKey& key) { _input.keyPressed(key); }
    // Whether the compositor shows the window, as its views' frame callbacks tell (see
    // WaylandEglSurfaces.cpp); reported when it changes.
    void seenChanged(bool seen);

    // What libdecor sends for the compositor.
    static void decoratedConfigure(libdecor_frame* frame, libdecor_configuration* configuration, void* data);
    static void decoratedClose(libdecor_frame* frame, void* data);
    static void decoratedCommit(libdecor_frame* frame, void* data);

private:
    void createRole();
    void destroyRole();
    // The content area becomes width × height: the window commits its geometry and background, the
    // views draw at the new size, and the window commits once more after their frames.
    void resize(int width, int height);
    void attachBackground();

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
    // The size the window had before it was maximised, made full screen or tiled (0 × 0: it is none of
    // these), where it returns when the compositor lets it choose again.
    int _restoreWidth = 0;
    int _restoreHeight = 0;
    bool _constrained = false;
    bool _configured = false;
    bool _activated = false;
    bool _seen = true; // as last told
};

} // namespace appkit
