// The X11 backend: windows and events through Xlib, OpenGL through GLX. Each OpenGL view gets a child
// window of its top-level window, made with the pixel format's own visual, so any format works in any
// window. The connection is registered with the run loop, which sleeps until the server sends something.

#include "../Backend.h"

#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include <AppKit/OpenGL.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Opens the X display, turns server events into calls on each window's sink, and makes OpenGL
// contexts that draw into child windows. Events and errors share one path: the run loop calls
// dispatch, which hands queued events to the listening windows and afterwards logs the errors that
// onXError set aside. When another client destroys a window, its handler records the ids of that
// window and its GL children; dispatch uses them to leave out expected errors, and contexts use
// them to forget dead drawables before touching them. Windows and contexts hold a plain reference
// to the backend and call it from their destructors, so it must outlive them.
extern char* program_invocation_short_name; // glibc

namespace appkit {

namespace {

// ---- The connection ------------------------------------------------------------------------------

// Errors wait here until the events that arrived before them have been handled: an error about a window
// that another client destroyed meanwhile is expected (a request of ours crossed its destruction) and is
// not reported. Xlib's error handler is process-wide, and so is this list.
std::vector<XErrorEvent> gPendingErrors;

// Xlib's default handler would end the program at the first error. This one copies the event,
// which belongs to Xlib, and lets the program go on; reportErrors decides later whether it is
// worth a log line. It must send no requests, since Xlib forbids that inside an error handler.
int onXError(Display*, XErrorEvent* error) {
    gPendingErrors.push_back(*error);
    return 0;
}

// Logs the pending errors, but for those about the given windows, which are gone.
void reportErrors(Display* display, const std::vector<::Window>& gone) {
    // The list is emptied before the loop, so an error is logged once at most, and one that
    // arrives meanwhile waits for the next call.
    for (const XErrorEvent& error : std::exchange(gPendingErrors, {})) {
        if (std::find(gone.begin(), gone.end(), error.resourceid) != gone.end())
            continue;
        // The buffer is zeroed and its size passed on, so the text is a terminated string even
        // when Xlib has to cut it short.
        char text[256] = {};
        XGetErrorText(display, error.error_code, text, sizeof text);
        NSLog("X11: error: %s (request %d.%d, resource 0x%lx)", text, static_cast<int>(error.request_code),
              static_cast<int>(error.minor_code), error.resourceid);
    }
}

// Xlib cannot go on once the connection is gone, and nothing of ours can be torn down through it.
[[noreturn]] int onXIOError(Display*) {
    NSLog("X11: the connection to the X server was lost; exiting");
    // _exit runs neither destructors nor atexit handlers, which might otherwise send requests
    // through the dead connection.
    _exit(1);
}

// Lets a unique_ptr own the connection. unique_ptr does not call its deleter for null, so a failed
// XOpenDisplay can be held in a DisplayHandle and tested.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// An X window and the colormap made for its visual, destroyed together.
class WindowHandle {
public:
    WindowHandle() = default;
    WindowHandle(Display* display, ::Window window, Colormap colormap = None)
        : _display(display), _window(window), _colormap(colormap) {}
    // The members already have their None defaults here, so the reset() inside the assignment
    // finds nothing to destroy.
    WindowHandle(WindowHandle&& other) noexcept { *this = std::move(other); }
    WindowHandle& operator=(WindowHandle&& other) noexcept {
        // What this handle owned goes first; then the ids move over and leave None behind, so that
        // two handles never destroy the same window.
        reset();
        _display = other._display;
        _window = std::exchange(other._window, None);
        _colormap = std::exchange(other._colormap, None);
        return *this;
    }
    ~WindowHandle() { reset(); }

    void reset() {
        if (_window != None)
            XDestroyWindow(_display, _window);
        // After forget() the window is None but the colormap is not: the server keeps a colormap
        // when a window using it dies, so it still has to be freed here.
        if (_colormap != None)
            XFreeColormap(_display, _colormap);
        _window = None;
        _colormap = None;
    }
    // The server destroyed it already (another client did): forget it without a request.
    void forget() { _window = None; }
    ::Window get() const { return _window; }

private:
    // Borrowed from the backend, and used while one of the two ids below is set.
    Display* _display = nullptr;
    ::Window _window = None;
    Colormap _colormap = None;
};

// Ids of the names used in window properties and messages, interned once by the backend's
// constructor so that windows need no round trip for them.
struct Atoms {
    Atom wmProtocols;
    Atom wmDeleteWindow;
    Atom netWmName;
    Atom netWmPid;
    Atom utf8String;
    Atom motifWmHints;
};

class X11Backend;

// ---- Windows -------------------------------------------------------------------------------------

class X11Window final : public BackendWindow {
public:
    X11Window(X11Backend& backend, const WindowDescription& description, WindowEventSink* sink);
    ~X11Window() override;

    void setTitle(const char* utf8) override;
    void show(bool makeKey) override;
    void hide() override;
    void requestContentSize(int width, int height) override;
    void presentBackground() override;

    ::Window xid() const { return _window.get(); }
    // Takes the events of this window and those of the GL children registered under it, so a case
    // that concerns the top-level window alone has to compare ids.
    void handle(const XEvent& event);

private:
    // Tells the window manager the size, and pins it for a window that is not resizable.
    void setSizeHints(int width, int height);

    X11Backend& _backend;
    // Not owned. It may delete this window from within wasDestroyed().
    WindowEventSink* _sink;
    WindowHandle _window;
    // Bits as motifHints() reads them: 1 titled, 2 closable, 4 miniaturizable, 8 resizable.
    unsigned _styleMask;
    // The size last reported by the server, or the one asked for at creation. requestContentSize()
    // leaves it alone, so that the ConfigureNotify that follows still counts as a change and
    // reaches the sink.
    int _width;
    int _height;
    // Set by show() and used up by the first MapNotify after it.
    bool _focusOnMap = false;
};

// ---- GLX -----------------------------------------------------------------------------------------

class GlxPixelFormat final : public BackendPixelFormat {
public:
    GlxPixelFormat(GLXFBConfig chosen, XVisualInfo chosenVisual, bool hasBackBuffer)
        : config(chosen), visual(chosenVisual), doubleBuffered(hasBackBuffer) {}
    GLXFBConfig config;
    XVisualInfo visual;
    // What the chosen configuration has, which may be more than was asked for: a request without a
    // back buffer accepts either kind.
    bool doubleBuffered;
};

// An OpenGL context with the window it draws to: the child inside a top-level window while a view
// is attached, the hidden fallback otherwise. The methods that use the child call
// dropChildIfGone() first, because its id may have died with the parent since the last call.
class GlxContext final : public BackendContext {
public:
    GlxContext(X11Backend& backend, const GlxPixelFormat& format, GLXContext context, WindowHandle fallback)
        : _backend(backend), _visual(format.visual), _doubleBuffered(format.doubleBuffered),
          _context(context), _fallback(std::move(fallback)) {}
    ~GlxContext() override;

    void attach(BackendWindow* window, const ViewPlacement& placement) override;
    void update(const ViewPlacement& placement) override;
    bool makeCurrent() override;
    void present() override;
    GLXContext handle() const { return _context; }

private:
    ::Window drawable() const { return _child.get() != None ? _child.get() : _fallback.get(); }
    // Has to run before a request names _child; place() relies on its callers for that.
    void dropChildIfGone();
    void place(const ViewPlacement& placement);

    X11Backend& _backend;
    XVisualInfo _visual;
    bool _doubleBuffered;
    GLXContext _context;
    WindowHandle _child;    // the view's drawable, inside its window
    WindowHandle _fallback; // a hidden window to be current on while no view is bound
    // The placement last sent to the server, against which update() compares.
    ViewPlacement _placement{};
    // The interval is set once per context, the first time it becomes current on a view's child.
    bool _swapIntervalSet = false;
};

// Owns the connection and what its windows and contexts share: atoms, background pixel, GLX entry
// points, and the lists that route events and remember destroyed windows.
class X11Backend final : public Backend {
public:
    explicit X11Backend(DisplayHandle display) : _display(std::move(display)) {
        Display* dpy = _display.get();
        _screen = DefaultScreen(dpy);
        // False as the last argument makes the server create a name it does not know yet, so a
        // missing window manager does not leave an atom as None.
        _atoms.wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
        _atoms.wmDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        _atoms.netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
        _atoms.netWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
        _atoms.utf8String = XInternAtom(dpy, "UTF8_STRING", False);
        _atoms.motifWmHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
        XColor background{};
        // XColor has 16 bits a channel. Multiplying by 257 spreads 0 to 255 over that whole range:
        // 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
        background.red = static_cast<unsigned short>(kWindowBackground.red * 257);
        background.green = static_cast<unsigned short>(kWindowBackground.green * 257);
        background.blue = static_cast<unsigned short>(kWindowBackground.blue * 257);
        // A full colormap can refuse the colour; white, which the screen always has, stands in
        // then.
        _backgroundPixel = XAllocColor(dpy, DefaultColormap(dpy, _screen), &background)
                               ? background.pixel
                               : WhitePixel(dpy, _screen);
        const char* extensions = glXQueryExtensionsString(dpy, _screen);
        _hasCreateContext = extensions && std::strstr(extensions, "GLX_ARB_create_context");
        _swapIntervalMesa = reinterpret_cast<int (*)(unsigned)>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
        // glXGetProcAddressARB may return a pointer for a function the driver does not support, so
        // the extension string decides whether the pointer is kept.
        if (!extensions || !std::strstr(extensions, "GLX_MESA_swap_control"))
            _swapIntervalMesa = nullptr;
        ns::RunLoop& loop = ns::RunLoop::current();
        // The socket alone is not enough to wake on: a call that waits for a reply, such as XSync,
        // may read events into Xlib's queue and leave nothing on the descriptor. Dispatching
        // before each sleep picks those up, and flushes requests still in the output buffer.
        loop.addReader(ConnectionNumber(dpy), &X11Backend::dispatch, this);
        loop.addBeforeSleep(&X11Backend::dispatch, this);
    }

    const char* name() const override { return "x11"; }
    // kWindowBackground in the default colormap.
    unsigned long backgroundPixel() const { return _backgroundPixel; }
    Display* display() const { return _display.get(); }
    int screen() const { return _screen; }
    const Atoms& atoms() const { return _atoms; }
    int screenHeight() const { return DisplayHeight(_display.get(), _screen); }

    std::unique_ptr<BackendWindow> createWindow(const WindowDescription& description,
                                                WindowEventSink* sink) override {
        return std::make_unique<X11Window>(*this, description, sink);
    }

    // Takes the first configuration that has an X visual, in the order GLX sorts them. Returns
    // null, after a log line, when none fits.
    std::unique_ptr<BackendPixelFormat> createPixelFormat(const PixelFormatRequest& request) override {
        // Splits the colour size over three channels, rounding up: 24 gives 26 / 3 = 8 bits, 16
        // gives 18 / 3 = 6. GLX takes these sizes as minimums, so deeper configurations match too.
        int channel = (request.colorSize + 2) / 3;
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
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(_display.get(), _screen, attributes, &count);
        std::unique_ptr<BackendPixelFormat> result;
        for (int i = 0; i < count && !result; ++i) {
            XVisualInfo* visual = glXGetVisualFromFBConfig(_display.get(), configs[i]);
            // A configuration without a visual cannot be given a window, so the search goes on
            // with the next.
            if (!visual)
                continue;
            int doubleBuffered = 0;
            glXGetFBConfigAttrib(_display.get(), configs[i], GLX_DOUBLEBUFFER, &doubleBuffered);
            result = std::make_unique<GlxPixelFormat>(configs[i], *visual, doubleBuffered != 0);
            // GlxPixelFormat holds its own copy of the structure, so Xlib's can go at once.
            XFree(visual);
        }
        if (configs)
            XFree(configs);
        if (!result)
            NSLog("GLX: no framebuffer configuration has colour %d, alpha %d, depth %d%s", request.colorSize,
                  request.alphaSize, request.depthSize, request.doubleBuffer ? ", double-buffered" : "");
        return result;
    }

    // Both arguments must come from this backend, since they are cast without a check. Returns
    // null when the server refuses the context or its version is below 2.1; nothing is left behind
    // in either case.
    std::unique_ptr<BackendContext> createContext(BackendPixelFormat& backendFormat,
                                                  BackendContext* share) override {
        auto& format = static_cast<GlxPixelFormat&>(backendFormat);
        GLXContext shared = share ? static_cast<GlxContext*>(share)->handle() : nullptr;
        GLXContext context = nullptr;
        if (_hasCreateContext) {
            auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
                glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
            // Asks for 2.1 with the compatibility profile. The driver may return a later version
            // that is compatible with it, which checkVersion() accepts.
            const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                      2,
                                      GLX_CONTEXT_MINOR_VERSION_ARB,
                                      1,
                                      GLX_CONTEXT_PROFILE_MASK_ARB,
                                      GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                      None};
            if (create)
                context = create(_display.get(), format.config, shared, True, attributes);
        } else {
            context = glXCreateNewContext(_display.get(), format.config, GLX_RGBA_TYPE, shared, True);
        }
        // Errors arrive asynchronously. The round trip makes sure that any caused by the creation
        // is in the list before it is reported.
        XSync(_display.get(), False);
        reportErrors(_display.get(), {}); // why the server refused, before saying that it did
        if (!context) {
            NSLog("GLX: the server refused an OpenGL context");
            return nullptr;
        }
        // From here the GlxContext owns both the GLX context and the hidden window, so returning
        // null below destroys them.
        auto result = std::make_unique<GlxContext>(
            *this, format, context,
            createChild(RootWindow(_display.get(), _screen), format.visual, {0, 0, 1, 1}));
        if (!checkVersion(*result))
            return nullptr;
        return result;
    }

    void clearCurrentContext() override { glXMakeCurrent(_display.get(), None, nullptr); }

    // A window of `visual` inside `parent`, unmapped.
    WindowHandle createChild(::Window parent, const XVisualInfo& visual, const ViewPlacement& placement) {
        Display* dpy = _display.get();
        // The format's visual may differ from the parent's. X then needs a colormap made for that
        // visual and an explicit border pixel; inheriting either from the parent would fail with
        // BadMatch.
        Colormap colormap = XCreateColormap(dpy, RootWindow(dpy, _screen), visual.visual, AllocNone);
        XSetWindowAttributes attributes = {};
        attributes.colormap = colormap;
        attributes.border_pixel = 0;
        // With no background the server paints nothing when the child is mapped or resized, so the
        // last frame is not wiped before the next is drawn.
        attributes.background_pixmap = None;
        // Exposure is all that is asked of the child; it reaches the top-level window's handler,
        // which has the view redrawn.
        attributes.event_mask = ExposureMask;
        ::Window window = XCreateWindow(
            dpy, parent, placement.x, placement.y, static_cast<unsigned>(std::max(1, placement.width)),
            static_cast<unsigned>(std::max(1, placement.height)), 0, visual.depth, InputOutput, visual.visual,
            CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attributes);
        return WindowHandle(dpy, window, colormap);
    }

    void setSwapInterval0() {
        if (_swapIntervalMesa)
            _swapIntervalMesa(0);
    }

    // Windows register to receive their events; a GL child's events go to its top-level window.
    void listen(::Window xid, X11Window* window) { _listeners.push_back({xid, window}); }
    // Stops the events of one window, such as a GL child about to be destroyed; the overload below
    // drops a top-level window with all the children registered under it.
    void stopListening(::Window xid) {
        std::erase_if(_listeners, [xid](const Listener& l) { return l.xid == xid; });
    }
    void stopListening(X11Window* window) {
        std::erase_if(_listeners, [window](const Listener& l) { return l.window == window; });
    }
    // Another client destroyed `window`, and with it every window inside it: remember their ids, so that
    // their owners forget them instead of sending requests about windows that no longer exist.
    void windowDestroyedWithChildren(X11Window* window, ::Window xid) {
        _destroyedSinceDispatch.push_back(xid);
        for (const Listener& l : _listeners)
            if (l.window == window) {
                // The two lists serve different readers: _gone waits for the context that owns the
                // child, however late it asks, while the other is used up by the current dispatch
                // to filter errors.
                _gone.push_back(l.xid);
                _destroyedSinceDispatch.push_back(l.xid);
            }
        // Has to come after the loop, which finds the children through the very entries this
        // erases.
        stopListening(window);
    }
    // Answers true once per record and erases it, so the caller must forget the window straight
    // away; asking again would say that it still exists.
    bool takeGone(::Window xid) {
        auto it = std::find(_gone.begin(), _gone.end(), xid);
        if (it == _gone.end())
            return false;
        _gone.erase(it);
        return true;
    }

private:
    // Routes events for `xid` to `window`. A top-level window is entered under its own id, a GL
    // child under the top-level window it sits in.
    struct Listener {
        ::Window xid;
        X11Window* window;
    };

    // Makes the new context current for a moment to read its version, then puts back whatever was
    // current, so that creating a context does not disturb a caller in the middle of drawing.
    bool checkVersion(GlxContext& context) {
        GLXContext previous = glXGetCurrentContext();
        GLXDrawable previousDrawable = glXGetCurrentDrawable();
        bool ok = false;
        const char* version = nullptr;
        if (context.makeCurrent()) {
            version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            int major = 0;
            int minor = 0;
            // Reads the two leading numbers and ignores the rest: "4.6 Mesa" gives 4 and 6 and
            // passes, "2.0" gives 2 and 0 and fails. Without a version string the check fails as
            // well.
            ok = version && std::sscanf(version, "%d.%d", &major, &minor) == 2 &&
                 (major > 2 || (major == 2 && minor >= 1));
        }
        if (!ok)
            NSLog("GLX: the context's OpenGL version \"%s\" is older than 2.1", version ? version : "");
        if (previous)
            glXMakeCurrent(_display.get(), previousDrawable, previous);
        else
            glXMakeCurrent(_display.get(), None, nullptr);
        return ok;
    }

    // The run loop's callback, both when the socket is readable and before sleeping. Errors are
    // reported after the events, so that a DestroyNotify still in the queue can explain an error
    // that came with it.
    static void dispatch(void* context) {
        auto* self = static_cast<X11Backend*>(context);
        Display* dpy = self->_display.get();
        // Goes round again after an XSync, since that may have queued new events, some of which
        // may tell of further destroyed windows.
        while (true) {
            // XPending flushes what we sent and reads what has arrived, without blocking.
            while (XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                for (const Listener& listener : self->_listeners) {
                    if (listener.xid == event.xany.window) {
                        listener.window->handle(event);
                        // Leaving the loop here is required, not just quicker: the handler may
                        // have changed _listeners or deleted the window, which makes `listener`
                        // and the iteration invalid.
                        break;
                    }
                }
            }
            if (self->_destroyedSinceDispatch.empty())
                break;
            // Windows went: once the server has answered everything sent so far, every error about them
            // has arrived, and none can come later (nothing more is sent about them).
            XSync(dpy, False);
            // The list is taken before it is used, so the next round starts empty and the loop
            // ends once no more windows go.
            reportErrors(dpy, std::exchange(self->_destroyedSinceDispatch, {}));
        }
        // Nothing was destroyed in the last round, so all errors that remain are logged.
        reportErrors(dpy, {});
    }

    DisplayHandle _display;
    int _screen = 0;
    unsigned long _backgroundPixel = 0;
    Atoms _atoms{};
    bool _hasCreateContext = false;
    int (*_swapIntervalMesa)(unsigned) = nullptr;
    std::vector<Listener> _listeners;
    // Children that died with their top-level window and whose contexts have not noticed yet.
    std::vector<::Window> _gone;
    std::vector<::Window> _destroyedSinceDispatch; // by another client, with their children
};

// ---- X11Window -----------------------------------------------------------------------------------

// _MOTIF_WM_HINTS, as window managers read it.
struct MotifHints {
    // Xlib reads properties of format 32 as arrays of C long, even where long has 64 bits. Hence
    // the long fields, whose order and number (five) are part of the format.
    unsigned long flags;
    unsigned long functions;
    unsigned long decorations;
    long inputMode;
    unsigned long status;
};

// Builds the hints from the style bits. Style 3 (titled, closable) gives functions 4 + 32 = 36 and
// decorations 2 + 8 + 16 = 26; style 15 gives 62 and 126. Style 0 may still be moved but has no
// decorations.
MotifHints motifHints(unsigned style) {
    constexpr unsigned long kFunctions = 1, kDecorations = 2;
    constexpr unsigned long kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16,
                            kFuncClose = 32;
    constexpr unsigned long kDecorBorder = 2, kDecorResizeH = 4, kDecorTitle = 8, kDecorMenu = 16,
                            kDecorMinimize = 32, kDecorMaximize = 64;
    bool titled = style & 1, closable = style & 2, miniaturizable = style & 4, resizable = style & 8;
    MotifHints hints{kFunctions | kDecorations, kFuncMove, 0, 0, 0};
    if (resizable)
        hints.functions |= kFuncResize | kFuncMaximize;
    if (miniaturizable)
        hints.functions |= kFuncMinimize;
    if (closable)
        hints.functions |= kFuncClose;
    if (titled) {
        hints.decorations = kDecorBorder | kDecorTitle | kDecorMenu;
        if (resizable)
            hints.decorations |= kDecorResizeH | kDecorMaximize;
        if (miniaturizable)
            hints.decorations |= kDecorMinimize;
    }
    return hints;
}

// Creates the window unmapped, with its properties already in place, so that a window manager
// finds them when show() maps it.
X11Window::X11Window(X11Backend& backend, const WindowDescription& description, WindowEventSink* sink)
    : _backend(backend), _sink(sink), _styleMask(description.styleMask),
      _width(static_cast<int>(description.contentRect.size.width)),
      _height(static_cast<int>(description.contentRect.size.height)) {
    Display* dpy = backend.display();
    // The content rectangle's origin is bottom-left based; X's is top-left.
    int x = static_cast<int>(description.contentRect.origin.x);
    // The y of the top edge: on a screen 1080 high, a content area 600 high whose bottom is at 100
    // starts at 1080 - 100 - 600 = 380.
    int y = backend.screenHeight() - static_cast<int>(description.contentRect.origin.y) - _height;
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = backend.backgroundPixel();
    // Structure events bring ConfigureNotify, MapNotify and DestroyNotify; the other two masks
    // bring exposure and focus changes. A new case in handle() may need its mask added here.
    attributes.event_mask = StructureNotifyMask | ExposureMask | FocusChangeMask;
    ::Window window =
        XCreateWindow(dpy, RootWindow(dpy, backend.screen()), x, y, static_cast<unsigned>(_width),
                      static_cast<unsigned>(_height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel | CWEventMask, &attributes);
    _window = WindowHandle(dpy, window);
    backend.listen(window, this);

    const Atoms& atoms = backend.atoms();
    // Always take part in the close protocol, so that a window manager never kills the connection;
    // a window without the closable style ignores the request.
    Atom protocols[] = {atoms.wmDeleteWindow};
    XSetWMProtocols(dpy, window, protocols, 1);
    MotifHints hints = motifHints(_styleMask);
    XChangeProperty(dpy, window, atoms.motifWmHints, atoms.motifWmHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&hints), 5);
    // A long, not a pid_t, because Xlib reads format 32 data as longs and would read past a
    // shorter variable.
    long pid = getpid();
    XChangeProperty(dpy, window, atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XClassHint classHint{program_invocation_short_name, program_invocation_short_name};
    XSetClassHint(dpy, window, &classHint);
    setSizeHints(_width, _height);
}

void X11Window::setSizeHints(int width, int height) {
    XSizeHints* hints = XAllocSizeHints();
    // The position flags have window managers keep the place the window was created at instead of
    // choosing one.
    hints->flags = USPosition | PPosition | USSize | PSize;
    hints->width = width;
    hints->height = height;
    // Bit 8 is the resizable style. Without it, equal minimum and maximum sizes leave one size to
    // choose, which window managers take as not resizable.
    if (!(_styleMask & 8)) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
    }
    XSetWMNormalHints(_backend.display(), _window.get(), hints);
    XFree(hints);
}

// Listeners go first, so that events still queued for the window or its children find no handler.
// After a DestroyNotify the handle is already None and reset() sends nothing for the window.
X11Window::~X11Window() {
    _backend.stopListening(this);
    _window.reset();
    XFlush(_backend.display());
}

// Sets the title twice: _NET_WM_NAME for window managers that read UTF-8, and WM_NAME for the
// older convention. There is no flush here; the request goes out with the next one or before the
// run loop sleeps.
void X11Window::setTitle(const char* utf8) {
    Display* dpy = _backend.display();
    const Atoms& atoms = _backend.atoms();
    auto bytes = reinterpret_cast<const unsigned char*>(utf8);
    int length = static_cast<int>(std::strlen(utf8));
    XChangeProperty(dpy, _window.get(), atoms.netWmName, atoms.utf8String, 8, PropModeReplace, bytes, length);
    // The STRING type means Latin-1, with which UTF-8 agrees for ASCII alone. "Café" contains the
    // bytes 0xC3 0xA9, so its WM_NAME is marked as UTF8_STRING.
    bool ascii =
        std::all_of(utf8, utf8 + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    XChangeProperty(dpy, _window.get(), XA_WM_NAME, ascii ? XA_STRING : atoms.utf8String, 8, PropModeReplace,
                    bytes, length);
}

void X11Window::show(bool makeKey) {
    // Focus has to wait for the MapNotify: the server answers XSetInputFocus with an error while
    // the window is not viewable.
    _focusOnMap = makeKey;
    XMapRaised(_backend.display(), _window.get());
    XFlush(_backend.display());
}

void X11Window::hide() {
    // Besides unmapping, this sends the root window the notice that window managers expect, so
    // that a minimised window, which is unmapped already, is withdrawn too.
    XWithdrawWindow(_backend.display(), _window.get(), _backend.screen());
    XFlush(_backend.display());
}

void X11Window::requestContentSize(int width, int height) {
    // The hints go before the resize; a window manager would otherwise hold a window that is not
    // resizable to its old minimum and maximum.
    setSizeHints(width, height);
    XResizeWindow(_backend.display(), _window.get(), static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XFlush(_backend.display());
}

void X11Window::presentBackground() {
    // The server paints the window's background pixel; OpenGL views' windows inside it are left alone.
    XClearWindow(_backend.display(), _window.get());
    XFlush(_backend.display());
}

void X11Window::handle(const XEvent& event) {
    switch (event.type) {
    case Expose:
        // The count says how many Expose events of the same series follow. A series of 2, 1, 0
        // thus asks for one redraw, at its end.
        if (event.xexpose.count == 0)
            _sink->needsDisplay();
        break;
    case ConfigureNotify: {
        if (event.xconfigure.window != _window.get())
            break;
        // Where the content area is on screen, whatever frame a window manager put around it.
        int rootX = 0;
        int rootY = 0;
        ::Window child;
        Display* dpy = _backend.display();
        // The event's own position may be relative to a window manager's frame, so the server is
        // asked for the position on the root window. This is a round trip.
        XTranslateCoordinates(dpy, _window.get(), RootWindow(dpy, _backend.screen()), 0, 0, &rootX, &rootY,
                              &child);
        // The constructor's conversion turned round: a top at 380 and a height of 600 on a screen
        // 1080 high give a bottom at 1080 - 380 - 600 = 100.
        _sink->didMove(static_cast<float>(rootX),
                       static_cast<float>(_backend.screenHeight() - rootY - event.xconfigure.height));
        // A plain move has the same size and reports no resize. The new size is stored before the
        // sink is called, so that code it runs finds this object up to date.
        if (event.xconfigure.width != _width || event.xconfigure.height != _height) {
            _width = event.xconfigure.width;
            _height = event.xconfigure.height;
            _sink->didResize(_width, _height);
        }
        break;
    }
    case MapNotify:
        if (_focusOnMap && event.xmap.window == _window.get()) {
            // Cleared so that a later mapping, such as a return from the minimised state, does not
            // take the focus by itself.
            _focusOnMap = false;
            XSetInputFocus(_backend.display(), _window.get(), RevertToParent, CurrentTime);
        }
        break;
    case FocusIn:
        _sink->focusChanged(true);
        break;
    case FocusOut:
        _sink->focusChanged(false);
        break;
    case ClientMessage:
        // The message is a request and nothing has been closed yet; what happens is up to the
        // sink.
        if (event.xclient.message_type == _backend.atoms().wmProtocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == _backend.atoms().wmDeleteWindow)
            _sink->closeRequested();
        break;
    case DestroyNotify:
        // The order matters: the id is saved before forget() clears it, the children are recorded
        // while their listeners still exist, and the sink comes last because no member may be
        // touched after it.
        if (event.xdestroywindow.window == _window.get()) {
            ::Window xid = _window.get();
            _window.forget(); // the server destroyed it: nothing to send
            _backend.windowDestroyedWithChildren(this, xid);
            _sink->wasDestroyed(); // may delete this object
        }
        break;
    default:
        break;
    }
}

// ---- GlxContext ----------------------------------------------------------------------------------

// Forgets the view's drawable if another client destroyed the window it was in.
void GlxContext::dropChildIfGone() {
    // The fallback cannot be lost this way, since it sits in the root window and is not
    // registered. The child's colormap stays with the handle and is freed by its next reset().
    if (_child.get() != None && _backend.takeGone(_child.get()))
        _child.forget();
}

GlxContext::~GlxContext() {
    dropChildIfGone();
    Display* dpy = _backend.display();
    // GLX puts off destroying a context that is still current, so it is released first, and before
    // its drawables go.
    if (glXGetCurrentContext() == _context)
        glXMakeCurrent(dpy, None, nullptr);
    if (_child.get() != None)
        _backend.stopListening(_child.get());
    _child.reset();
    _fallback.reset();
    glXDestroyContext(dpy, _context);
    XFlush(dpy);
}

// Moves the context to another top-level window, or to none when `window` is null. The old child
// is always replaced, since it belongs to the window it was created in.
void GlxContext::attach(BackendWindow* window, const ViewPlacement& placement) {
    dropChildIfGone();
    Display* dpy = _backend.display();
    bool current = glXGetCurrentContext() == _context;
    if (_child.get() != None) {
        // The context steps over to the hidden window before its drawable is destroyed, so it is
        // never current on a window that no longer exists.
        if (current)
            glXMakeCurrent(dpy, _fallback.get(), _context);
        _backend.stopListening(_child.get());
        _child.reset();
    }
    if (auto* x11Window = static_cast<X11Window*>(window)) {
        _child = _backend.createChild(x11Window->xid(), _visual, placement);
        _backend.listen(_child.get(), x11Window);
        _placement = ViewPlacement{placement.x, placement.y, -1, -1};
        place(placement);
    }
    // A caller that had the context current keeps it so, now on the new child, or on the fallback
    // if there is none.
    if (current)
        makeCurrent();
}

// Needs an existing child. Sizes are clamped to 1 for the request, so a view of 0 × 40 becomes a
// window of 1 × 40 that is unmapped.
void GlxContext::place(const ViewPlacement& placement) {
    Display* dpy = _backend.display();
    bool empty = placement.width <= 0 || placement.height <= 0;
    XMoveResizeWindow(dpy, _child.get(), placement.x, placement.y,
                      static_cast<unsigned>(std::max(1, placement.width)),
                      static_cast<unsigned>(std::max(1, placement.height)));
    // X has no empty windows: an empty view hides its drawable.
    if (empty)
        XUnmapWindow(dpy, _child.get());
    else
        XMapWindow(dpy, _child.get());
    // Keeps the size as given, not as clamped; otherwise an empty view would look changed at every
    // update().
    _placement = placement;
}

void GlxContext::update(const ViewPlacement& placement) {
    dropChildIfGone();
    if (_child.get() == None)
        return;
    // Layout may call this without a change; returning here saves the server the requests.
    if (placement.x == _placement.x && placement.y == _placement.y && placement.width == _placement.width &&
        placement.height == _placement.height)
        return;
    place(placement);
}

bool GlxContext::makeCurrent() {
    dropChildIfGone();
    ::Window target = drawable();
    // Compares the drawable as well as the context: after attach() or the loss of the child, the
    // same context may have to move to another window.
    if (glXGetCurrentContext() == _context && glXGetCurrentDrawable() == target)
        return true;
    if (!glXMakeCurrent(_backend.display(), target, _context)) {
        NSLog("GLX: glXMakeCurrent failed");
        return false;
    }
    // The swap interval call acts on the current context, so it waits until one is current with a
    // child to draw to.
    if (!_swapIntervalSet && _child.get() != None) {
        // Frames are paced by the caller's timer, never by the display's retrace.
        _swapIntervalSet = true;
        _backend.setSwapInterval0();
    }
    return true;
}

// Shows the finished frame, or does nothing without a child. A swap names its drawable and does
// not need this context to be current, whereas glFlush acts on whichever context is, hence the
// check in the single-buffered case.
void GlxContext::present() {
    dropChildIfGone();
    if (_child.get() == None)
        return;
    if (_doubleBuffered)
        glXSwapBuffers(_backend.display(), _child.get());
    else if (glXGetCurrentContext() == _context)
        glFlush();
}

} // namespace

namespace {

// What a connection attempt wrote to standard error. A server that refuses a client sends its reason,
// and the X libraries print it there themselves; caught, it becomes part of our one line instead.
class StandardErrorCatcher {
public:
    StandardErrorCatcher() {
        // The pipe must not block: its write end stays open in this process, so a read from the
        // empty pipe in release() would otherwise wait for ever. If no pipe can be made, standard
        // error stays as it is and release() returns an empty string.
        if (pipe2(_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        // Whatever was buffered before belongs to the real standard error, so it is written out
        // before the switch.
        std::fflush(stderr);
        _saved = dup(STDERR_FILENO);
        if (_saved >= 0)
            dup2(_pipe[1], STDERR_FILENO);
    }
    ~StandardErrorCatcher() {
        restore();
        for (int fd : _pipe)
            if (fd >= 0)
                ::close(fd);
    }
    // A copy would close the same descriptors a second time.
    StandardErrorCatcher(const StandardErrorCatcher&) = delete;
    StandardErrorCatcher& operator=(const StandardErrorCatcher&) = delete;

    // Puts standard error back and returns what was written meanwhile, as one line.
    std::string release() {
        restore();
        std::string text;
        char buffer[512];
        ssize_t n;
        while (_pipe[0] >= 0 && (n = ::read(_pipe[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        // Newlines become spaces and those at the end go, so "refused\nno key\n" turns into
        // "refused no key".
        std::replace(text.begin(), text.end(), '\n', ' ');
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }

private:
    // Called by release() and again by the destructor; _saved at -1 makes the second call do
    // nothing. The flush comes before the switch so that buffered text still lands in the pipe.
    void restore() {
        if (_saved < 0)
            return;
        std::fflush(stderr);
        dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        _saved = -1;
    }

    int _pipe[2] = {-1, -1};
    int _saved = -1;
};

} // namespace

// Returns null, after a line saying why, when no display can be opened. The handlers are set first
// so that they are in place for everything the connection does.
std::unique_ptr<Backend> createX11Backend() {
    XSetErrorHandler(&onXError);
    XSetIOErrorHandler(&onXIOError);
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        NSLog("X11: cannot open a display: DISPLAY is not set");
        return nullptr;
    }
    StandardErrorCatcher catcher;
    errno = 0;
    DisplayHandle display(XOpenDisplay(nullptr));
    // Saved before release(), whose own calls may change errno. It was cleared above, so a value
    // other than 0 comes from the attempt to connect.
    int error = errno;
    std::string refusal = catcher.release();
    // The server's own words come first, then the system's error. EAGAIN names no useful cause, so
    // it counts as no answer.
    if (!display) {
        // Xlib tells no more than the server's reason, if it gave one, and the system call that failed.
        if (!refusal.empty())
            NSLog("X11: cannot open the display \"%s\": the server refused the connection: %s", name,
                  refusal.c_str());
        else if (error != 0 && error != EAGAIN)
            NSLog("X11: cannot open the display \"%s\": %s", name, std::strerror(error));
        else
            NSLog("X11: cannot open the display \"%s\": no X server answered at that name", name);
        return nullptr;
    }
    int errorBase = 0;
    int eventBase = 0;
    // A server without GLX costs a log line and no more at this point: the backend is still made,
    // so that windows can be used without OpenGL.
    if (!glXQueryExtension(display.get(), &errorBase, &eventBase))
        NSLog("X11: the X server has no GLX extension; OpenGL views cannot draw");
    return std::make_unique<X11Backend>(std::move(display));
}

} // namespace appkit
