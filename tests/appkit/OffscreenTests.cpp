// The application kit on the offscreen backend, in process, with real Mesa OpenGL through EGL: pixel
// formats, contexts and their drawables, views in windows, what EGL reports, closing and terminating;
// and the signal watchdog, in a child process whose teardown blocks or whose log write never ends.

#include "Eventually.h"
#include "InProcess.h"
#include "LogCapture.h"
#include "Recorders.h"

#include <AppKit/AppKit.h>
#include <PlatformTesting.h>

#include <EglReports.h> // the platform's own header: what EGL reports, as the EGL backend takes it

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace testing_support;

// Lists are flat words ended by 0: the sizes are followed by a value, while the double-buffer word
// stands alone.
const NSOpenGLPixelFormatAttribute kPreferred[] = {
    NSOpenGLPFADoubleBuffer, NSOpenGLPFAColorSize, 24, NSOpenGLPFAAlphaSize, 8, NSOpenGLPFADepthSize, 24, 0};
const NSOpenGLPixelFormatAttribute kMinimal[] = {NSOpenGLPFADoubleBuffer, NSOpenGLPFADepthSize, 16, 0};

class OffscreenInProcess : public InProcessTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start("offscreen")); }
    void TearDown() override { appkit::testing::setFaults({}); }
};

TEST_F(OffscreenInProcess, PixelFormatsFromAttributeLists) {
    struct Case {
        const char* name;
        std::vector<NSOpenGLPixelFormatAttribute> words;
        bool accepted;
    };
    const Case cases[] = {
        {.name = "preferred", .words = {kPreferred, kPreferred + 8}, .accepted = true},
        {.name = "minimal", .words = {kMinimal, kMinimal + 4}, .accepted = true},
        {.name = "empty", .words = {0}, .accepted = true},
        {.name = "depth beyond any buffer", .words = {NSOpenGLPFADepthSize, 64, 0}, .accepted = false},
        {.name = "colour beyond any buffer", .words = {NSOpenGLPFAColorSize, 96, 0}, .accepted = false},
        {.name = "unknown word", .words = {NSOpenGLPFADoubleBuffer, 99, 0}, .accepted = false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        NSOpenGLPixelFormat* format = NSOpenGLPixelFormat::alloc()->initWithAttributes(c.words.data());
        EXPECT_EQ(format != nil, c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(log.entries().size(), 1u) << c.name << ": a refusal says why";
        }
        release(format);
    }
}

TEST_F(OffscreenInProcess, ContextIsOpenGL21OrLaterAndPresentsItsClearColour) {
    NSOpenGLPixelFormat* format = autorelease(NSOpenGLPixelFormat::alloc()->initWithAttributes(kPreferred));
    ASSERT_NE(format, nil);
    NSOpenGLContext* context = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    ASSERT_NE(context, nil);
    NSWindow* window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 64, 48), 15, NSBackingStoreBuffered, NO);
    NSView* view = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 64, 48));
    window->setContentView(view);
    context->setView(view);
    context->makeCurrentContext();
    EXPECT_EQ(NSOpenGLContext::currentContext(), context);

    int major = 0;
    int minor = 0;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    ASSERT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2);
    EXPECT_TRUE(major > 2 || (major == 2 && minor >= 1)) << version;
    EXPECT_NE(std::string(version).find("Compatibility"), std::string::npos) << version;

    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    context->flushBuffer();
    std::vector<unsigned char> pixels(64 * 48 * 4, 0);
    glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_NEAR(pixels[i], 51, 1) << i;
        ASSERT_NEAR(pixels[i + 1], 102, 1) << i;
        ASSERT_NEAR(pixels[i + 2], 153, 1) << i;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Releasing the current context leaves none current.
    release(context);
    EXPECT_EQ(NSOpenGLContext::currentContext(), nil);
    release(view);
    release(window);
}

// What Mesa reports through EGL_KHR_debug about a real failed call: one line of ours for a call nobody
// checks, folded into the failure line of a call that is checked (held by EglReports), and nothing for a
// step EGL recovered from. Mesa names the call as its message when it has nothing more to say.
TEST_F(OffscreenInProcess, WhatEglReportsOfAFailedCallBecomesOneLineOfOurs) {
    NSOpenGLPixelFormat* format = autorelease(NSOpenGLPixelFormat::alloc()->initWithAttributes(kPreferred));
    NSOpenGLContext* context = autorelease(NSOpenGLContext::alloc()->initWithFormat(format, nil));
    ASSERT_NE(context, nil);
    context->makeCurrentContext();
    EGLDisplay display = eglGetCurrentDisplay();
    ASSERT_NE(display, EGL_NO_DISPLAY);
    EGLConfig config = nullptr;
    EGLint count = 0;
    const EGLint pbuffers[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    ASSERT_TRUE(eglChooseConfig(display, pbuffers, &config, 1, &count) && count == 1);
    const EGLint unknownAttribute[] = {0x7777, 1, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, pbuffers + 2);
    ASSERT_NE(surface, EGL_NO_SURFACE);

    struct Case {
        const char* name;
        bool (*fail)(EGLDisplay, EGLConfig, EGLSurface, const EGLint*);
        std::string line;
        std::string held;
    };
    const Case cases[] = {
        {.name = "a surface without a context",
         .fail = [](EGLDisplay d, EGLConfig, EGLSurface s,
                    const EGLint*) { return !eglMakeCurrent(d, s, s, EGL_NO_CONTEXT); },
         .line = "EGL: eglMakeCurrent failed (0x3009): Got an EGLSurface but no EGLContext",
         .held = "Got an EGLSurface but no EGLContext"},
        {.name = "an attribute EGL does not know",
         .fail = [](EGLDisplay d, EGLConfig c, EGLSurface,
                    const EGLint* bad) { return eglCreatePbufferSurface(d, c, bad) == EGL_NO_SURFACE; },
         .line = "EGL: eglCreatePbufferSurface failed (0x3004)",
         .held = ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            {
                LogCapture log;
                ASSERT_TRUE(c.fail(display, config, surface, unknownAttribute)) << c.name;
                EXPECT_EQ(log.entries(), std::vector<std::string>{c.line}) << c.name;
            }
            LogCapture log;
            {
                appkit::EglReports held;
                ASSERT_TRUE(c.fail(display, config, surface, unknownAttribute)) << c.name;
                EXPECT_EQ(held.take(), c.held) << c.name;
                EXPECT_EQ(held.take(), "") << c.name << ": taken once";
                ASSERT_TRUE(c.fail(display, config, surface, unknownAttribute)) << c.name;
            }
            EXPECT_EQ(log.entries(), std::vector<std::string>{})
                << c.name << ": what was held is not logged too";
        }();
    }
    eglGetError();
    eglDestroySurface(display, surface);
}

TEST_F(OffscreenInProcess, ResizingTheWindowResizesTheViewAndUpdateResizesTheDrawable) {
    NSOpenGLPixelFormat* format = autorelease(NSOpenGLPixelFormat::alloc()->initWithAttributes(kMinimal));
    NSOpenGLContext* context = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    NSWindow* window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 100, 100), 15, NSBackingStoreBuffered, NO);
    RecordingView* view = RecordingView::alloc()->initWithFrame(NSMakeRect(0, 0, 100, 100));
    window->setContentView(view);
    window->makeKeyAndOrderFront(nil);
    context->setView(view);

    window->setContentSize(NSMakeSize(300, 200));
    ASSERT_TRUE(runUntil([&] { return view->bounds().size == NSMakeSize(300, 200); }));
    ASSERT_FALSE(view->_sizes.empty());
    EXPECT_TRUE(view->_sizes.back() == NSMakeSize(300, 200));
    EXPECT_GE(view->_draws, 1) << "a resized window redraws its view";

    context->update();
    context->makeCurrentContext();
    glViewport(0, 0, 300, 200);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<unsigned char> pixels(300 * 200 * 4, 0x11);
    glReadPixels(0, 0, 300, 200, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::size_t red = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        red += pixels[i] == 255 && pixels[i + 1] == 0;
    EXPECT_EQ(red, 300u * 200u) << "the drawable did not grow with the view";

    release(context);
    release(view);
    release(window);
}

TEST_F(OffscreenInProcess, ContextRefusedThroughTheSeamYieldsNil) {
    // No real driver refuses a 2.1 compatibility context on demand, so the refusal is injected.
    NSOpenGLPixelFormat* format = autorelease(NSOpenGLPixelFormat::alloc()->initWithAttributes(kPreferred));
    appkit::testing::Faults faults;
    faults.refuseContext = true;
    appkit::testing::setFaults(faults);
    EXPECT_EQ(NSOpenGLContext::alloc()->initWithFormat(format, nil), nil);
    EXPECT_EQ(NSOpenGLContext::alloc()->initWithFormat(nil, nil), nil);
}

TEST_F(OffscreenInProcess, SharedContextSeesTheOtherContextsObjects) {
    NSOpenGLPixelFormat* format = autorelease(NSOpenGLPixelFormat::alloc()->initWithAttributes(kPreferred));
    NSOpenGLContext* first = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    NSOpenGLContext* second = NSOpenGLContext::alloc()->initWithFormat(format, first);
    NSOpenGLContext* alone = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    first->makeCurrentContext();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    second->makeCurrentContext();
    EXPECT_TRUE(glIsTexture(texture));
    alone->makeCurrentContext();
    EXPECT_FALSE(glIsTexture(texture));
    release(alone);
    release(second);
    release(first);
}

TEST_F(OffscreenInProcess, ContentViewIsSizedToldItMovedAndReplaced) {
    events().clear();
    NSWindow* window = NSWindow::alloc()->initWithContentRect(NSMakeRect(200, 200, 480, 320), 15,
                                                              NSBackingStoreBuffered, NO);
    RecordingView* first = RecordingView::alloc()->initWithFrame(NSMakeRect(200, 200, 10, 10));
    window->setContentView(first);
    EXPECT_EQ(first->window(), window);
    EXPECT_TRUE(first->frame() == NSMakeRect(0, 0, 480, 320));
    EXPECT_TRUE(first->bounds() == NSMakeRect(0, 0, 480, 320));
    EXPECT_EQ(first->retainCount(), 2u);

    RecordingView* second = RecordingView::alloc()->initWithFrame(NSMakeRect(0, 0, 480, 320));
    window->setContentView(second);
    EXPECT_EQ(first->window(), nil);
    EXPECT_EQ(first->retainCount(), 1u);
    release(first);
    release(second);
    release(window);
    // The replaced view leaves before its successor enters.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"view entered window", "view left window", "view entered window",
                                        "view dealloc", "view left window", "view dealloc"}));
}

TEST_F(OffscreenInProcess, ViewInitialiserRefusesFramesThatAreNotRectangles) {
    LogCapture log;
    EXPECT_EQ(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, -1, 10)), nil);
    EXPECT_EQ(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, NAN, 10)), nil);
    NSView* empty = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 0, 0));
    EXPECT_NE(empty, nil);
    release(empty);
    EXPECT_EQ(log.entries().size(), 2u);
}

// A launch that shows a window; closing it asks the delegate.
void showWindow(RecordingDelegate* delegate) {
    // The reference from alloc() passes to the delegate: the event lists below show the view
    // leaving its window after the delegate is destroyed.
    delegate->_window =
        NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 100, 100), 15, NSBackingStoreBuffered, NO);
    RecordingView* view = RecordingView::alloc()->initWithFrame(NSMakeRect(0, 0, 100, 100));
    delegate->_window->setContentView(view);
    // The window keeps its own reference to the view.
    release(view);
    delegate->_window->makeKeyAndOrderFront(nil);
}

// A timer target that works from inside the running loop, where the test body cannot act because
// it is waiting in run().
class Closer : public NSObject {
    NS_OBJECT(Closer, NSObject)

public:
    // Once the key window has been drawn, closes it (and, if asked to, stops the application from a
    // later callout: if run() returns, it was the stop, not the close, that ended it).
    void closeOnceDrawn(NSTimer* timer) {
        NSWindow* window = NSApp->keyWindow();
        // Until the first drawing this returns and the repeating timer tries again. The cast
        // requires the key window's content view to be a RecordingView, as showWindow() makes it.
        if (!window || static_cast<RecordingView*>(window->contentView())->_draws == 0)
            return;
        // Comes before the close, so the repeating timer cannot come round again and close another
        // window.
        timer->invalidate();
        window->performClose(nil);
        // A zero interval is raised to the shortest one, so the stop comes in a later pass of the
        // loop. If the close ends the run, that pass never happens and _stopped stays NO.
        if (_stopAfterClosing)
            NSTimer::scheduledTimerWithTimeInterval(0, this, &Closer::stopApplication, nil, NO);
    }
    void stopApplication(NSTimer*) {
        _stopped = YES;
        NSApp->stop(nil);
    }
    BOOL _stopAfterClosing;
    // Tests read this without setting it first, so they rely on alloc() and init() leaving it NO.
    BOOL _stopped;
};

// Closing the key window once it is drawn: the delegate is asked only when it was the last window
// shown, and its answer decides whether run() ends.
TEST_F(OffscreenInProcess, ClosingAWindowAsksTheDelegateOnlyForTheLastAndItsAnswerDecides) {
    struct Case {
        const char* name;
        bool anotherWindow;
        BOOL quitAfterLastWindow;
        int questions;
        bool runEndsByItself;
    };
    const Case cases[] = {
        {.name = "the last window, and the delegate says yes",
         .anotherWindow = false,
         .quitAfterLastWindow = YES,
         .questions = 1,
         .runEndsByItself = true},
        {.name = "the last window, and the delegate says no",
         .anotherWindow = false,
         .quitAfterLastWindow = NO,
         .questions = 1,
         .runEndsByItself = false},
        {.name = "one of two windows",
         .anotherWindow = true,
         .quitAfterLastWindow = YES,
         .questions = 0,
         .runEndsByItself = false},
    };
    for (const Case& c : cases) {
        NSWindow* other = nil;
        if (c.anotherWindow) {
            other = NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 50, 50), 15,
                                                           NSBackingStoreBuffered, NO);
            other->makeKeyAndOrderFront(nil);
        }
        RecordingDelegate* delegate = RecordingDelegate::alloc()->init();
        delegate->_quitAfterLastWindow = c.quitAfterLastWindow;
        NSApp->setDelegate(delegate);
        showWindow(delegate); // the key window, which the closer closes
        Closer* closer = Closer::alloc()->init();
        closer->_stopAfterClosing = !c.runEndsByItself;
        // Looks for the first drawing at the loop's pace (the shortest interval a timer has).
        NSTimer::scheduledTimerWithTimeInterval(0, closer, &Closer::closeOnceDrawn, nil, YES);
        NSApp->run();
        // An application finishes launching once, in its first run.
        bool first = &c == cases;
        EXPECT_EQ(delegate->_launches, first ? 1 : 0) << c.name;
        EXPECT_EQ(delegate->_notificationName, first ? "NSApplicationDidFinishLaunchingNotification" : "")
            << c.name;
        EXPECT_EQ(closer->_stopped, !c.runEndsByItself) << c.name;
        EXPECT_EQ(delegate->_lastWindowQuestions, c.questions) << c.name;
        EXPECT_FALSE(delegate->_window->isVisible()) << c.name;
        if (other) {
            EXPECT_TRUE(other->isVisible()) << c.name;
            // Closing the other one is closing the last window.
            other->performClose(nil);
            EXPECT_EQ(delegate->_lastWindowQuestions, 1) << c.name;
        }
        NSApp->setDelegate(nullptr);
        release(other);
        release(closer);
        release(delegate);
    }
}

// The key window is the one shown last or focused last; it stays key until another takes its place, and
// a window that closes or goes is key no more, leaving no window key. Every step is seen the same from
// the application and from each window.
TEST_F(OffscreenInProcess, TheKeyWindowFollowsShowingClosingAndReleasing) {
    NSWindow* windows[2] = {};
    for (NSWindow*& window : windows)
        window =
            NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 50, 50), 15, NSBackingStoreBuffered, NO);
    NSWindow* a = windows[0];
    NSWindow* b = windows[1];
    struct Step {
        const char* name;
        std::function<void()> act;
        NSWindow* key; // afterwards; nil: none
    };
    const Step steps[] = {
        {.name = "none shown yet", .act = [] {}, .key = nil},
        {.name = "A shown", .act = [&] { a->makeKeyAndOrderFront(nil); }, .key = a},
        {.name = "B shown", .act = [&] { b->makeKeyAndOrderFront(nil); }, .key = b},
        {.name = "A brought to the front", .act = [&] { a->makeKeyAndOrderFront(nil); }, .key = a},
        {.name = "B, not key, closed", .act = [&] { b->performClose(nil); }, .key = a},
        {.name = "A, key, closed", .act = [&] { a->close(); }, .key = nil},
        {.name = "B shown again", .act = [&] { b->makeKeyAndOrderFront(nil); }, .key = b},
        {.name = "B released", .act = [&] { release(std::exchange(windows[1], nil)); }, .key = nil},
    };
    Closer* stopper = Closer::alloc()->init();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // The window system's reports of the step (the focus it gives a window shown) come in before the
        // loop's first wait, and so before a timer due at once stops it.
        NSTimer::scheduledTimerWithTimeInterval(0, stopper, &Closer::stopApplication, nil, NO);
        ns::RunLoop::current().run();
        EXPECT_EQ(NSApp->keyWindow(), step.key);
        for (NSWindow* window : windows) {
            if (!window)
                continue; // released
            EXPECT_EQ(window->isKeyWindow(), window == step.key) << (window == a ? "A" : "B");
        }
    }
    release(stopper);
    release(a);
    EXPECT_EQ(NSApp->keyWindow(), nil);
}

TEST_F(OffscreenInProcess, TerminateDuringLaunchReturnsFromRunWithoutRunningTheLoop) {
    events().clear();
    RecordingDelegate* delegate = RecordingDelegate::alloc()->init();
    delegate->_onLaunch = [](RecordingDelegate* d) {
        showWindow(d);
        NSApp->terminate(nil);
        events().push_back("terminated");
    };
    NSApp->setDelegate(delegate);
    Closer* closer = Closer::alloc()->init();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval(0, closer, &Closer::stopApplication, nil, NO);
    NSApp->run();
    events().push_back("run returned");
    EXPECT_FALSE(closer->_stopped) << "the loop ran a timer after the application terminated";
    EXPECT_EQ(static_cast<RecordingView*>(delegate->_window->contentView())->_draws, 0);
    timer->invalidate();
    NSApp->setDelegate(nullptr);
    release(closer);
    release(delegate);
    EXPECT_EQ(events(), (std::vector<std::string>{"view entered window", "terminated", "run returned",
                                                  "delegate dealloc", "view left window", "view dealloc"}));
}

TEST_F(OffscreenInProcess, SigtermTerminatesInOrderAndRunReturns) {
    events().clear();
    RecordingDelegate* delegate = RecordingDelegate::alloc()->init();
    delegate->_onLaunch = [](RecordingDelegate* d) {
        showWindow(d);
        events().push_back("launched");
        raise(SIGTERM); // flagged by the handler; the run loop terminates the application
        events().push_back("signal raised");
    };
    NSApp->setDelegate(delegate);
    NSApp->run();
    events().push_back("run returned");
    NSApp->setDelegate(nullptr);
    release(delegate);
    EXPECT_EQ(events(),
              (std::vector<std::string>{"view entered window", "launched", "signal raised", "run returned",
                                        "delegate dealloc", "view left window", "view dealloc"}));
}

// How a child process that runs an application ended: whether it did within the guard against a hang,
// its wait status, and what it wrote on standard error.
struct ChildEnd {
    bool ended = false;
    int status = 0;
    std::string said;
};

// Runs `body` in a child process whose standard error is read here, and waits until the child ends (its
// standard error closes), killing it once the guard is spent.
ChildEnd runInChild(void (*body)()) {
    ChildEnd end;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
        end.said = "pipe2 failed";
        return end;
    }
    pid_t child = fork();
    if (child < 0)
        end.said = "fork failed";
    if (child == 0) {
        dup2(err[1], STDERR_FILENO);
        body();
        _exit(0);
    }
    close(err[1]);
    pollfd readable{err[0], POLLIN, 0};
    eventuallyWaiting([&] { return child <= 0 || end.ended; },
                      [&] {
                          char buffer[4096];
                          if (poll(&readable, 1, 100) <= 0)
                              return;
                          ssize_t n = read(err[0], buffer, sizeof buffer);
                          end.ended = n <= 0;
                          if (n > 0)
                              end.said.append(buffer, static_cast<std::size_t>(n));
                      },
                      since(std::chrono::steady_clock::now()));
    close(err[0]);
    if (child > 0) {
        if (!end.ended)
            kill(child, SIGKILL);
        waitpid(child, &end.status, 0);
    }
    return end;
}

// A teardown that blocks after the run loop has returned (a driver's, waiting for a server that stopped
// answering): SIGTERM still ends the process, with its line, the guarantee holding the whole way to the
// exit. A call that waits for ever stands in for the driver's, which cannot be made to block on demand;
// the application runs in a child process, which the signal ends, with a short limit for the signal to
// end it in order.
TEST(SignalWatchdog, ATeardownThatBlocksIsEndedToo) {
    ChildEnd end = runInChild([] {
        setenv("APPKIT_SIGNAL_EXIT_TIMEOUT", "0.2", 1);
        InProcessApplication application("offscreen"); // never ends: the process is ended
        RecordingDelegate* delegate = RecordingDelegate::alloc()->init();
        delegate->_onLaunch = [](RecordingDelegate*) { raise(SIGTERM); };
        NSApp->setDelegate(delegate);
        NSApp->run(); // returns in order: the signal terminated the application
        pause();      // the teardown that never ends
    });
    ASSERT_TRUE(end.ended) << "SIGTERM went unanswered: " << end.said;
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM) << end.said;
    EXPECT_NE(end.said.find("AppKit: SIGTERM could not end the program in order within 0.2 s; ending it now"),
              std::string::npos)
        << end.said;
}

// A write to standard error that never returns, from the thread named here: what a log on a file system
// whose server went, or on a device that stopped taking output, does. No pipe or terminal can be made to
// do it on demand (the kernel says they are writable only when a write would go in, and the log asks
// first), so this program stands in for the system call itself; every other write goes to the kernel.
std::atomic<pid_t> gHungWriter{0};
std::atomic<bool> gWriterHangs{false};

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (fd == STDERR_FILENO && gHungWriter != 0 && gHungWriter == gettid()) {
        gWriterHangs = true;
        for (;;)
            pause();
    }
    return syscall(SYS_write, fd, data, size);
}

namespace {

// Another thread is inside a log write that never ends, holding the log, when a signal cannot end the
// program in order (its main thread is stuck in a call): the watchdog still ends it. Its own line goes
// out, or is dropped, without waiting for the log; one that waited would wait for ever.
TEST(SignalWatchdog, ALogWriteThatNeverEndsHoldsItNotUp) {
    ChildEnd end = runInChild([] {
        setenv("APPKIT_SIGNAL_EXIT_TIMEOUT", "0.2", 1);
        InProcessApplication application("offscreen");
        RecordingDelegate* delegate = RecordingDelegate::alloc()->init();
        delegate->_onLaunch = [](RecordingDelegate*) {
            std::thread([] {
                gHungWriter = static_cast<pid_t>(gettid());
                NSLog("AppKit: a line that never goes out");
            }).detach();
            while (!gWriterHangs)
                usleep(1000);
            raise(SIGTERM);
            for (;;)
                pause(); // stuck: only the watchdog can end the program
        };
        NSApp->setDelegate(delegate);
        NSApp->run();
    });
    ASSERT_TRUE(end.ended) << "SIGTERM went unanswered while a log write hung: " << end.said;
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGTERM) << end.said;
    EXPECT_EQ(end.said.find("a line that never goes out"), std::string::npos) << end.said;
}

} // namespace
