#pragma once
// A toplevel window on Wayland: a surface with the window background in an shm buffer, in the role of
// an xdg-shell toplevel that libdecor decorates. libdecor asks the compositor to draw the decorations
// where it offers xdg-decoration, draws them itself otherwise, and follows the mode the compositor
// configures at any time. OpenGL views draw into subsurfaces of it. Nothing is committed before the
// first configure.
//
// Whether the window can be seen is the window's own to decide, whatever views it holds, from frame
// callbacks on its surfaces and from its configures. Compositors answer frame callbacks for surfaces that
// they show and hold them back for surfaces that nobody can see (minimised, on another workspace, covered
// whole): the window asks a question, a callback on one or more of its surfaces, and the first answer
// says that it can be seen; none within kUnseenAfter, timed by a run-loop timer, that it cannot; a
// configure, that it can again until a question asked then goes unanswered. The question rides along
// with whatever of the window goes out while none is pending (its background, on its own surface; a
// view's frame, on the view's), so it keeps watching while it is drawn at no cost of its own. Left alone,
// it looks once every kLookEvery, asking of its own surface and each of its views' with commits that
// bring nothing new: a window that draws nothing is watched too, and no answer asks for the next one
// (which would wake the program at the compositor's rate while nothing changes). A view's surface is
// asked as well as the window's since a compositor may count a surface covered by its own opaque
// subsurfaces as covered (mutter does), and hold back its callbacks while the window is in plain view.

#include "WaylandConnection.h"

#include <Foundation/Ref.h>

#include <cstdint>
#include <string>
#include <vector>

struct libdecor_frame;
struct libdecor_configuration;
class NSTimer;

namespace appkit {

class SeenWatch;

class WaylandWindow final : public PlatformWindow {
public:
    WaylandWindow(WaylandConnection& connection, const WindowDescription& description, WindowInput input);
    ~WaylandWindow() override;

    void setTitle(const char* utf8) override;
    void show(bool makeKey) override;
    void hide() override;
    void requestContentSize(int width, int height) override;
    bool presentBackground() override;
    bool canBeSeen() const override { return _seen; }

    wl_surface* surface() const { return _surface.get(); }
    // Whether the compositor has activated the toplevel (it has the keyboard, or is about to).
    bool activated() const { return _activated; }
    // Whether the compositor has configured the window since it was shown: until then nothing of it is
    // on screen.
    bool configured() const { return _configured; }
    // Applies what was changed on the surface and its subsurfaces, once the window has been configured.
    void commit();
    // An OpenGL view's subsurface comes and goes; its surface is the window's for the keyboard and pointer,
    // and one the window watches.
    void addView(wl_surface* surface);
    void removeView(wl_surface* surface);
    // A key was pressed while this window or one of its views had the keyboard.
    void keyPressed(const PressedKey& key) { _input.keyPressed(key); }
    // One of its views is about to present a frame on `surface`: the window keeps watching whether it can
    // be seen, with the swap's commit.
    void viewPresenting(wl_surface* surface);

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
    void seenChanged(bool seen);
    // Asks for a frame callback with `surface`'s next commit, unless one of it is pending, and times the
    // question from the first asked.
    void ask(wl_surface* surface);
    // Asks of its surface and its views', with commits of their own, unless the question is pending.
    void look();
    // What the watch's timer and the frame callback say.
    void watchTimerFired();
    static void frameDone(void* data, wl_callback* callback, uint32_t time);
    // The watch's timer, due at `when` on the run loop's clock.
    void armWatchTimer(int64_t when);
    void stopWatching();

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
    bool _seen = true; // whether the window can be seen, as its surface last told
    // The watch: the frame callback asked for on the window's surface and not yet answered, when it was
    // asked for and when the last one was answered (on the run loop's clock), and the timer that decides
    // when one has gone unanswered too long or the window should look again. Its target is an object of
    // the run loop's, which calls back here.
    struct AskedFrame {
        wl_surface* surface;
        WaylandHandle<wl_callback> callback;
    };
    std::vector<AskedFrame> _frameCallbacks;
    std::vector<wl_surface*> _views;
    int64_t _askedAt = 0;
    int64_t _answeredAt = 0;
    bool _lookingOnItsOwn = false; // the callback pending was asked for by the timer, nothing drawn
    ns::Ref<SeenWatch> _watch;
    ns::Ref<NSTimer> _watchTimer;
    friend class SeenWatch;
};

} // namespace appkit
