// The platform has a start and an end: in one process, an X11 platform on one server, then another on a
// second server, then an offscreen one, each with the settings it is given.

#include "LogCapture.h"
#include "Recorders.h"
#include "XClient.h"
#include "Xvfb.h"

#include <AppKit/AppKit.h>
#include <Platform.h>
#include <PlatformTesting.h>
#include <Seams.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace testing_support;

// A window with an OpenGL view on the running platform, which presents a frame; what the view's context
// drew is read back.
struct DrawnWindow {
    NSWindow* window = nullptr;
    NSOpenGLContext* context = nullptr;
    ~DrawnWindow() {
        release(context);
        release(window);
    }
};

std::unique_ptr<DrawnWindow> showWindowAndDraw(const char* title) {
    auto shown = std::make_unique<DrawnWindow>();
    shown->window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 64, 48), 15, NSBackingStoreBuffered, NO);
    shown->window->setTitle(NSString::stringWithUTF8String(title));
    RecordingView* view = RecordingView::alloc()->initWithFrame(NSMakeRect(0, 0, 64, 48));
    shown->window->setContentView(view);
    release(view);
    const NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFADoubleBuffer, 0};
    NSOpenGLPixelFormat* format = NSOpenGLPixelFormat::alloc()->initWithAttributes(attributes);
    EXPECT_NE(format, nil) << title;
    shown->context = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    release(format);
    EXPECT_NE(shown->context, nil) << title;
    if (!shown->context)
        return shown;
    shown->context->setView(view);
    shown->window->makeKeyAndOrderFront(nil);
    EXPECT_TRUE(runUntil([&] { return view->_draws > 0; })) << title << ": the window was never drawn";
    shown->context->makeCurrentContext();
    glViewport(0, 0, 64, 48);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255) << title;
    EXPECT_EQ(pixel[1], 0) << title;
    shown->context->flushBuffer();
    return shown;
}

TEST(PlatformLifetime, PlatformsEndAndOthersStartInOneProcess) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    for (const char* title : {"on the first server", "on the second server"}) {
        Xvfb server("640x480x24");
        appkit::Settings settings;
        settings.backendName = "x11";
        settings.x11Display = server.display();
        std::unique_ptr<appkit::Platform> started = appkit::startPlatform(settings);
        ASSERT_NE(started, nullptr) << title;
        appkit::seams::runPlatform(std::move(started));
        EXPECT_STREQ(appkit::platform().windowSystem->name(), "x11");
        {
            std::unique_ptr<DrawnWindow> shown = showWindowAndDraw(title);
            XClient client; // of this server
            unsigned long xid = client.findWindow(title);
            ASSERT_NE(xid, 0u) << title;
            EXPECT_TRUE(runUntil([&] { return client.isMapped(xid); })) << title;
        }
        appkit::testing::endPlatform(); // before its server goes
        EXPECT_EQ(appkit::runningPlatform(), nullptr);
    }
    appkit::Settings offscreen;
    offscreen.backendName = "offscreen";
    appkit::seams::runPlatform(appkit::startPlatform(offscreen));
    ASSERT_NE(appkit::runningPlatform(), nullptr);
    EXPECT_STREQ(appkit::platform().windowSystem->name(), "offscreen");
    showWindowAndDraw("offscreen");
    appkit::testing::endPlatform();
    pool->drain();
}

// Whether a run can go on without its platform is the run's to decide, at its start: NSApplication::run
// ends a program there (BackendChoice's tests). Outside a run, a window or a pixel format asked for while
// no platform can start is had without one, and the process goes on; a platform that can start starts
// at the next use.
TEST(PlatformLifetime, OutsideARunAPlatformThatCannotStartLeavesWindowsAndFormatsWithoutOne) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    setenv("APPKIT_BACKEND", "nonesuch", 1);
    {
        LogCapture log;
        NSWindow* window =
            NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 64, 48), 15, NSBackingStoreBuffered, NO);
        ASSERT_NE(window, nil);
        EXPECT_EQ(appkit::seams::platformWindow(window), nullptr);
        window->makeKeyAndOrderFront(nil);
        EXPECT_FALSE(window->isVisible());
        const NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFADoubleBuffer, 0};
        EXPECT_EQ(NSOpenGLPixelFormat::alloc()->initWithAttributes(attributes), nil);
        EXPECT_EQ(appkit::runningPlatform(), nullptr);
        release(window);
        ASSERT_EQ(log.entries().size(), 2u) << "each use tried, and said why";
        for (const std::string& entry : log.entries())
            EXPECT_EQ(entry.rfind("AppKit: APPKIT_BACKEND=\"nonesuch\" names no backend", 0), 0u) << entry;
    }
    setenv("APPKIT_BACKEND", "offscreen", 1);
    EXPECT_STREQ(appkit::testing::windowSystemName(), "offscreen");
    appkit::testing::endPlatform();
    unsetenv("APPKIT_BACKEND");
    pool->drain();
}

} // namespace
