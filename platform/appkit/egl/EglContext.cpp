#include "EglContext.h"
#include "EglReports.h"
#include "GLCommon.h"
#include "StandardErrorCatcher.h"

#include <AppKit/OpenGL.h>
#include <Foundation/NSLog.h>
#include <Foundation/RunLoop.h>

#include <EGL/eglext.h>

#include <cstdio>
#include <string>
#include <utility>

namespace appkit {

EglDisplay::EglDisplay(EGLenum platform, void* nativeDisplay, const char* unavailable) {
    listenToEglReports();
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display =
        getPlatformDisplay ? getPlatformDisplay(platform, nativeDisplay, nullptr) : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY) {
        NSLog("EGL: %s", unavailable);
        return;
    }
    EGLint major = 0;
    EGLint minor = 0;
    // Mesa says on standard error why it found no driver: that goes into our line, escaped. Had it
    // succeeded, what was written (a protocol log asked for with WAYLAND_DEBUG, say) goes on as it was.
    // What EGL reports on the way (a driver that did not load before one that did) goes with it.
    EglReports reports;
    StandardErrorCatcher catcher;
    bool initialized = eglInitialize(display, &major, &minor);
    EGLint error = eglGetError();
    std::string written = catcher.release();
    if (!initialized) {
        std::string said = reports.take();
        std::string printed = ns::printable(StandardErrorCatcher::oneLine(written));
        if (!printed.empty())
            said += (said.empty() ? "" : "; ") + printed;
        NSLog("EGL: eglInitialize failed (0x%x)%s%s", error, said.empty() ? "" : ": ", said.c_str());
        return;
    }
    std::fwrite(written.data(), 1, written.size(), stderr);
    if (!eglBindAPI(EGL_OPENGL_API)) {
        NSLog("EGL: desktop OpenGL is not available (0x%x)%s", eglGetError(), reports.tail().c_str());
        eglTerminate(display);
        return;
    }
    _display = display;
}

EglDisplay::~EglDisplay() {
    if (_display != EGL_NO_DISPLAY)
        eglTerminate(_display);
}

namespace {

// Makes `context` current on `surface` for as long as it lives, and what was current before current again
// after; `made` says whether it could.
class MadeCurrent {
public:
    MadeCurrent(EGLDisplay display, EGLSurface surface, EGLContext context)
        : _display(display), _context(eglGetCurrentContext()), _draw(eglGetCurrentSurface(EGL_DRAW)),
          _read(eglGetCurrentSurface(EGL_READ)) {
        _changed = _context != context || _draw != surface || _read != surface;
        made = !_changed || eglMakeCurrent(display, surface, surface, context);
    }
    ~MadeCurrent() {
        if (_changed)
            eglMakeCurrent(_display, _draw, _read, _context);
    }
    MadeCurrent(const MadeCurrent&) = delete;
    MadeCurrent& operator=(const MadeCurrent&) = delete;

    bool made;

private:
    EGLDisplay _display;
    EGLContext _context;
    EGLSurface _draw;
    EGLSurface _read;
    bool _changed;
};

// A new context, current with no surface for a while, and what was current before current again after (see
// ContextSwitch, GLCommon.h).
class NewContextSwitch final : public ContextSwitch {
public:
    NewContextSwitch(EGLDisplay display, EGLContext context) : _display(display), _context(context) {}

    void saveCurrent() override {
        _savedContext = eglGetCurrentContext();
        _savedDraw = eglGetCurrentSurface(EGL_DRAW);
        _savedRead = eglGetCurrentSurface(EGL_READ);
    }
    bool makeCurrent() override {
        EglReports reports;
        if (eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, _context))
            return true;
        NSLog("EGL: cannot make the new context current to check its version (0x%x)%s", eglGetError(),
              reports.tail().c_str());
        return false;
    }
    void restoreSaved() override { eglMakeCurrent(_display, _savedDraw, _savedRead, _savedContext); }

private:
    EGLDisplay _display;
    EGLContext _context;
    EGLContext _savedContext = EGL_NO_CONTEXT;
    EGLSurface _savedDraw = EGL_NO_SURFACE;
    EGLSurface _savedRead = EGL_NO_SURFACE;
};

class EglPixelFormat final : public PlatformPixelFormat {
public:
    explicit EglPixelFormat(EGLConfig chosen) : config(chosen) {}
    EGLConfig config;
};

class EglContext final : public PlatformContext {
public:
    EglContext(EglDrawables& drawables, EGLConfig config, EGLContext context)
        : _drawables(drawables), _display(drawables.display()), _config(config), _context(context) {}

    ~EglContext() override {
        // Deleting a fence needs its context current. Unbinding comes before eglDestroyContext,
        // which otherwise puts off the destruction until the context is no longer current.
        if (isCurrent()) {
            for (GLsync& fence : _inFlight)
                if (fence)
                    glDeleteSync(std::exchange(fence, nullptr));
            eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        _drawable.reset();
        eglDestroyContext(_display, _context);
    }

    void attach(PlatformWindow* window, const ViewPlacement& placement) override {
        // Held to the end of the method, so that the old surface goes only after makeCurrent has
        // had its chance to bind the new one, or none when window is null or no drawable could be
        // had.
        std::unique_ptr<EglDrawable> old = std::move(_drawable);
        _width = placement.width;
        _height = placement.height;
        if (window)
            _drawable = _drawables.createDrawable(_config, *window, placement);
        if (isCurrent())
            makeCurrent();
    }

    void update(const ViewPlacement& placement) override {
        if (!_drawable || (placement.width == _width && placement.height == _height))
            return;
        _width = placement.width;
        _height = placement.height;
        // resize may replace the surface while the context stays bound to the old one; comparing
        // handles shows whether it has to be bound again. If the context is not current, the next
        // makeCurrent picks up the new surface.
        EGLSurface before = _drawable->surface();
        _drawable->resize(_width, _height);
        if (_drawable->surface() != before && isCurrent())
            makeCurrent();
    }

    bool makeCurrent() override {
        EGLSurface surface = this->surface();
        if (isCurrent() && eglGetCurrentSurface(EGL_DRAW) == surface)
            return true;
        EglReports reports;
        if (!eglMakeCurrent(_display, surface, surface, _context)) {
            NSLog("EGL: eglMakeCurrent failed (0x%x)%s", eglGetError(), reports.tail().c_str());
            return false;
        }
        _swapInterval.madeCurrent(surface != EGL_NO_SURFACE && _drawables.surfaceType() == EGL_WINDOW_BIT,
                                  [this] { eglSwapInterval(_display, 0); });
        return true;
    }

    // A frame kept for later (see FrameClock.h) goes out while another context may be current: this one
    // is current for the swap, and the other again after.
    bool present() override {
        if (!_drawable)
            return false; // no drawable: nothing went out
        if (!_drawable->readyToPresent())
            return false;
        MadeCurrent current(_display, _drawable->surface(), _context);
        if (!current.made) {
            NSLog("EGL: eglMakeCurrent failed to present a frame (0x%x)", eglGetError());
            return false;
        }
        _drawable->willPresent();
        // Nothing paces a pbuffer, and a swap that never waits would let a loop that presents faster than
        // the renderer draws queue frames without bound. As a window's swap chain does, at most two frames
        // are in flight: presenting one waits until the one before the last has been drawn. (A window
        // surface's swap copies the frame out, drawn.)
        bool fenced = _drawables.surfaceType() == EGL_PBUFFER_BIT;
        if (fenced)
            _inFlight[_next] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        {
            // A swap that fails fails with every frame: said once.
            EglReports reports;
            if (!eglSwapBuffers(_display, _drawable->surface()) && !std::exchange(_swapFailureSaid, true))
                NSLog("EGL: eglSwapBuffers failed (0x%x)%s; frames that fail the same way are not logged",
                      eglGetError(), reports.tail().c_str());
        }
        _next = (_next + 1) % 2;
        if (fenced && _inFlight[_next]) {
            waitUntilDrawn(_inFlight[_next]);
            glDeleteSync(_inFlight[_next]);
            _inFlight[_next] = nullptr;
        }
        return true;
    }

    EGLContext handle() const { return _context; }

private:
    bool isCurrent() const { return eglGetCurrentContext() == _context; }
    // Waits until the frame `fence` follows has been drawn, kFrameWaitLimit at most. The driver waits in
    // slices; between them the run loop's bounded wait looks, without sleeping, whether a signal woke the
    // loop, and one ends the wait: a signal that comes while the renderer is behind is acted on within a
    // slice.
    static void waitUntilDrawn(GLsync fence) {
        ns::RunLoop& loop = ns::RunLoop::current();
        int64_t deadline = loop.now() + kFrameWaitLimit;
        GLbitfield flags = GL_SYNC_FLUSH_COMMANDS_BIT; // the frame's commands go to the driver first
        while (glClientWaitSync(fence, flags, kFrameWaitSlice) == GL_TIMEOUT_EXPIRED) {
            flags = 0;
            if (loop.now() >= deadline || loop.waitUntil(0) == ns::RunLoop::Wait::WokenUp)
                return;
        }
    }
    EGLSurface surface() const { return _drawable ? _drawable->surface() : EGL_NO_SURFACE; }

    EglDrawables& _drawables;
    ZeroSwapInterval _swapInterval;
    bool _swapFailureSaid = false;
    EGLDisplay _display;
    EGLConfig _config;
    EGLContext _context;
    std::unique_ptr<EglDrawable> _drawable;
    int _width = 0;
    int _height = 0;
    static constexpr int64_t kFrameWaitLimit = 1'000'000'000; // nanoseconds
    static constexpr GLuint64 kFrameWaitSlice = 10'000'000;   // nanoseconds
    GLsync _inFlight[2] = {nullptr, nullptr};
    int _next = 0;
};

class EglContextProvider final : public ContextProvider {
public:
    explicit EglContextProvider(std::unique_ptr<EglDrawables> drawables) : _drawables(std::move(drawables)) {}

    std::unique_ptr<PlatformPixelFormat> createPixelFormat(const PixelFormatRequest& request) override {
        EGLDisplay display = _drawables->display();
        if (display == EGL_NO_DISPLAY) {
            NSLog("EGL: no display; no pixel format");
            return nullptr;
        }
        int channel = channelBits(request);
        // The colour, alpha and depth sizes are minima to eglChooseConfig: a depthSize of 16 may
        // be met by a 24-bit buffer. Only the first of its sorted matches is taken.
        const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                     _drawables->surfaceType(),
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
        EglReports reports;
        if (!eglChooseConfig(display, attributes, &config, 1, &count)) {
            NSLog("EGL: eglChooseConfig failed (0x%x)%s", eglGetError(), reports.tail().c_str());
            return nullptr;
        }
        // Finding nothing is no error to EGL: the call succeeds with a count of 0, so this needs a
        // test of its own.
        if (count < 1) {
            logNoMatchingConfiguration("EGL", request);
            return nullptr;
        }
        return std::make_unique<EglPixelFormat>(config);
    }

    std::unique_ptr<PlatformContext> createContext(PlatformPixelFormat& format,
                                                   PlatformContext* share) override {
        EGLDisplay display = _drawables->display();
        EGLConfig config = static_cast<EglPixelFormat&>(format).config;
        EGLContext shared = share ? static_cast<EglContext*>(share)->handle() : EGL_NO_CONTEXT;
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     2,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     1,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                     EGL_NONE};
        EglReports reports;
        EGLContext context = eglCreateContext(display, config, shared, attributes);
        if (context == EGL_NO_CONTEXT) {
            NSLog("EGL: eglCreateContext failed (0x%x)%s", eglGetError(), reports.tail().c_str());
            return nullptr;
        }
        auto result = std::make_unique<EglContext>(*_drawables, config, context);
        NewContextSwitch versionCheck(display, context);
        if (!hasMinimumVersion("EGL", versionCheck))
            return nullptr;
        return result;
    }

    void clearCurrentContext() override {
        // EGL_NO_DISPLAY is no valid argument to eglMakeCurrent, and without a display this
        // provider has made no context to unbind.
        if (_drawables->display() != EGL_NO_DISPLAY)
            eglMakeCurrent(_drawables->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }

private:
    std::unique_ptr<EglDrawables> _drawables;
};

} // namespace

std::unique_ptr<ContextProvider> createEglContextProvider(std::unique_ptr<EglDrawables> drawables) {
    return std::make_unique<EglContextProvider>(std::move(drawables));
}

} // namespace appkit
