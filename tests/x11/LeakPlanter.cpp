// A program for the leak check's own test. It starts the X11 platform on the display DISPLAY names (which
// makes the GLX context provider, whose first GLX call has Mesa set its data up for the display), draws
// a frame in a window and ends, its platform running, as the programs do. Told "planted", it also starts
// a second platform on the display and drops it, as a leak of ours would: that platform, the provider
// made right beside that call, and their connection are never freed.

#include "Recorders.h"

#include <AppKit/AppKit.h>
#include <Platform.h>
#include <Seams.h> // runPlatform: the platform started with these settings runs

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace testing_support;

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "clean") != 0 && std::strcmp(argv[1], "planted") != 0)) {
        std::fprintf(stderr, "usage: leak_planter clean|planted\n");
        return 2;
    }
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    const char* display = std::getenv("DISPLAY");
    appkit::Settings settings;
    settings.backendName = "x11";
    settings.x11Display = display ? display : "";
    std::unique_ptr<appkit::Platform> started = appkit::startPlatform(settings);
    if (!started)
        return 3;
    appkit::seams::runPlatform(std::move(started));

    NSWindow* window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 64, 48), 15, NSBackingStoreBuffered, NO);
    RecordingView* view = RecordingView::alloc()->initWithFrame(NSMakeRect(0, 0, 64, 48));
    window->setContentView(view);
    const NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFADoubleBuffer, 0};
    NSOpenGLPixelFormat* format = NSOpenGLPixelFormat::alloc()->initWithAttributes(attributes);
    NSOpenGLContext* context = format ? NSOpenGLContext::alloc()->initWithFormat(format, nil) : nullptr;
    if (!context)
        return 4;
    context->setView(view);
    window->makeKeyAndOrderFront(nil);
    if (!runUntil([&] { return view->_draws > 0; }))
        return 5;
    context->makeCurrentContext();
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    context->flushBuffer();
    release(context);
    release(format);
    release(view);
    release(window);

    pool->drain();

    if (std::strcmp(argv[1], "planted") == 0)
        appkit::startPlatform(settings).release(); // never freed: the leak the check must report
    return 0;
}
