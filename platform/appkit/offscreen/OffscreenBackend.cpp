// The offscreen backend: windows that exist only in memory, and OpenGL through EGL on Mesa's surfaceless
// platform with one pbuffer per view at the view's size. A pbuffer presented by present() stands in for
// a double-buffered drawable. Window events are delivered from the run loop, as a window system would.

#include "../Backend.h"

#include <AppKit/OpenGL.h>
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace appkit {

namespace {

// Declared ahead because a window keeps a reference to its backend; the window methods that call
// post() and forget() are defined at the end, once the backend is complete.
class OffscreenBackend;

// A window here is a visibility flag, a size and a sink. Anything it has to tell the sink goes
// through the backend's queue, so the caller of show() or requestContentSize() gets control back
// before the sink hears of it.
class OffscreenWindow final : public BackendWindow {
public:
    // The size is truncated to whole pixels: a content width of 640.9 becomes 640.
    OffscreenWindow(OffscreenBackend& backend, const WindowDescription& description, WindowEventSink* sink)
        : _backend(backend), _sink(sink), _width(static_cast<int>(description.contentRect.size.width)),
          _height(static_cast<int>(description.contentRect.size.height)) {}
    ~OffscreenWindow() override;

    void setTitle(const char*) override {}
    void show(bool makeKey) override;
    // Queued events stay queued; deliverEvents checks visible() when an Expose comes up, so a
    // window shown and hidden within one round is not drawn.
    void hide() override { _visible = false; }
    void requestContentSize(int width, int height) override;
    void presentBackground() override {} // the background is all in memory

    WindowEventSink* sink() const { return _sink; }
    bool visible() const { return _visible; }

private:
    // Must outlive the window, whose destructor calls forget() on it.
    OffscreenBackend& _backend;
    WindowEventSink* _sink;
    int _width;
    int _height;
    bool _visible = false;
};

// What the window system would report, queued until the run loop comes round.
struct PendingEvent {
    enum class Kind { Expose, Resize, Focus } kind;
    // Borrowed; the window's destructor removes its events, so a queued pointer does not dangle.
    OffscreenWindow* window;
    // The size is read for Resize alone; Expose and Focus are posted with zeros.
    int width;
    int height;
};

class EglPixelFormat final : public BackendPixelFormat {
public:
    explicit EglPixelFormat(EGLConfig chosen) : config(chosen) {}
    EGLConfig config;
};

// Owns one EGL context and at most one pbuffer. attach() and update() replace the pbuffer, and
// both rebind the context when it is current, so that drawing goes on into the new one.
class EglContext final : public BackendContext {
public:
    EglContext(EGLDisplay display, EGLConfig config, EGLContext context)
        : _display(display), _config(config), _context(context) {}
    ~EglContext() override {
        // Deleting a fence is a GL call and needs this context current, so it comes before the
        // unbinding. EGL puts off destroying a context or surface that is still current, so the
        // unbinding comes before both destroy calls.
        if (eglGetCurrentContext() == _context) {
            for (GLsync& fence : _inFlight)
                if (fence)
                    glDeleteSync(std::exchange(fence, nullptr));
            eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        destroySurface(_surface);
        eglDestroyContext(_display, _context);
    }

    void attach(BackendWindow* window, const ViewPlacement& placement) override {
        // The old pbuffer is kept until the context has been moved to the new one, because it may
        // be what the context is drawing to now.
        EGLSurface old = _surface;
        _surface = EGL_NO_SURFACE;
        // With no window the context is left without a surface, and present() and update() then do
        // nothing until the next attach().
        _width = _height = 0;
        if (window)
            resize(placement);
        if (eglGetCurrentContext() == _context)
            makeCurrent();
        destroySurface(old);
    }

    void update(const ViewPlacement& placement) override {
        // A view that only moved keeps its pbuffer, since position means nothing to memory that is
        // never on a screen.
        if (_surface == EGL_NO_SURFACE || (placement.width == _width && placement.height == _height))
            return;
        EGLSurface old = _surface;
        resize(placement);
        if (eglGetCurrentContext() == _context)
            makeCurrent();
        destroySurface(old);
    }

    bool makeCurrent() override {
        // The surface is compared as well as the context: after attach() or update() the context
        // is still current, but on the old pbuffer, and has to be bound again.
        if (eglGetCurrentContext() == _context && eglGetCurrentSurface(EGL_DRAW) == _surface)
            return true;
        if (!eglMakeCurrent(_display, _surface, _surface, _context)) {
            NSLog("EGL: eglMakeCurrent failed (0x%x)", eglGetError());
            return false;
        }
        return true;
    }

    // A pbuffer swap never waits, so a loop that presents faster than the renderer draws would queue
    // frames without bound. Like a window's swap chain, at most two frames are in flight: presenting
    // one waits until the one before the last has been drawn.
    void present() override {
        if (_surface == EGL_NO_SURFACE)
            return;
        // The fence calls act on whatever context is current, so without this one current the swap
        // goes ahead with no fence and no wait.
        bool current = eglGetCurrentContext() == _context;
        // Set before the swap, so that it marks the end of this frame's commands.
        if (current)
            _inFlight[_next] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        eglSwapBuffers(_display, _surface);
        _next = (_next + 1) % 2;
        // After the step _next names the older frame's slot. The first present() fills slot 0,
        // looks at slot 1, finds it empty and returns at once; the second fills slot 1 and waits
        // on slot 0, the first frame.
        if (current && _inFlight[_next]) {
            // The flush bit sends the queued commands off first, as a fence that was never
            // submitted would not signal. The wait ends after one second at the latest and its
            // result is not looked at, so a stalled renderer slows the loop but does not hang it.
            glClientWaitSync(_inFlight[_next], GL_SYNC_FLUSH_COMMANDS_BIT, kFrameWaitLimitNs);
            glDeleteSync(_inFlight[_next]);
            _inFlight[_next] = nullptr;
        }
    }

    EGLContext handle() const { return _context; }

private:
    // A pbuffer of the view's size; at least one pixel each way, since EGL has no empty surfaces.
    void resize(const ViewPlacement& placement) {
        // The view's own size is recorded, not the clamped one, because update() compares against
        // it: a view of 0x300 gets a 1x300 pbuffer, and a later update to 0x300 still counts as
        // unchanged.
        _width = placement.width;
        _height = placement.height;
        const EGLint attributes[] = {EGL_WIDTH, std::max(1, _width), EGL_HEIGHT, std::max(1, _height),
                                     EGL_NONE};
        _surface = eglCreatePbufferSurface(_display, _config, attributes);
        if (_surface == EGL_NO_SURFACE)
            NSLog("EGL: eglCreatePbufferSurface %dx%d failed (0x%x)", _width, _height, eglGetError());
    }

    void destroySurface(EGLSurface surface) {
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(_display, surface);
    }

    EGLDisplay _display;
    // Kept because each new pbuffer has to be made with the configuration the context was created
    // for.
    EGLConfig _config;
    EGLContext _context;
    EGLSurface _surface = EGL_NO_SURFACE;
    int _width = 0;
    int _height = 0;
    // One second, in nanoseconds.
    static constexpr GLuint64 kFrameWaitLimitNs = 1000000000;
    GLsync _inFlight[2] = {nullptr, nullptr};
    int _next = 0;
};

// Owns the EGL display and the queue of window events. Without a usable display windows still work
// and get their events; only pixel formats, and so contexts, are refused.
class OffscreenBackend final : public Backend {
public:
    OffscreenBackend() {
        // The run loop keeps a plain pointer to this object and hands it back to deliverEvents as
        // its context.
        ns::RunLoop::current().addBeforeSleep(&OffscreenBackend::deliverEvents, this);
        openDisplay();
    }

    const char* name() const override { return "offscreen"; }

    std::unique_ptr<BackendWindow> createWindow(const WindowDescription& description,
                                                WindowEventSink* sink) override {
        return std::make_unique<OffscreenWindow>(*this, description, sink);
    }

    std::unique_ptr<BackendPixelFormat> createPixelFormat(const PixelFormatRequest& request) override {
        if (_display == EGL_NO_DISPLAY) {
            NSLog("EGL: no display; no pixel format");
            return nullptr;
        }
        // Splits the colour bits over three channels, rounding up: 24 gives 8 each, 16 gives 6.
        // EGL takes these sizes as minimums, so the configuration may have more.
        int channel = (request.colorSize + 2) / 3;
        const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_CONFORMANT,
                                     EGL_OPENGL_BIT,
                                     EGL_COLOR_BUFFER_TYPE,
                                     EGL_RGB_BUFFER,
                                     EGL_RED_SIZE,
                                     channel,
                                     EGL_GREEN_SIZE,
                                     channel,
                                     EGL_BLUE_SIZE,
                                     channel,
                                     EGL_ALPHA_SIZE,
                                     request.alphaSize,
                                     EGL_DEPTH_SIZE,
                                     request.depthSize,
                                     EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // The call also succeeds when nothing matches, leaving the count at 0, so both are tested.
        if (!eglChooseConfig(_display, attributes, &config, 1, &count) || count < 1) {
            NSLog("EGL: no framebuffer configuration has colour %d, alpha %d, depth %d", request.colorSize,
                  request.alphaSize, request.depthSize);
            return nullptr;
        }
        return std::make_unique<EglPixelFormat>(config);
    }

    std::unique_ptr<BackendContext> createContext(BackendPixelFormat& format,
                                                  BackendContext* share) override {
        // The casts rely on the format and the shared context having been made by this backend.
        EGLConfig config = static_cast<EglPixelFormat&>(format).config;
        EGLContext shared = share ? static_cast<EglContext*>(share)->handle() : EGL_NO_CONTEXT;
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
        EGLContext context = eglCreateContext(_display, config, shared, attributes);
        if (context == EGL_NO_CONTEXT) {
            NSLog("EGL: eglCreateContext failed (0x%x)", eglGetError());
            return nullptr;
        }
        // Wrapped before the version check, so that a refused context is destroyed on return by
        // its owner.
        auto result = std::make_unique<EglContext>(_display, config, context);
        if (!checkVersion(context))
            return nullptr;
        return result;
    }

    void clearCurrentContext() override {
        if (_display != EGL_NO_DISPLAY)
            eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }

    void post(PendingEvent event) { _pending.push_back(event); }
    void forget(OffscreenWindow* window) {
        std::erase_if(_pending, [window](const PendingEvent& event) { return event.window == window; });
    }

private:
    void openDisplay() {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            _display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (_display == EGL_NO_DISPLAY) {
            NSLog("EGL: Mesa's surfaceless platform is not available; offscreen windows cannot draw");
            return;
        }
        EGLint major = 0;
        EGLint minor = 0;
        if (!eglInitialize(_display, &major, &minor)) {
            NSLog("EGL: eglInitialize failed (0x%x); offscreen windows cannot draw", eglGetError());
            // Put back to no display, since that is what createPixelFormat and clearCurrentContext
            // test.
            _display = EGL_NO_DISPLAY;
            return;
        }
        // EGL creates OpenGL ES contexts unless told otherwise, so this has to come before
        // createContext.
        if (!eglBindAPI(EGL_OPENGL_API)) {
            NSLog("EGL: desktop OpenGL is not available (0x%x)", eglGetError());
            eglTerminate(_display);
            _display = EGL_NO_DISPLAY;
        }
    }

    // Refuses contexts older than OpenGL 2.1, whose GLSL cannot compile version 1.20 shaders.
    bool checkVersion(EGLContext context) {
        // The version can only be asked of a current context, so the caller's binding is saved
        // here and put back below, whether or not the check passes.
        EGLContext previousContext = eglGetCurrentContext();
        EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
        EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
        bool ok = false;
        if (eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            int major = 0;
            int minor = 0;
            // Only the leading numbers are read: "3.1 Mesa" passes on its major version, "2.1" on
            // its minor, and "2.0" is refused.
            ok = version && std::sscanf(version, "%d.%d", &major, &minor) == 2 &&
                 (major > 2 || (major == 2 && minor >= 1));
            if (!ok)
                NSLog("EGL: the context's OpenGL version \"%s\" is older than 2.1", version ? version : "");
        }
        eglMakeCurrent(_display, previousDraw, previousRead, previousContext);
        return ok;
    }

    static void deliverEvents(void* context) {
        auto* self = static_cast<OffscreenBackend*>(context);
        // Runs until the queue is empty, so events that a sink causes to be posted are delivered
        // in the same round, in the order posted.
        while (!self->_pending.empty()) {
            // Copied and removed before the sink is called: the sink may post events or destroy
            // windows, and both change the queue. The window is not touched after its sink
            // returns, so it may be gone by then.
            PendingEvent event = self->_pending.front();
            self->_pending.erase(self->_pending.begin());
            switch (event.kind) {
            case PendingEvent::Kind::Resize:
                event.window->sink()->didResize(event.width, event.height);
                break;
            case PendingEvent::Kind::Expose:
                if (event.window->visible())
                    event.window->sink()->needsDisplay();
                break;
            case PendingEvent::Kind::Focus:
                event.window->sink()->focusChanged(true);
                break;
            }
        }
    }

    EGLDisplay _display = EGL_NO_DISPLAY;
    std::vector<PendingEvent> _pending;
};

OffscreenWindow::~OffscreenWindow() {
    _backend.forget(this);
}

void OffscreenWindow::show(bool makeKey) {
    _visible = true;
    // Expose is queued ahead of Focus, so the window is asked to draw before it is told that it
    // has the focus.
    _backend.post({PendingEvent::Kind::Expose, this, 0, 0});
    if (makeKey)
        _backend.post({PendingEvent::Kind::Focus, this, 0, 0});
}

void OffscreenWindow::requestContentSize(int width, int height) {
    _width = width;
    _height = height;
    // Requests are not merged: asking for 640x480 and then 800x600 reports both sizes, the last
    // one last.
    _backend.post({PendingEvent::Kind::Resize, this, width, height});
}

} // namespace

std::unique_ptr<Backend> createOffscreenBackend() {
    return std::make_unique<OffscreenBackend>();
}

} // namespace appkit
