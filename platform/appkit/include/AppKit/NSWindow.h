#pragma once
// A window on screen (or, offscreen, in memory) with one content view.

#include "NSGeometry.h"
#include "NSView.h"

#include <Foundation/Foundation.h>
#include <Foundation/Ref.h>

#include "PlatformHandle.h"

#include <memory>

class NSApplication;
class NSOpenGLContext;

namespace appkit {
class NSWindowReports;
struct WindowBackground;
class WindowSeams; // the test seams on a window
class WindowClock; // when its frames go out, and whether it can be seen
} // namespace appkit

enum : unsigned {
    NSWindowStyleMaskBorderless = 0,
    NSWindowStyleMaskTitled = 1,
    NSWindowStyleMaskClosable = 2,
    NSWindowStyleMaskMiniaturizable = 4,
    NSWindowStyleMaskResizable = 8,
};

enum NSBackingStoreType : unsigned {
    NSBackingStoreRetained = 0,
    NSBackingStoreNonretained = 1,
    NSBackingStoreBuffered = 2,
};

class NSWindow : public NSObject {
    NS_OBJECT(NSWindow, NSObject)

public:
    // A window, not yet shown, whose content area is `contentRect` in screen points (origin at the
    // bottom-left of the screen). Style bits: titled 1, closable 2, miniaturizable 4, resizable 8.
    NSWindow* initWithContentRect(NSRect contentRect, unsigned styleMask, NSBackingStoreType backing,
                                  BOOL defer);

    void setTitle(NSString* title);
    NSString* title() const { return _title.get(); }
    // Retains the view, sizes it to the content area at (0, 0) and tells it that it moved here; the view
    // it replaces is told that it left, and is released.
    void setContentView(NSView* view);
    NSView* contentView() const { return _contentView.get(); }
    // Shows the window in front with the input focus.
    void makeKeyAndOrderFront(NSObject* sender);
    // Takes the window off screen; the application then applies its last-window rule.
    void close();
    // As the window manager's close button does.
    void performClose(NSObject* sender);
    // Asks for a new content size; the view follows when the window system has applied it.
    void setContentSize(NSSize size);

    BOOL isVisible() const { return _visible; }
    // Whether it is the application's key window: the one the keys go to (none without an application).
    BOOL isKeyWindow() const;
    unsigned styleMask() const { return _styleMask; }
    // The content rectangle in screen points, bottom-left based.
    NSRect contentRect() const { return _contentRect; }

protected:
    void dealloc() override;

private:
    friend class appkit::NSWindowReports; // what the window system reports
    friend class NSApplication;           // which window is key
    friend class NSOpenGLContext;         // binds its drawable into the platform window
    friend class appkit::WindowSeams;     // the test seams: its platform window and frame clock
    friend class appkit::WindowClock;     // carries out its frame clock's decisions

    void didResize(int width, int height);
    void didMove(float x, float y);
    // Draws the window now and presents what was drawn.
    void display();
    void wasDestroyed();
    // Lets go of the PlatformWindow: nothing it reports reaches this window any more, and it is deleted
    // once no backend code runs.
    void letGoOfPlatformWindow();
    void focusChanged(bool focused);
    // No longer the key window, if it was.
    void resignKey();
    void visibilityChanged();
    void setVisible(BOOL visible);
    void presentBackground();
    // A frame of this window's goes out one way: to the application, never back. Before it goes out:
    // drawn by the context that is current (`background` nullptr), or the background of one colour.
    void frameDrawn(int width, int height, const appkit::WindowBackground* background);
    // Before a frame goes out that no context that is current drew.
    void frameNotDrawn();
    // The frame went out to the window's drawable.
    void framePresented(int width, int height);
    // The compositor wants a frame: the one its OpenGL view kept goes out, if it kept one.
    void commitKeptFrame();
    // The one it kept never goes out.
    void dropKeptFrame();
    // On screen, and its window system has not said that nobody can see it.
    bool canBeSeen() const;
    // Whether it is on screen, not hidden by its window system, with something that presents frames: its
    // background (no content view, or one that is not opaque) or an OpenGL context bound to its content
    // view.
    bool canPresent() const;

    appkit::PlatformHandle<appkit::PlatformWindow> _platformWindow;
    // Where the PlatformWindow's reports go: to this window, until it lets go of it.
    std::shared_ptr<appkit::NSWindowReports> _reportsTo;
    appkit::PlatformHandle<appkit::WindowClock> _clock;
    ns::Ref<NSView> _contentView;
    ns::Ref<NSString> _title;
    NSRect _contentRect;
    unsigned _styleMask;
    BOOL _visible;
};
