// The bare baseline: brenvix's frame (same shaders, mesh, texture, matrices, clear colour and draw
// calls) at 480 × 480, written straight against Xlib + GLX, wayland-client + EGL or EGL alone, with no
// platform layer.
//
//   bare_cube BACKEND frames N        unthrottled: N frames, then prints frames per second
//   bare_cube BACKEND paced S         60 Hz for S seconds on drift-free deadlines; prints the frame
//                                     count, skipped deadlines and interval deviations
//   bare_cube BACKEND first-frame P   exits right after the first presented frame, written to P
//   bare_cube wayland shown S         as paced, and each frame as the compositor showed it (see
//                                     ShownFrames.h)
//
// SIGTERM or SIGINT ends a paced loop early, with the figures of the frames so far. With
// `--swap-interval 1` first, the swap on X11 and Wayland waits as the driver's own throttle has it (on
// Wayland, Mesa's: for the compositor's frame callback of the swap before); by default it never waits.
//
// BACKEND is x11, wayland or offscreen. On Wayland the window takes the path brenvix's takes on Weston:
// an xdg-shell toplevel decorated by libdecor, the window background in an shm buffer, and the frame in
// an EGL subsurface presented without waiting for the compositor.

#include "AllocationCounter.h"
#include "BrenvixAnimation.h"
#include "BrenvixSceneData.h"
#include "ShownFrames.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <libdecor.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow" // the feedback request has its type's name
#include "presentation-time-client-protocol.h"
#pragma GCC diagnostic pop
#include "xdg-shell-client-protocol.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <png.h>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 480;

// Set by SIGTERM or SIGINT: the paced loop ends at its next frame.
volatile std::sig_atomic_t endRequested = 0;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bare_cube: %s\n", what);
    std::exit(1);
}

int64_t now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// ---- The two ways to a drawable -----------------------------------------------------------------

struct Surface {
    virtual ~Surface() = default;
    virtual void present() = 0;
};

// An initialised EGL display of `platform` with desktop OpenGL bound, and a configuration of brenvix's
// preferred format for surfaces of `surfaceType`.
EGLDisplay eglDisplayFor(EGLenum platform, void* native) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getPlatformDisplay(platform, native, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
        die("no EGL display");
    return display;
}

EGLConfig eglConfigFor(EGLDisplay display, EGLint surfaceType) {
    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 surfaceType,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_DEPTH_SIZE,
                                 24,
                                 EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1)
        die("no EGL configuration");
    return config;
}

// An OpenGL 2.1 context made current on `surface`.
EGLContext eglContextOn(EGLDisplay display, EGLConfig config, EGLSurface surface) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, surface, surface, context))
        die("no EGL context");
    return context;
}

struct GlxSurface final : Surface {
    Display* display = nullptr;
    Window window = 0;
    GLXContext context = nullptr;

    explicit GlxSurface(int swapInterval) {
        display = XOpenDisplay(nullptr);
        if (!display)
            die("cannot open the display");
        int screen = DefaultScreen(display);
        const int attributes[] = {GLX_X_RENDERABLE,
                                  True,
                                  GLX_DRAWABLE_TYPE,
                                  GLX_WINDOW_BIT,
                                  GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT,
                                  GLX_DOUBLEBUFFER,
                                  True,
                                  GLX_RED_SIZE,
                                  8,
                                  GLX_GREEN_SIZE,
                                  8,
                                  GLX_BLUE_SIZE,
                                  8,
                                  GLX_ALPHA_SIZE,
                                  8,
                                  GLX_DEPTH_SIZE,
                                  24,
                                  None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
        if (!configs || count == 0)
            die("no framebuffer configuration");
        GLXFBConfig config = configs[0];
        XFree(configs);
        XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
        XSetWindowAttributes windowAttributes = {};
        windowAttributes.colormap =
            XCreateColormap(display, RootWindow(display, screen), visual->visual, AllocNone);
        windowAttributes.event_mask = StructureNotifyMask;
        window = XCreateWindow(display, RootWindow(display, screen), 200, 200, kSize, kSize, 0, visual->depth,
                               InputOutput, visual->visual, CWColormap | CWEventMask, &windowAttributes);
        XFree(visual);
        XStoreName(display, window, "bare cube");
        XMapWindow(display, window);
        XEvent event;
        do
            XNextEvent(display, &event);
        while (event.type != MapNotify);
        auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
        const int contextAttributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                         2,
                                         GLX_CONTEXT_MINOR_VERSION_ARB,
                                         1,
                                         GLX_CONTEXT_PROFILE_MASK_ARB,
                                         GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                         None};
        context = create(display, config, nullptr, True, contextAttributes);
        if (!context || !glXMakeCurrent(display, window, context))
            die("no GLX context");
        auto setSwapInterval = reinterpret_cast<int (*)(unsigned)>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
        if (setSwapInterval)
            setSwapInterval(static_cast<unsigned>(swapInterval));
    }
    ~GlxSurface() override {
        glXMakeCurrent(display, None, nullptr);
        glXDestroyContext(display, context);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    void present() override {
        glXSwapBuffers(display, window);
        while (XPending(display) > 0) { // keep the connection drained, as any client must
            XEvent event;
            XNextEvent(display, &event);
        }
    }
};

struct EglSurface final : Surface {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;

    EglSurface() {
        display = eglDisplayFor(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
        EGLConfig config = eglConfigFor(display, EGL_PBUFFER_BIT);
        const EGLint size[] = {EGL_WIDTH, kSize, EGL_HEIGHT, kSize, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size);
        context = eglContextOn(display, config, surface);
    }
    ~EglSurface() override {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        eglDestroySurface(display, surface);
        eglTerminate(display);
    }
    // Like any loop drawing into a pbuffer, keep at most two frames in flight: without it llvmpipe queues
    // frames without bound (1.6 GB after 100,000 frames).
    void present() override {
        inFlight[next] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        eglSwapBuffers(display, surface);
        next = (next + 1) % 2;
        if (inFlight[next]) {
            glClientWaitSync(inFlight[next], GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
            glDeleteSync(inFlight[next]);
            inFlight[next] = nullptr;
        }
    }
    GLsync inFlight[2] = {nullptr, nullptr};
    int next = 0;
};

struct WaylandSurface final : Surface {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_subcompositor* subcompositor = nullptr;
    wl_shm* shm = nullptr;
    wp_presentation* presentation = nullptr;
    // With `presentation`: each commit's feedback, in commit order, once the compositor has told it.
    std::vector<bench::Shown>* shown = nullptr;
    libdecor* decorator = nullptr;
    libdecor_frame* frame = nullptr;
    wl_surface* window = nullptr;
    wl_surface* view = nullptr;
    wl_subsurface* subsurface = nullptr;
    wl_egl_window* eglWindow = nullptr;
    wl_buffer* background = nullptr;
    bool configured = false;
    EGLDisplay eglDisplay = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    GLsync inFlight[2] = {nullptr, nullptr};
    int next = 0;
    bool viewMapped = false;

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<WaylandSurface*>(data);
        if (std::strcmp(interface, wl_compositor_interface.name) == 0)
            self->compositor =
                static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0)
            self->subcompositor = static_cast<wl_subcompositor*>(
                wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
        else if (std::strcmp(interface, wl_shm_interface.name) == 0)
            self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (std::strcmp(interface, wp_presentation_interface.name) == 0)
            self->presentation = static_cast<wp_presentation*>(
                wl_registry_bind(registry, name, &wp_presentation_interface, 1));
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}

    static void configure(libdecor_frame* frame, libdecor_configuration* configuration, void* data) {
        auto* self = static_cast<WaylandSurface*>(data);
        libdecor_state* state = libdecor_state_new(kSize, kSize);
        libdecor_frame_commit(frame, state, configuration);
        libdecor_state_free(state);
        wl_surface_attach(self->window, self->background, 0, 0);
        wl_surface_damage_buffer(self->window, 0, 0, kSize, kSize);
        wl_surface_commit(self->window);
        self->configured = true;
    }
    static void close(libdecor_frame*, void*) {}

    // A commit's feedback: its slot in `shown` holds what the compositor told. (Those still untold when
    // the loop ends are left as they are.)
    struct Feedback {
        WaylandSurface* self;
        std::size_t slot;
    };
    static void syncOutput(void*, struct wp_presentation_feedback*, wl_output*) {}
    static void presented(void* data, struct wp_presentation_feedback* feedback, uint32_t secondsHigh,
                          uint32_t secondsLow, uint32_t nanoseconds, uint32_t refresh, uint32_t counterHigh,
                          uint32_t counterLow, uint32_t) {
        auto* asked = static_cast<Feedback*>(data);
        int64_t seconds = static_cast<int64_t>(uint64_t{secondsHigh} << 32 | secondsLow);
        (*asked->self->shown)[asked->slot] = {true, seconds * 1000000000 + nanoseconds, refresh,
                                              uint64_t{counterHigh} << 32 | counterLow};
        wp_presentation_feedback_destroy(feedback);
        delete asked;
    }
    static void discarded(void* data, struct wp_presentation_feedback* feedback) {
        auto* asked = static_cast<Feedback*>(data);
        (*asked->self->shown)[asked->slot] = {false, 0, 0, 0};
        wp_presentation_feedback_destroy(feedback);
        delete asked;
    }
    static void commit(libdecor_frame*, void* data) {
        wl_surface_commit(static_cast<WaylandSurface*>(data)->window);
    }

    explicit WaylandSurface(int swapInterval) {
        display = wl_display_connect(nullptr);
        if (!display)
            die("cannot connect to the compositor");
        static const wl_registry_listener listener = {&global, &globalRemove};
        wl_registry_add_listener(wl_display_get_registry(display), &listener, this);
        wl_display_roundtrip(display);
        if (!compositor || !subcompositor || !shm)
            die("the compositor lacks what a window needs");
        background = solidBuffer();
        window = wl_compositor_create_surface(compositor);
        static libdecor_interface decoratorInterface = {};
        decorator = libdecor_new(display, &decoratorInterface);
        static libdecor_frame_interface frameInterface = [] {
            libdecor_frame_interface result{};
            result.configure = &configure;
            result.close = &close;
            result.commit = &commit;
            return result;
        }();
        frame = libdecor_decorate(decorator, window, &frameInterface, this);
        libdecor_frame_set_title(frame, "bare cube");
        libdecor_frame_set_app_id(frame, "bare_cube");
        // The view's subsurface comes before the window is mapped, placed, as brenvix's does.
        view = wl_compositor_create_surface(compositor);
        subsurface = wl_subcompositor_get_subsurface(subcompositor, view, window);
        wl_subsurface_set_position(subsurface, 0, 0);
        wl_subsurface_set_desync(subsurface);
        libdecor_frame_map(frame);
        while (!configured && wl_display_dispatch(display) >= 0) {
        }

        eglDisplay = eglDisplayFor(EGL_PLATFORM_WAYLAND_KHR, display);
        EGLConfig config = eglConfigFor(eglDisplay, EGL_WINDOW_BIT);
        eglWindow = wl_egl_window_create(view, kSize, kSize);
        auto createSurface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
            eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
        surface = createSurface(eglDisplay, config, eglWindow, nullptr);
        context = eglContextOn(eglDisplay, config, surface);
        eglSwapInterval(eglDisplay, swapInterval);
    }
    ~WaylandSurface() override {
        eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(eglDisplay, context);
        eglDestroySurface(eglDisplay, surface);
        wl_egl_window_destroy(eglWindow);
        wl_subsurface_destroy(subsurface);
        wl_surface_destroy(view);
        libdecor_frame_unref(frame);
        wl_surface_destroy(window);
        wl_buffer_destroy(background);
        libdecor_unref(decorator);
        eglTerminate(eglDisplay);
        wl_display_disconnect(display);
    }

    wl_buffer* solidBuffer() {
        std::size_t size = static_cast<std::size_t>(kSize) * kSize * 4;
        int fd = memfd_create("bare-cube", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            die("no shared memory");
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        std::fill_n(static_cast<uint32_t*>(memory), size / 4, 0xffececec);
        munmap(memory, size);
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
        wl_buffer* buffer =
            wl_shm_pool_create_buffer(pool, 0, kSize, kSize, kSize * 4, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        ::close(fd);
        return buffer;
    }

    // Serves the connection until every commit's feedback has been told, for 200 ms at most (the
    // compositor tells within a refresh or two).
    void settleFeedback() {
        int64_t until = now() + 200000000;
        auto untold = [&] {
            return std::any_of(shown->begin(), shown->end(),
                               [](const bench::Shown& commit) { return commit.when < 0; });
        };
        while (untold() && now() < until) {
            while (wl_display_prepare_read(display) != 0)
                wl_display_dispatch_pending(display);
            wl_display_flush(display);
            pollfd fd{wl_display_get_fd(display), POLLIN, 0};
            if (poll(&fd, 1, 20) > 0)
                wl_display_read_events(display);
            else
                wl_display_cancel_read(display);
            wl_display_dispatch_pending(display);
        }
    }

    // Two frames in flight at most, as the platform's EGL contexts keep; then the connection is served,
    // as any client must.
    void present() override {
        inFlight[next] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (shown && presentation) { // for the swap's commit
            static const wp_presentation_feedback_listener listener = {&syncOutput, &presented, &discarded};
            shown->push_back({false, -1, 0, 0}); // -1: not told yet
            wp_presentation_feedback_add_listener(wp_presentation_feedback(presentation, view), &listener,
                                                  new Feedback{this, shown->size() - 1});
        }
        eglSwapBuffers(eglDisplay, surface);
        // Weston shows a subsurface's first content once its parent commits after it (brenvix's window
        // commits after its views' first frames); without this, it never showed the loop's frames.
        if (!viewMapped) {
            wl_surface_commit(window);
            viewMapped = true;
        }
        next = (next + 1) % 2;
        if (inFlight[next]) {
            glClientWaitSync(inFlight[next], GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
            glDeleteSync(inFlight[next]);
            inFlight[next] = nullptr;
        }
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        wl_display_flush(display);
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&fd, 1, 0) > 0)
            wl_display_read_events(display);
        else
            wl_display_cancel_read(display);
        wl_display_dispatch_pending(display);
    }
};

// ---- The scene ------------------------------------------------------------------------------------

struct Scene {
    GLuint program = 0;
    GLuint vbo = 0;
    GLuint texture = 0;
    GLint uMVP = -1;
    GLint uNormalMatrix = -1;
    GLint uTexture = -1;
    GLint uTime = -1;
    float time = 0;
};

GLuint compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
        die("shader compile failed");
    return shader;
}

Scene setUpScene() {
    Scene scene;
    GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShaderSource);
    GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShaderSource);
    scene.program = glCreateProgram();
    glAttachShader(scene.program, vertex);
    glAttachShader(scene.program, fragment);
    const char* names[] = {"aPosition", "aNormal", "aTexCoord"};
    for (GLuint slot = 0; slot < 3; ++slot)
        glBindAttribLocation(scene.program, slot, names[slot]);
    glLinkProgram(scene.program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    scene.uMVP = glGetUniformLocation(scene.program, "uMVP");
    scene.uNormalMatrix = glGetUniformLocation(scene.program, "uNormalMatrix");
    scene.uTexture = glGetUniformLocation(scene.program, "uTexture");
    scene.uTime = glGetUniformLocation(scene.program, "uTime");
    glGenBuffers(1, &scene.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, scene.vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kCubeVertices), kCubeVertices, GL_STATIC_DRAW);
    std::vector<unsigned char> pixels(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            BrenvixCheckerTexel(x, y, &pixels[(y * 64 + x) * 4]);
    glGenTextures(1, &scene.texture);
    glBindTexture(GL_TEXTURE_2D, scene.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    return scene;
}

// One frame, the same calls as brenvix's.
void drawFrame(const Scene& scene, Surface& surface) {
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.1f, 0.12f, 0.18f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Mat4 model = mat4Multiply(mat4RotationY(0.9f * scene.time), mat4RotationX(0.6f * scene.time));
    Mat4 mvp = mat4Multiply(mat4Perspective(1.0471976f, 1.0f, 0.1f, 100.0f),
                            mat4Multiply(mat4Translation(0.0f, 0.0f, -4.0f), model));
    glUseProgram(scene.program);
    glUniformMatrix4fv(scene.uMVP, 1, GL_FALSE, mvp.m);
    glUniformMatrix4fv(scene.uNormalMatrix, 1, GL_FALSE, model.m);
    glUniform1f(scene.uTime, scene.time);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, scene.texture);
    glUniform1i(scene.uTexture, 0);
    glBindBuffer(GL_ARRAY_BUFFER, scene.vbo);
    const GLint sizes[] = {3, 3, 2};
    const std::size_t offsets[] = {offsetof(CubeVertex, position), offsetof(CubeVertex, normal),
                                   offsetof(CubeVertex, texCoord)};
    for (GLuint slot = 0; slot < 3; ++slot) {
        glEnableVertexAttribArray(slot);
        glVertexAttribPointer(slot, sizes[slot], GL_FLOAT, GL_FALSE, sizeof(CubeVertex),
                              reinterpret_cast<const void*>(offsets[slot]));
    }
    glDrawArrays(GL_TRIANGLES, 0, 36);
    for (GLuint slot = 0; slot < 3; ++slot)
        glDisableVertexAttribArray(slot);
    surface.present();
}

void writePng(const char* path) {
    std::vector<unsigned char> pixels(kSize * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    FILE* file = std::fopen(path, "wb");
    if (!file)
        die("cannot write the picture");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = kSize - 1; row >= 0; --row)
        png_write_row(png, &pixels[static_cast<std::size_t>(row) * kSize * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void sleepUntil(int64_t deadline) {
    timespec t{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0 && !endRequested) {
    }
}

} // namespace

int main(int argc, char** argv) {
    int swapInterval = 0;
    if (argc == 6 && std::strcmp(argv[1], "--swap-interval") == 0) {
        swapInterval = std::atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 4)
        die("usage: bare_cube [--swap-interval N] x11|wayland|offscreen frames N | paced S | shown S | "
            "first-frame PICTURE");
    std::string backend = argv[1];
    std::string mode = argv[2];
    Surface* surface = nullptr;
    if (backend == "x11")
        surface = new GlxSurface(swapInterval);
    else if (backend == "wayland")
        surface = new WaylandSurface(swapInterval);
    else if (backend == "offscreen")
        surface = new EglSurface();
    else
        die("the backend is x11, wayland or offscreen");
    Scene scene = setUpScene();

    if (mode == "first-frame") {
        drawFrame(scene, *surface);
        writePng(argv[3]);
    } else if (mode == "frames") {
        long frames = std::atol(argv[3]);
        drawFrame(scene, *surface); // warm up
        glFinish();
        int64_t start = now();
        bench::countAllocations(true);
        for (long i = 0; i < frames; ++i) {
            scene.time = BrenvixAdvanceClock(scene.time);
            drawFrame(scene, *surface);
        }
        bench::countAllocations(false);
        glFinish();
        double seconds = static_cast<double>(now() - start) * 1e-9;
        std::printf("fps %.1f allocations-per-frame %.3f\n", static_cast<double>(frames) / seconds,
                    static_cast<double>(bench::allocationCount()) / static_cast<double>(frames));
    } else if (mode == "paced" || mode == "shown") {
        double seconds = std::atof(argv[3]);
        const double interval = 1e9 / 60.0;
        struct sigaction ending = {};
        ending.sa_handler = [](int) { endRequested = 1; };
        sigaction(SIGTERM, &ending, nullptr);
        sigaction(SIGINT, &ending, nullptr);
        drawFrame(scene, *surface);
        std::vector<bench::Shown> commits;
        auto* wayland = dynamic_cast<WaylandSurface*>(surface);
        if (mode == "shown") {
            if (!wayland || !wayland->presentation)
                die("the compositor does not tell when frames are shown (no wp_presentation)");
            commits.reserve(static_cast<std::size_t>(seconds * 60));
            wayland->shown = &commits;
        }
        int64_t start = now();
        long frames = static_cast<long>(seconds * 60);
        std::vector<int64_t> times;
        times.reserve(static_cast<std::size_t>(frames));
        long skipped = 0;
        for (long n = 1; n <= frames && !endRequested; ++n) {
            int64_t deadline = start + static_cast<int64_t>(std::llround(static_cast<double>(n) * interval));
            if (now() > deadline + static_cast<int64_t>(interval)) {
                ++skipped;
                continue;
            }
            sleepUntil(deadline);
            scene.time = BrenvixAdvanceClock(scene.time);
            drawFrame(scene, *surface);
            times.push_back(now());
        }
        if (times.size() < 2)
            die("ended before two frames were drawn");
        std::vector<double> deviations;
        for (std::size_t i = 1; i < times.size(); ++i)
            deviations.push_back(std::fabs(static_cast<double>(times[i] - times[i - 1]) - interval) * 1e-6);
        std::sort(deviations.begin(), deviations.end());
        auto percentile = [&](double p) {
            return deviations.empty() ? 0.0
                                      : deviations[static_cast<std::size_t>(p * (deviations.size() - 1))];
        };
        std::printf("frames %zu skipped %ld fps %.3f p50 %.3f p99 %.3f max %.3f", times.size(), skipped,
                    static_cast<double>(times.size() - 1) /
                        (static_cast<double>(times.back() - times.front()) * 1e-9),
                    percentile(0.5), percentile(0.99), percentile(1.0));
        if (mode == "shown") {
            wayland->settleFeedback();
            wayland->shown = nullptr;
            // The last commits' feedback, if still untold, is left out.
            std::erase_if(commits, [](const bench::Shown& commit) { return commit.when < 0; });
            bench::printShown(commits);
        }
        std::printf("\n");
    } else {
        die("the mode is frames, paced, shown or first-frame");
    }
    glDeleteTextures(1, &scene.texture);
    glDeleteBuffers(1, &scene.vbo);
    glDeleteProgram(scene.program);
    delete surface;
    return 0;
}
