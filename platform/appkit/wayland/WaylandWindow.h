#pragma once
// A toplevel window on Wayland: a surface with the window background in an shm buffer, in the role of
// an xdg-shell toplevel. The compositor decorates it where it offers xdg-decoration; libdecor does
// otherwise. OpenGL views draw into subsurfaces of it. Nothing is committed before the first configure.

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
    void presentBackground() override;

    wl_surface* surface() const { return _surface.get(); }
    // Applies what was changed on the surface and its subsurfaces, once the window has been configured.
    void commit();
    // A key was pressed while this window had the keyboard.
    void keyPressed(const PressedKey& key) { _input.keyPressed(key); }

    // What the compositor (or libdecor for it) sends.
    static void xdgSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial);
    static void toplevelConfigure(void* data, xdg_toplevel* toplevel, int32_t width, int32_t height,
                                  wl_array* states);
    static void toplevelClose(void* data, xdg_toplevel* toplevel);
    static void decoratedConfigure(libdecor_frame* frame, libdecor_configuration* configuration, void* data);
    static void decoratedClose(libdecor_frame* frame, void* data);
    static void decoratedCommit(libdecor_frame* frame, void* data);

private:
    void createRole();
    void destroyRole();
    void configured(int width, int height, bool activated);
    void attachBackground();

    WaylandConnection& _connection;
    WindowInput _input;
    WindowStyle _style;
    std::string _title;
    WaylandHandle<wl_surface> _surface;
    // The role: either the xdg objects (with the compositor's decoration) or a libdecor frame.
    WaylandHandle<xdg_surface> _xdgSurface;
    WaylandHandle<xdg_toplevel> _toplevel;
    WaylandHandle<zxdg_toplevel_decoration_v1> _decoration;
    libdecor_frame* _frame = nullptr;
    // The background, an shm buffer of the content size.
    WaylandHandle<wl_buffer> _background;
    int _backgroundWidth = 0;
    int _backgroundHeight = 0;
    int _width;
    int _height;
    int _pendingWidth = 0; // from the toplevel's configure, applied on the surface's
    int _pendingHeight = 0;
    bool _pendingActivated = false;
    bool _configured = false;
    bool _activated = false;
};

} // namespace appkit
