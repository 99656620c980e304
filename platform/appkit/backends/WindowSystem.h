#pragma once
// A window system: the connection to a display, its windows and their events. One is chosen at
// start-up from the table of backends (see Platform.h). A window system reports what happens to a
// window through the window's WindowInput and never calls program code or reaches into the
// application's state itself.
//
// Implemented by x11/X11Connection (X11), wayland/WaylandConnection (Wayland) and
// offscreen/OffscreenWindowSystem (memory only); called by NSWindow (windows) and Platform (start-up).

#include <AppKit/NSGeometry.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NSWindow;

namespace appkit {

// A key pressed on the user's keyboard (never one another client made up), as the keyboard's layouts
// see it. Keysyms are X keysyms, which xkbcommon shares.
struct PressedKey {
    // The key's keysym at the first level of each of the keyboard's layouts, the active layout first:
    // whatever the active layout, the platform's keys are found on the first Latin one.
    std::vector<uint32_t> keysymsByLayout;
    // Whether any of the keyboard's layouts has Latin letters. Where none has (a Russian or a Hebrew
    // layout alone), a key is known by its place on the keyboard instead: `keyName`, its XKB name
    // ("AD01" where a US layout has Q), given then with Control held.
    bool latinLayout = true;
    std::string keyName;
    bool control = false;
    bool alt = false;
    bool super = false;
    // Shift and the locks (Caps Lock, Num Lock) do not count, so they are not reported.
};

// What became of a presented frame on the screen, where the window system says (Wayland's
// presentation-time): the frame clock follows the output's refresh with it, and benchmarks measure pacing.
struct ShownFrame {
    bool shown;       // false: the compositor discarded it, replaced by a newer one before it was shown
    int64_t when;     // when it was shown, nanoseconds on the monotonic clock; 0 when not known on it
    int64_t refresh;  // nanoseconds between the output's refreshes; 0 when the output has no fixed rate
    uint64_t counter; // the output's refresh counter when it was shown; 0 when the output has none
};

// What a window system reports about one window, implemented once on the window's side (NSWindow.cpp),
// the same for every backend. A backend keeps a copy; it names the window and owns nothing.
//
// The lifetime rule, for every backend: a PlatformWindow is deleted by its NSWindow alone, in one of
// three inputs. destroyed() always deletes it; closeRequested() and keyPressed() may (the application may
// terminate in them, and a program releases its windows as it does). After calling one of these three a
// backend touches nothing of the window and returns. The others never delete it: resized() and exposed()
// draw the window, and a program never releases a window from inside its own drawing; moved(),
// focusChanged() and visibilityChanged() run no program code.
class WindowInput {
public:
    explicit WindowInput(NSWindow* window) : _window(window) {}

    void resized(int width, int height); // the content area's new size in pixels; drawn at once
    void moved(float x, float y);        // the content area's origin, screen, bottom-left based
    void exposed();                      // the content must be drawn again; drawn at once
    void closeRequested();               // the user asked to close it; may delete the PlatformWindow
    void destroyed();                    // gone without our asking; the PlatformWindow is deleted in it
    void focusChanged(bool focused);
    // Whether the window can be seen changed (PlatformWindow::canBeSeen says what it is now; see
    // Resting.h).
    void visibilityChanged();
    // The facts of the window's frame clock (see FrameClock.h): a commit of the window or of one of its
    // views went out asking the compositor to say when it wants the next frame; the compositor answered;
    // what became of a committed frame on the screen.
    void frameAsked();
    void frameWanted();
    void frameShown(const ShownFrame& frame);
    // The window system will not answer what it asked and asks no more until it says so again (on X11, the
    // compositing manager that answered went): nothing asked before counts.
    void framesNoLongerAsked();
    // A key the user pressed: the platform's own keys (KeyRule.h) act; others do nothing. May delete the
    // PlatformWindow.
    void keyPressed(const PressedKey& key);

private:
    NSWindow* _window;
};

struct WindowStyle {
    bool titled = false;
    bool closable = false;
    bool miniaturizable = false;
    bool resizable = false;
};

struct WindowDescription {
    NSRect contentRect; // screen points, bottom-left based
    WindowStyle style;
};

// The colour a window shows where its content view does not cover it (no content view, or one that is
// not opaque): light grey, (236, 236, 236).
struct WindowBackground {
    unsigned char red, green, blue;
};
inline constexpr WindowBackground kWindowBackground{236, 236, 236};

class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    virtual void setTitle(const char* utf8) = 0;
    virtual void show(bool makeKey) = 0;
    virtual void hide() = 0;
    virtual void requestContentSize(int width, int height) = 0;
    // Fills the content area with kWindowBackground (under any OpenGL views) and shows it; false when it
    // could not be shown (a window its window system has not configured yet).
    virtual bool presentBackground() = 0;
    // Whether anybody can see the window while it is shown, as far as its window system can tell: the one
    // place that keeps it. A window shown counts as seen until its window system says otherwise; each
    // change is reported through WindowInput::visibilityChanged.
    virtual bool canBeSeen() const = 0;
    // Asks the compositor, with commits that bring nothing new (of the window and of its views), to say
    // when it wants the window's next frame; nothing where the window system cannot ask. Asked by the
    // frame clock of a window that draws nothing, and of one whose question may have been dropped.
    virtual void askForFrame() {}
};

using ShownObserver = void (*)(void* context, const ShownFrame& frame);

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual const char* name() const = 0;
    virtual std::unique_ptr<PlatformWindow> createWindow(const WindowDescription& description,
                                                         WindowInput input) = 0;
    // The diagnostic of frames as shown (a seam for benchmarks and tests, see Seams.h): `observer` hears
    // of every frame presented from now on, nullptr stops it. Nothing is asked of the window system while
    // none is set; a window system that cannot tell ignores it.
    virtual void setShownObserver(ShownObserver observer, void* context) {
        (void)observer;
        (void)context;
    }
};

} // namespace appkit
