// OpenGL through GLX, for the windows of the X11 window system. Each OpenGL view gets a child window of
// its top-level window, made with the pixel format's own visual, so any format works in any window.

// The platform's headers before X11's, whose macros (None, Bool) would clash with them.
#include <Foundation/NSLog.h>

#include "Backends.h"
#include "GLCommon.h"
#include "X11Connection.h"
#include "X11Window.h"

#include <AppKit/OpenGL.h>

#include <GL/glx.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace appkit {

namespace {

class GlxPixelFormat final : public PlatformPixelFormat {
public:
    GlxPixelFormat(GLXFBConfig chosen, XVisualInfo chosenVisual, bool hasBackBuffer)
        : config(chosen), visual(chosenVisual), doubleBuffered(hasBackBuffer) {}
    GLXFBConfig config;
    XVisualInfo visual;
    bool doubleBuffered;
};

class GlxContextProvider;

// A context and its drawable: the view's child window, while it is bound to a view in a window, and a
// hidden window to be current on otherwise. The connection tells it when the child is destroyed with
// its window; it forgets the child then.
class GlxContext final : public PlatformContext, public X11EventHandler {
public:
    GlxContext(GlxContextProvider& provider, const GlxPixelFormat& format, GLXContext context,
               WindowHandle fallback);
    ~GlxContext() override;

    void attach(PlatformWindow* window, const ViewPlacement& placement) override;
    void update(const ViewPlacement& placement) override;
    bool makeCurrent() override;
    bool present() override;
    void handle(const XEvent& event) override;

    GLXContext handle() const { return _context; }

private:
    // The child, unless another client destroyed it and dispatch has not handed out its DestroyNotify yet.
    bool childUsable() const {
        return _child.get() != None && !_connection.defences().destroyed(_child.get());
    }
    ::Window drawable() const { return childUsable() ? _child.get() : _fallback.get(); }
    void dropChild();
    void place(const ViewPlacement& placement);

    GlxContextProvider& _provider;
    X11Connection& _connection;
    XVisualInfo _visual;
    GLXContext _context;
    WindowHandle _child;     // the view's drawable, inside its window
    ::Window _parent = None; // the top-level window the child is in
    bool _reparentLogged = false;
    // While no view is bound, a direct context is current with no drawable. That takes no request, where
    // making it current on a window takes the driver several round trips, each of which reads all the
    // server holds for us: a window that closes while another client floods it would read the flood into
    // memory. The server may refuse an indirect context no drawable, so that one is current on this hidden
    // window (none for a direct context).
    WindowHandle _fallback;
    ViewPlacement _placement{};
    bool _doubleBuffered;
    ZeroSwapInterval _swapInterval;
};

// The GLX way to make a new context current for a while (see GLCommon.h).
class GlxContextSwitch final : public ContextSwitch {
public:
    GlxContextSwitch(Display* display, GlxContext& context) : _display(display), _context(context) {}

    void saveCurrent() override {
        _previous = glXGetCurrentContext();
        _previousDrawable = glXGetCurrentDrawable();
    }
    bool makeCurrent() override { return _context.makeCurrent(); }
    void restoreSaved() override {
        if (_previous)
            glXMakeCurrent(_display, _previousDrawable, _previous);
        else
            glXMakeCurrent(_display, None, nullptr);
    }

private:
    Display* _display;
    GlxContext& _context;
    GLXContext _previous = nullptr;
    GLXDrawable _previousDrawable = None;
};

class GlxContextProvider final : public ContextProvider {
public:
    explicit GlxContextProvider(X11Connection& connection) : _connection(connection) {
        Display* dpy = connection.display();
        const char* extensions = glXQueryExtensionsString(dpy, connection.screen());
        _hasCreateContext = extensions && std::strstr(extensions, "GLX_ARB_create_context");
        if (extensions && std::strstr(extensions, "GLX_MESA_swap_control"))
            _swapIntervalMesa = reinterpret_cast<int (*)(unsigned)>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
    }

    X11Connection& connection() const { return _connection; }

    std::unique_ptr<PlatformPixelFormat> createPixelFormat(const PixelFormatRequest& request) override {
        int channel = channelBits(request);
        const int attributes[] = {GLX_X_RENDERABLE,
                                  True,
                                  GLX_DRAWABLE_TYPE,
                                  GLX_WINDOW_BIT,
                                  GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT,
                                  GLX_X_VISUAL_TYPE,
                                  GLX_TRUE_COLOR,
                                  GLX_DOUBLEBUFFER,
                                  request.doubleBuffer ? True : static_cast<int>(GLX_DONT_CARE),
                                  GLX_RED_SIZE,
                                  channel,
                                  GLX_GREEN_SIZE,
                                  channel,
                                  GLX_BLUE_SIZE,
                                  channel,
                                  GLX_ALPHA_SIZE,
                                  request.alphaSize,
                                  GLX_DEPTH_SIZE,
                                  request.depthSize,
                                  None};
        Display* dpy = _connection.display();
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(dpy, _connection.screen(), attributes, &count);
        std::unique_ptr<PlatformPixelFormat> result;
        for (int i = 0; i < count && !result; ++i) {
            XVisualInfo* visual = glXGetVisualFromFBConfig(dpy, configs[i]);
            if (!visual)
                continue;
            int doubleBuffered = 0;
            glXGetFBConfigAttrib(dpy, configs[i], GLX_DOUBLEBUFFER, &doubleBuffered);
            result = std::make_unique<GlxPixelFormat>(configs[i], *visual, doubleBuffered != 0);
            XFree(visual);
        }
        if (configs)
            XFree(configs);
        if (!result)
            logNoMatchingConfiguration("GLX", request);
        return result;
    }

    std::unique_ptr<PlatformContext> createContext(PlatformPixelFormat& platformFormat,
                                                   PlatformContext* share) override {
        auto& format = static_cast<GlxPixelFormat&>(platformFormat);
        GLXContext shared = share ? static_cast<GlxContext*>(share)->handle() : nullptr;
        Display* dpy = _connection.display();
        GLXContext context = nullptr;
        if (_hasCreateContext) {
            auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
            const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                      2,
                                      GLX_CONTEXT_MINOR_VERSION_ARB,
                                      1,
                                      GLX_CONTEXT_PROFILE_MASK_ARB,
                                      GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                      None};
            if (create)
                context = create(dpy, format.config, shared, True, attributes);
        } else {
            context = glXCreateNewContext(dpy, format.config, GLX_RGBA_TYPE, shared, True);
        }
        XSync(dpy, False);
        _connection.defences().reportErrors(); // why the server refused, before saying that it did
        if (!context) {
            NSLog("GLX: the server refused an OpenGL context");
            return nullptr;
        }
        WindowHandle fallback;
        if (!glXIsDirect(dpy, context))
            fallback = createChild(_connection.root(), format.visual, {0, 0, 1, 1});
        auto result = std::make_unique<GlxContext>(*this, format, context, std::move(fallback));
        GlxContextSwitch versionCheck(dpy, *result);
        if (!hasMinimumVersion("GLX", versionCheck))
            return nullptr;
        return result;
    }

    void clearCurrentContext() override { glXMakeCurrent(_connection.display(), None, nullptr); }

    // A window of `visual` inside `parent`, unmapped.
    WindowHandle createChild(::Window parent, const XVisualInfo& visual, const ViewPlacement& placement) {
        Display* dpy = _connection.display();
        Colormap colormap = XCreateColormap(dpy, _connection.root(), visual.visual, AllocNone);
        XSetWindowAttributes attributes = {};
        attributes.colormap = colormap;
        attributes.border_pixel = 0;
        attributes.background_pixmap = None;
        // Structure events tell the context when the window goes with its parent.
        attributes.event_mask = ExposureMask | StructureNotifyMask;
        ::Window window = XCreateWindow(
            dpy, parent, placement.x, placement.y, static_cast<unsigned>(std::max(1, placement.width)),
            static_cast<unsigned>(std::max(1, placement.height)), 0, visual.depth, InputOutput, visual.visual,
            CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
        return WindowHandle(dpy, window, colormap);
    }

    // Sets the current context's swap interval to 0, where GLX offers GLX_MESA_swap_control.
    void setSwapIntervalZero() {
        if (_swapIntervalMesa)
            _swapIntervalMesa(0);
    }

private:
    X11Connection& _connection;
    bool _hasCreateContext = false;
    int (*_swapIntervalMesa)(unsigned) = nullptr;
};

GlxContext::GlxContext(GlxContextProvider& provider, const GlxPixelFormat& format, GLXContext context,
                       WindowHandle fallback)
    : _provider(provider), _connection(provider.connection()), _visual(format.visual), _context(context),
      _fallback(std::move(fallback)), _doubleBuffered(format.doubleBuffered) {}

GlxContext::~GlxContext() {
    Display* dpy = _connection.display();
    if (glXGetCurrentContext() == _context)
        glXMakeCurrent(dpy, None, nullptr);
    dropChild();
    _fallback.reset();
    glXDestroyContext(dpy, _context);
    XFlush(dpy);
}

void GlxContext::dropChild() {
    if (_child.get() != None)
        _connection.stopListening(_child.get());
    _child.reset();
    _parent = None;
}

void GlxContext::handle(const XEvent& event) {
    switch (event.type) {
    case DestroyNotify: {
        if (event.xdestroywindow.window != _child.get())
            break;
        // Destroyed by another client, with its window or alone: nothing to send about it any more.
        if (glXGetCurrentContext() == _context)
            glXMakeCurrent(_connection.display(), _fallback.get(), _context);
        _connection.stopListening(_child.get());
        _child.forget();
        ::Window parent = std::exchange(_parent, None);
        // Alone, it leaves a window that cannot show its view; the window hears it last, since it may
        // close and take this context's view with it.
        X11EventHandler* window = _connection.handlerFor(parent);
        // Whether the window went too: its DestroyNotify follows the child's, and a round trip has
        // read it if so (the defences note it as it is read).
        _connection.readEvents(true);
        if (window && !_connection.defences().destroyed(parent))
            window->drawableDestroyed();
        break;
    }
    case ReparentNotify:
        // Another client took the drawable out of its window: it goes back, where the view is.
        if (event.xreparent.window == _child.get() && childUsable() && _parent != None &&
            event.xreparent.parent != _parent) {
            if (!std::exchange(_reparentLogged, true))
                NSLog(
                    "X11: another client moved an OpenGL view's drawable out of its window; putting it back");
            XReparentWindow(_connection.display(), _child.get(), _parent, _placement.x, _placement.y);
            XFlush(_connection.display());
        }
        break;
    case Expose:
        // The view's part of the window needs drawing.
        if (X11EventHandler* window = _connection.handlerFor(_parent))
            window->handle(event);
        break;
    case ClientMessage:
        _connection.defences().ignoreClientMessage(event.xclient, "an OpenGL view's drawable");
        break;
    default:
        break;
    }
}

void GlxContext::attach(PlatformWindow* window, const ViewPlacement& placement) {
    Display* dpy = _connection.display();
    bool current = glXGetCurrentContext() == _context;
    if (_child.get() != None && current)
        glXMakeCurrent(dpy, _fallback.get(), _context);
    dropChild();
    if (auto* x11Window = static_cast<X11Window*>(window)) {
        _child = _provider.createChild(x11Window->xid(), _visual, placement);
        _parent = x11Window->xid();
        _connection.listen(_child.get(), this);
        _placement = ViewPlacement{placement.x, placement.y, -1, -1};
        place(placement);
    }
    if (current)
        makeCurrent();
}

void GlxContext::place(const ViewPlacement& placement) {
    Display* dpy = _connection.display();
    bool empty = placement.width <= 0 || placement.height <= 0;
    XMoveResizeWindow(dpy, _child.get(), placement.x, placement.y,
                      static_cast<unsigned>(std::max(1, placement.width)),
                      static_cast<unsigned>(std::max(1, placement.height)));
    // X has no empty windows: an empty view hides its drawable.
    if (empty)
        XUnmapWindow(dpy, _child.get());
    else
        XMapWindow(dpy, _child.get());
    _placement = placement;
}

void GlxContext::update(const ViewPlacement& placement) {
    if (_child.get() == None)
        return;
    if (placement.x == _placement.x && placement.y == _placement.y && placement.width == _placement.width &&
        placement.height == _placement.height)
        return;
    place(placement);
}

bool GlxContext::makeCurrent() {
    // The driver should not draw to a window that is gone: its request for the window's size fails.
    // Once the child's DestroyNotify has come, the context is current as while no view is bound, until
    // dispatch hands the event out. A destruction after this look still reaches the driver, which is then
    // told a size of 1 × 1 (the platform's XGetGeometry: see XGetGeometry.cpp).
    if (_child.get() != None)
        _connection.readEvents(false);
    ::Window target = drawable();
    if (glXGetCurrentContext() == _context && glXGetCurrentDrawable() == target)
        return true;
    if (!glXMakeCurrent(_connection.display(), target, _context)) {
        NSLog("GLX: glXMakeCurrent failed");
        return false;
    }
    _swapInterval.madeCurrent(_child.get() != None, [this] { _provider.setSwapIntervalZero(); });
    return true;
}

bool GlxContext::present() {
    if (!childUsable())
        return false; // no drawable: nothing went out
    // The driver's swap makes a round trip, which reads every event the server holds for us first.
    // While the connection is behind (another client floods it), frames are dropped: what waits stays
    // in the server until the run loop has read its way through it, not in our memory. The driver draws
    // a frame at the swap unless told to before, so the frame is drawn first: the round trip then reads
    // only what came since the connection looked for a flood, just before it.
    bool current = glXGetCurrentContext() == _context;
    if (current && _doubleBuffered)
        glFinish();
    if (_connection.fallBehindIfFlooded())
        return false;
    // The frame is marked for the window's compositing manager as it goes out (its frame-sync counter).
    X11Window* window = _connection.windowFor(_parent);
    if (window)
        window->frameBegins();
    if (_doubleBuffered)
        glXSwapBuffers(_connection.display(), _child.get());
    else if (current)
        glFlush();
    if (window)
        window->frameWentOut();
    return true;
}

} // namespace

std::unique_ptr<ContextProvider> createGlxContexts(WindowSystem& x11) {
    auto& connection = static_cast<X11Connection&>(x11);
    int errorBase = 0;
    int eventBase = 0;
    if (!glXQueryExtension(connection.display(), &errorBase, &eventBase))
        NSLog("X11: the X server has no GLX extension; OpenGL views cannot draw");
    return std::make_unique<GlxContextProvider>(connection);
}

} // namespace appkit
