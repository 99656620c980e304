#pragma once
// A rectangle of a window's content. Subclasses override what the platform calls on them:
// viewDidMoveToWindow, setFrameSize, drawRect and isOpaque.

#include "NSGeometry.h"

#include <Foundation/Foundation.h>

class NSWindow;
class NSOpenGLContext;

class NSView : public NSObject {
    NS_OBJECT(NSView, NSObject)

public:
    // nil (and the object released) when the frame is not a finite rectangle of non-negative size.
    NSView* initWithFrame(NSRect frame);

    NSRect frame() const { return _frame; }
    // The view's own coordinates: origin (0, 0), the frame's size.
    NSRect bounds() const { return NSRect{{0, 0}, _frame.size}; }
    NSWindow* window() const { return _window; }

    // Called by the platform when the view has entered or left a window.
    virtual void viewDidMoveToWindow() {}
    // Called by the platform when the view's size changes; the base sets the frame's size.
    virtual void setFrameSize(NSSize newSize);
    void setFrameOrigin(NSPoint origin) { _frame.origin = origin; }
    // Called by the platform when the view must be redrawn.
    virtual void drawRect(NSRect dirtyRect);
    // Whether the view covers its whole area.
    virtual BOOL isOpaque() { return NO; }

protected:
    void dealloc() override;

private:
    friend class NSWindow;        // moves it in and out of windows, asks what it draws with
    friend class NSOpenGLContext; // binds to it

    void moveToWindow(NSWindow* window);

    NSRect _frame;
    NSWindow* _window;                 // borrowed: the window owns its content view
    NSOpenGLContext* _attachedContext; // borrowed: the context is owned by whoever created it
};
