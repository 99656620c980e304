#pragma once
// OpenGL pixel formats and contexts bound to views.

#include "NSGeometry.h"

#include <Foundation/Foundation.h>

#include <cstdint>

#include "PlatformHandle.h"

class NSView;
class NSWindow;
class NSOpenGLContext;

using NSOpenGLPixelFormatAttribute = uint32_t;

enum : NSOpenGLPixelFormatAttribute {
    NSOpenGLPFADoubleBuffer = 5,
    NSOpenGLPFAColorSize = 8,
    NSOpenGLPFAAlphaSize = 11,
    NSOpenGLPFADepthSize = 12,
};

class NSOpenGLPixelFormat : public NSObject {
    NS_OBJECT_BASE(NSOpenGLPixelFormat, NSObject)

public:
    // A format from a zero-terminated list of attribute words; nil (and the object released) when no
    // framebuffer configuration matches or a word is unknown.
    NSOpenGLPixelFormat* initWithAttributes(const NSOpenGLPixelFormatAttribute* attributes);

private:
    friend class NSOpenGLContext; // makes its contexts for the platform format

    appkit::PlatformHandle<appkit::PlatformPixelFormat> _platformFormat;
};

class NSOpenGLContext : public NSObject {
    NS_OBJECT_BASE(NSOpenGLContext, NSObject)

public:
    // A desktop OpenGL 2.1-or-later compatibility context for the format, sharing objects with
    // `shareContext` if given; nil (and the object released) when refused.
    NSOpenGLContext* initWithFormat(NSOpenGLPixelFormat* format, NSOpenGLContext* shareContext);

    // Binds the context's drawable to the view; nil unbinds it.
    void setView(NSView* view);
    NSView* view() const { return _view; }
    // Makes the drawable follow the view's size and position.
    void update();
    void makeCurrentContext();
    // Presents the back buffer: now, or, while the compositor has not shown the frame before, as soon as
    // it wants the next one (a frame drawn meanwhile replaces it). Never waits for a vertical retrace.
    void flushBuffer();

    static NSOpenGLContext* currentContext();
    static void clearCurrentContext();

protected:
    void dealloc() override;

private:
    friend class NSView;   // tells it that the view's window changed
    friend class NSWindow; // says when its kept frame goes out

    void viewWindowChanged();
    // The frame drawn (width × height) goes out to the view's window now.
    void present(NSWindow* window, int width, int height);
    // The frame kept by the last flushBuffer goes out now, if there is one.
    void commitKeptFrame();

    appkit::PlatformHandle<appkit::PlatformContext> _platformContext;
    NSView* _view;    // borrowed: a view does not outlive its binding (it unbinds on dealloc)
    int _largestSide; // the driver's largest drawable side, once the context has been current; 0 before
    bool _largeSaid;  // the view is larger than that, and the log has said so
    // The back buffer holds a frame drawn, not yet presented, of _keptWidth × _keptHeight: kept for the
    // window, whose frame clock says when it goes out (or that it never does).
    bool _frameKept;
    int _keptWidth;
    int _keptHeight;
};
