#pragma once
// What a window system reports about one window: the one way its events reach the program. Backends
// report and decide nothing; what each report means is decided once, on the window's side
// (classes/NSWindowReports.cpp), the same for every backend. Backends report up through WindowReports,
// which the classes implement, and never link the classes.

#include <AppKit/PlatformHandle.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
// presentation-time, X11's frame timings): the frame clock follows the output's refresh with it, and
// benchmarks measure pacing.
struct ShownFrame {
    bool shown;       // false: the compositor discarded it, replaced by a newer one before it was shown
    int64_t when;     // when it was shown, nanoseconds on the monotonic clock; 0 when not known on it
    int64_t refresh;  // nanoseconds between the output's refreshes; 0 when the output has no fixed rate
    uint64_t counter; // the output's refresh counter when it was shown; 0 when the output has none
};

// What a window hears of its window system's reports, each as WindowInput's method of the same name
// says: implemented on the window's side (NSWindowReports), which hears nothing more once the window lets
// go of its PlatformWindow.
class WindowReports {
public:
    virtual ~WindowReports() = default;
    virtual void resized(int width, int height) = 0;
    virtual void moved(float x, float y) = 0;
    virtual void exposed() = 0;
    virtual void closeRequested() = 0;
    virtual void destroyed() = 0;
    virtual void focusChanged(bool focused) = 0;
    virtual void visibilityChanged() = 0;
    virtual void frameAsked() = 0;
    virtual void frameWanted() = 0;
    virtual void frameShown(const ShownFrame& frame) = 0;
    virtual void framesNoLongerAsked() = 0;
    virtual void keyPressed(const PressedKey& key) = 0;
};

// A backend keeps a copy of its window's WindowInput; it names the window and owns nothing of it.
//
// The lifetime rule, for every backend: nothing a backend reports deletes a backend object while the
// backend's code runs. Where a report ends with the window letting go of its PlatformWindow (destroyed()
// always; closeRequested() and keyPressed() when the program releases the window as it closes, or as the
// application terminates), the window stops hearing it at once, and the PlatformWindow is deleted at the
// run loop's next safe point, once the callout that reported it has returned (see deletePlatformWindow).
// So a backend may go on after any report; what it reports meanwhile reaches nothing.
class WindowInput {
public:
    explicit WindowInput(std::shared_ptr<WindowReports> window) : _window(std::move(window)) {}

    void resized(int width, int height); // the content area's new size in pixels; drawn at once
    void moved(float x, float y);        // the content area's origin, screen, bottom-left based
    void exposed();                      // the content must be drawn again; drawn at once
    void closeRequested();               // the user asked to close it
    void destroyed();                    // gone without our asking: the window closes for good
    void focusChanged(bool focused);
    // Whether the window can be seen changed (PlatformWindow::canBeSeen says what it is now; see
    // Resting.h).
    void visibilityChanged();
    // The facts of the window's frame clock (see FrameClock.h): a commit of the window or of one of its
    // views went out asking the compositor to say when it wants the next frame; the compositor answered;
    // what became of a committed frame on the screen (also told to the shown observer, see
    // FrameObservers.h).
    void frameAsked();
    void frameWanted();
    void frameShown(const ShownFrame& frame);
    // The window system will not answer what it asked and asks no more until it says so again (on X11, the
    // compositing manager that answered went): nothing asked before counts.
    void framesNoLongerAsked();
    // A key the user pressed: the platform's own keys (KeyRule.h) act; others do nothing.
    void keyPressed(const PressedKey& key);

private:
    // Where the reports go, shared with the window, which stops hearing them when it lets go.
    std::shared_ptr<WindowReports> _window;
};

class PlatformWindow;

// Deletes a PlatformWindow its NSWindow has let go: at once when no report is under way, otherwise at
// the run loop's next safe point (or once a run of the application returns, or as the platform ends,
// whichever comes first). Its window must have stopped hearing its reports first.
void deletePlatformWindow(PlatformHandle<PlatformWindow> window);
// Deletes every PlatformWindow put off that way: before the window system they belong to goes.
void deleteReleasedPlatformWindows();

} // namespace appkit
