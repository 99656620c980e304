// The application kit on X11, in process, against a private Xvfb; another X client looks on and acts as a
// window manager or another program would.

#include "InProcess.h"
#include "LogCapture.h"
#include "Recorders.h"
#include "Weston.h"
#include "XClient.h"
#include "Xvfb.h"

#include <AppKit/AppKit.h>
#include <PlatformTesting.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace testing_support;

class X11InProcess : public InProcessTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("x11", std::make_shared<Xvfb>("1280x1024x24")));
        _client = std::make_unique<XClient>();
    }

    NSWindow* makeWindow(const char* title, NSRect rect, unsigned style, RecordingView** viewOut = nullptr) {
        NSWindow* window = NSWindow::alloc()->initWithContentRect(rect, style, NSBackingStoreBuffered, NO);
        window->setTitle(NSString::stringWithUTF8String(title));
        RecordingView* view = RecordingView::alloc()->initWithFrame(rect);
        window->setContentView(view);
        if (viewOut)
            *viewOut = view;
        release(view);
        window->makeKeyAndOrderFront(nil);
        return window;
    }

    std::unique_ptr<XClient> _client;
};

TEST_F(X11InProcess, WindowShowsWithItsTitleSizeAndBottomLeftPositionAndTakesTheFocus) {
    RecordingView* view = nullptr;
    NSWindow* window = makeWindow("bleh — ünïcode", NSMakeRect(200, 100, 480, 320), 15, &view);
    unsigned long xid = _client->findWindow("bleh — ünïcode");
    ASSERT_NE(xid, 0u);
    ASSERT_TRUE(runUntil([&] { return _client->isMapped(xid) && view->_draws > 0; }));
    Geometry g = _client->geometry(xid);
    EXPECT_EQ(g.width, 480);
    EXPECT_EQ(g.height, 320);
    EXPECT_EQ(g.x, 200);
    EXPECT_EQ(g.y, 1024 - 100 - 320) << "the origin is the bottom-left of the content";
    EXPECT_EQ(_client->utf8Property(xid, "WM_NAME"), "bleh — ünïcode");
    EXPECT_TRUE(runUntil([&] { return _client->focusedWindow() == xid; }));
    EXPECT_TRUE(view->bounds() == NSMakeRect(0, 0, 480, 320));
    EXPECT_TRUE(window->isKeyWindow());
    release(window);
    EXPECT_TRUE(runUntil([&] { return !_client->exists(xid); }));
}

// A title that is not UTF-8 (a program's own bytes, Latin-1 say) reaches the window manager as UTF-8: the
// bytes that are not are escaped as "\xNN", in _NET_WM_NAME (a UTF8_STRING) and WM_NAME, plain ASCII then.
TEST_F(X11InProcess, ATitleThatIsNotUtf8ReachesTheManagerEscaped) {
    NSWindow* window = makeWindow("caf\xe9 \xff \xc3\xa9t\xc3", NSMakeRect(200, 100, 160, 120), 15);
    const std::string shown = "caf\\xe9 \\xff \xc3\xa9t\\xc3";
    unsigned long xid = _client->findWindow(shown);
    ASSERT_NE(xid, 0u) << "no window whose _NET_WM_NAME is " << shown;
    PropertyValue name = _client->property(xid, "_NET_WM_NAME");
    EXPECT_EQ(name.type, "UTF8_STRING");
    EXPECT_EQ(name.text(), shown);
    PropertyValue legacy = _client->property(xid, "WM_NAME");
    EXPECT_EQ(legacy.type, "UTF8_STRING") << "the title has one character beyond ASCII";
    EXPECT_EQ(legacy.text(), shown);
    window->setTitle(NSString::stringWithUTF8String("\xff"));
    EXPECT_TRUE(runUntil([&] { return _client->property(xid, "WM_NAME").text() == "\\xff"; }));
    EXPECT_EQ(_client->property(xid, "WM_NAME").type, "STRING") << "escaped, the title is ASCII";
    EXPECT_EQ(_client->property(xid, "_NET_WM_NAME").text(), "\\xff");
    release(window);
}

// brenvix's window, titled "placed": 480 square, 200 points above the screen's bottom.
NSWindow* showPlacedWindow() {
    NSWindow* window = NSWindow::alloc()->initWithContentRect(NSMakeRect(100, 200, 480, 480), 15,
                                                              NSBackingStoreBuffered, NO);
    window->setTitle(NSString::stringWithUTF8String("placed"));
    window->makeKeyAndOrderFront(nil);
    return window;
}

// Where the window's top would be above the screen (or above the work area that a manager's panel
// leaves), it comes down just enough for a manager's title bar to stay in reach; on a screen tall enough
// it keeps the exact position asked.
TEST(X11Placement, ATitledWindowTooHighForTheScreenComesDownToTheWorkAreasTop) {
    struct Case {
        const char* screen;
        std::vector<long> workArea; // _NET_WORKAREA, as a manager sets it: x, y, width, height a desktop
        int y;
    };
    const Case cases[] = {
        {.screen = "1280x1024x24", .workArea = {}, .y = 1024 - 200 - 480},
        {.screen = "1280x1024x24", .workArea = {0, 32, 1280, 992}, .y = 1024 - 200 - 480},
        {.screen = "1024x600x24", .workArea = {}, .y = 0},
        {.screen = "1024x600x24", .workArea = {0, 32, 1024, 568}, .y = 32},
        // The current desktop's area counts.
        {.screen = "1024x600x24", .workArea = {0, 0, 1024, 600, 0, 40, 1024, 560}, .y = 40},
    };
    for (const Case& c : cases) {
        [&] { // a failed assertion ends this case alone
            std::string how =
                std::string(c.screen) + ", work area top " +
                (c.workArea.empty() ? "none" : std::to_string(c.workArea[c.workArea.size() - 3]));
            Xvfb server(c.screen);
            XClient client;
            if (!c.workArea.empty()) {
                client.setProperty(client.rootWindow(), "_NET_WORKAREA", "CARDINAL", 32, c.workArea);
                client.setProperty(client.rootWindow(), "_NET_CURRENT_DESKTOP", "CARDINAL", 32,
                                   {static_cast<long>(c.workArea.size() / 4 - 1)});
            }
            InProcessApplication application("x11");
            NSWindow* window = showPlacedWindow();
            unsigned long xid = client.findWindow("placed");
            ASSERT_NE(xid, 0u) << how;
            ASSERT_TRUE(runUntil([&] { return client.isMapped(xid); })) << how;
            Geometry g = client.geometry(xid);
            EXPECT_EQ(g.y, c.y) << how;
            EXPECT_EQ(g.x, 100) << how;
            EXPECT_EQ(g.height, 480) << how;
            release(window);
        }();
    }
}

// Through XWayland on Weston, which honours the position a window asks for and draws its title bar right
// above the window: on a short output the title bar stays on the screen, where the pointer reaches it
// (the window's top was 53 pixels above the screen on this 1024 × 600 output).
TEST(X11Placement, ATitledWindowThroughXWaylandOnAShortOutputKeepsItsTitleBarOnTheScreen) {
    Weston weston({"--xwayland", "--width=1024", "--height=600"});
    std::string display = weston.xwaylandDisplay();
    ASSERT_FALSE(display.empty()) << "Weston's XWayland never listened";
    const char* before = std::getenv("DISPLAY");
    std::string previous = before ? before : "";
    setenv("DISPLAY", display.c_str(), 1);
    {
        XClient client;
        InProcessApplication application("x11");
        NSWindow* window = showPlacedWindow();
        // Framed by Weston's window manager, which is when it has placed the window (found anywhere in the
        // tree: it may be framed already).
        unsigned long xid = 0;
        ASSERT_TRUE(runUntil([&] {
            return (xid = client.windowNamed("placed")) != 0 && client.parent(xid) != client.rootWindow();
        }));
        Geometry g = client.geometry(xid);
        EXPECT_GT(g.y, 0) << "the title bar is above the screen";
        EXPECT_LE(g.y + g.height, 600);
        release(window);
    }
    setenv("DISPLAY", previous.c_str(), 1);
}

// What window managers read, as ICCCM and EWMH say it, on a bare server before any manager adds its own.
TEST_F(X11InProcess, WindowCarriesTheHintsWindowManagersRead) {
    NSWindow* window = makeWindow("conventions", NSMakeRect(150, 100, 200, 100), 15);
    unsigned long xid = _client->findWindow("conventions");
    ASSERT_NE(xid, 0u);
    PropertyValue protocols = _client->property(xid, "WM_PROTOCOLS");
    EXPECT_EQ(protocols.type, "ATOM");
    EXPECT_EQ(_client->atomNames(protocols),
              (std::vector<std::string>{"WM_DELETE_WINDOW", "_NET_WM_PING", "_NET_WM_SYNC_REQUEST"}));
    // Frame sync's two counters, basic and extended, which exist.
    EXPECT_EQ(_client->property(xid, "_NET_WM_SYNC_REQUEST_COUNTER").type, "CARDINAL");
    EXPECT_EQ(_client->frameSyncCounters(xid).size(), 2u);
    PropertyValue type = _client->property(xid, "_NET_WM_WINDOW_TYPE");
    EXPECT_EQ(type.type, "ATOM");
    EXPECT_EQ(_client->atomNames(type), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    PropertyValue machine = _client->property(xid, "WM_CLIENT_MACHINE");
    EXPECT_EQ(machine.type, "STRING");
    EXPECT_EQ(machine.text(), host);
    PropertyValue pid = _client->property(xid, "_NET_WM_PID");
    EXPECT_EQ(pid.type, "CARDINAL");
    EXPECT_EQ(pid.items, std::vector<long>{getpid()});
    PropertyValue hints = _client->property(xid, "WM_HINTS");
    EXPECT_EQ(hints.type, "WM_HINTS");
    ASSERT_GE(hints.items.size(), 3u);
    EXPECT_EQ(hints.items[0] & 3, 3) << "input and state given";
    EXPECT_EQ(hints.items[1], 1) << "takes input";
    EXPECT_EQ(hints.items[2], 1) << "starts in the normal state";
    PropertyValue normal = _client->property(xid, "WM_NORMAL_HINTS");
    EXPECT_EQ(normal.type, "WM_SIZE_HINTS");
    ASSERT_GE(normal.items.size(), 1u);
    const long kUSPosition = 1, kUSSize = 2, kPPosition = 4, kPSize = 8;
    EXPECT_EQ(normal.items[0] & (kUSPosition | kUSSize | kPPosition | kPSize), kPPosition | kPSize)
        << "the program chose the position, not the user";
    release(window);
}

// A window manager's _NET_WM_SYNC_REQUEST, which it sends before it resizes a window, is answered once the
// frame after it has gone out (the request has one drawn, whatever the window's timers do, and one that
// changes nothing goes out if the redraw sent none, as this window's view draws nothing): a basic one
// sets the basic counter to the value asked; an extended one brings the extended counter, which the
// window's frames move forward, to the even value asked, ahead of it. One too far ahead (another client's
// word, which would bring the counter near its end) is not followed: the frame after it moves the counter
// as any frame does.
TEST_F(X11InProcess, AManagersSyncRequestIsAnsweredOnceTheNextFrameWentOut) {
    NSWindow* window = makeWindow("synced", NSMakeRect(0, 0, 120, 80), 15);
    unsigned long xid = _client->findWindow("synced");
    ASSERT_NE(xid, 0u);
    ASSERT_EQ(_client->frameSyncCounters(xid).size(), 2u) << "X11: no frame-sync counters";
    const long syncRequest = static_cast<long>(_client->atom("_NET_WM_SYNC_REQUEST"));
    struct Case {
        const char* name;
        bool extended;
        long long ahead; // of the counter's value
        bool followed;
    };
    const Case cases[] = {
        {.name = "basic", .extended = false, .ahead = 1001, .followed = true},
        {.name = "extended", .extended = true, .ahead = 240, .followed = true},
        {.name = "extended, odd", .extended = true, .ahead = 241, .followed = true},
        {.name = "extended, too far ahead", .extended = true, .ahead = 1LL << 40, .followed = false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] { // a failed assertion ends this case alone
            std::vector<long long> before = _client->frameSyncCounters(xid);
            ASSERT_EQ(before.size(), 2u);
            long long asked = before[1] + c.ahead;
            _client->sendClientMessage(xid, _client->atom("WM_PROTOCOLS"), 32,
                                       {syncRequest, 0, static_cast<long>(asked & 0xffffffff),
                                        static_cast<long>(asked >> 32), c.extended ? 1 : 0});
            std::vector<long long> after;
            if (!runUntil([&] {
                    after = _client->frameSyncCounters(xid);
                    return after.size() == 2 && after[1] > before[1] && after[1] % 2 == 0;
                })) {
                ADD_FAILURE() << "X11: no frame went out after the request";
                return; // the next case
            }
            long long counter = c.extended ? after[1] : after[0];
            if (!c.followed)
                EXPECT_LT(counter, asked) << "X11: the counter went as far as another client asked";
            else
                EXPECT_EQ(counter, c.extended ? asked + asked % 2 : asked)
                    << "X11: the request was not answered";
        }();
    }
    release(window);
}

TEST_F(X11InProcess, APingIsAnswered) {
    NSWindow* window = makeWindow("pinged", NSMakeRect(0, 0, 100, 100), 15);
    unsigned long xid = _client->findWindow("pinged");
    ASSERT_NE(xid, 0u);
    _client->sendPing(xid, 424242);
    EXPECT_TRUE(runUntil([&] { return _client->pongReceived(424242); }));
    release(window);
}

TEST_F(X11InProcess, StyleBitsReachTheWindowManagerHints) {
    struct Case {
        unsigned style;
        bool fixedSize;
        long functions;   // _MOTIF_WM_HINTS functions
        long decorations; // _MOTIF_WM_HINTS decorations
    };
    const Case cases[] = {
        {.style = 15,
         .fixedSize = false,
         .functions = 4 | 2 | 16 | 8 | 32,
         .decorations = 2 | 8 | 16 | 4 | 64 | 32}, // titled closable miniaturizable resizable
        {.style = 1,
         .fixedSize = true,
         .functions = 4,
         .decorations = 2 | 8 | 16}, // titled only: no close, no resize
        {.style = 1 | 2,
         .fixedSize = true,
         .functions = 4 | 32,
         .decorations = 2 | 8 | 16},                                       // titled, closable
        {.style = 0, .fixedSize = true, .functions = 4, .decorations = 0}, // borderless
    };
    for (const Case& c : cases) {
        [&] { // a failed assertion ends this case alone
            std::string title = "style " + std::to_string(c.style);
            NSWindow* window = makeWindow(title.c_str(), NSMakeRect(10, 10, 200, 100), c.style);
            unsigned long xid = _client->findWindow(title);
            ASSERT_NE(xid, 0u);
            int minW, minH, maxW, maxH;
            _client->sizeLimits(xid, minW, minH, maxW, maxH);
            if (c.fixedSize) {
                EXPECT_EQ(minW, 200) << title;
                EXPECT_EQ(maxW, 200) << title;
                EXPECT_EQ(minH, 100) << title;
                EXPECT_EQ(maxH, 100) << title;
            } else {
                EXPECT_EQ(maxW, -1) << title;
            }
            std::vector<long> motif = _client->cardinalProperty(xid, "_MOTIF_WM_HINTS");
            ASSERT_EQ(motif.size(), 5u) << title;
            EXPECT_EQ(motif[1], c.functions) << title;
            EXPECT_EQ(motif[2], c.decorations) << title;
            release(window);
        }();
    }
}

// While the application runs, another client closes or destroys its one window: the window's going
// reaches the delegate, whose YES ends run().
TEST_F(X11InProcess, AWindowThatAnotherClientClosesOrDestroysEndsRun) {
    struct Case {
        const char* name;
        void (*act)(XClient& client, unsigned long window);
    };
    const Case cases[] = {
        {.name = "close request",
         .act = [](XClient& client, unsigned long window) { client.sendDeleteRequest(window); }},
        {.name = "destroyed",
         .act = [](XClient& client, unsigned long window) { client.destroyWindow(window); }},
    };
    for (const Case& c : cases) {
        std::string title = std::string("target ") + c.name;
        RecordingDelegate* delegate = RecordingDelegate::alloc()->init();
        delegate->_quitAfterLastWindow = YES;
        NSApp->setDelegate(delegate);
        delegate->_window = makeWindow(title.c_str(), NSMakeRect(0, 0, 100, 100), 15); // the delegate's
        std::thread other([&] {
            XClient client;
            c.act(client, client.findWindow(title));
        });
        NSApp->run();
        other.join();
        EXPECT_EQ(delegate->_lastWindowQuestions, 1) << c.name;
        EXPECT_FALSE(delegate->_window->isVisible()) << c.name;
        NSApp->setDelegate(nullptr);
        release(delegate); // releases the window, whose X window may be gone already
    }
}

// The window goes while its backend reports it (its close asked for by another client, or its X window
// destroyed), and the same batch of events holds more for it after that: a resize and exposures. They
// reach a backend window that is still there and report to nothing; the window system's window is
// deleted once the report has returned (its X window is still there as the delegate lets go of it), and
// the program's X window is gone by the end of the run.
// (Under the sanitizers, a backend window deleted under its own feet would be a use after free here.)
TEST_F(X11InProcess, AWindowReleasedWhileItsGoingIsReportedIsDeletedOnceTheReportReturns) {
    struct Case {
        const char* name;
        void (*act)(XClient& client, unsigned long window);
        bool xWindowWhileReported; // whether the X window is there as the delegate lets go of the window
    };
    const Case cases[] = {
        {.name = "close request",
         .act = [](XClient& client, unsigned long window) { client.sendDeleteRequest(window); },
         .xWindowWhileReported = true},
        {.name = "destroyed",
         .act = [](XClient& client, unsigned long window) { client.destroyWindow(window); },
         .xWindowWhileReported = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string title = std::string("released ") + c.name;
        RecordingView* view = nullptr;
        ReleasingDelegate* delegate = ReleasingDelegate::alloc()->init();
        delegate->_window = makeWindow(title.c_str(), NSMakeRect(0, 0, 100, 100), 15, &view);
        unsigned long xid = _client->findWindow(title);
        ASSERT_NE(xid, 0u);
        ASSERT_TRUE(runUntil([&] { return _client->isMapped(xid) && view->_draws > 0; }));
        // Asked of the server after the release: the X window is not destroyed under the report.
        bool xWindowAfterRelease = false;
        delegate->_afterRelease = [&] { xWindowAfterRelease = _client->exists(xid); };
        NSApp->setDelegate(delegate);
        // All of it is with the server before the run reads any of it.
        _client->tolerateErrors(); // the requests after a destroy name a window that is gone
        c.act(*_client, xid);
        _client->resizeWindow(xid, 130, 80);
        _client->exposeWindow(xid, 3);
        NSApp->run();
        NSApp->setDelegate(nullptr);
        EXPECT_EQ(delegate->_questions, 1);
        EXPECT_EQ(delegate->_window, nil);
        EXPECT_EQ(xWindowAfterRelease, c.xWindowWhileReported);
        EXPECT_EQ(NSApp->keyWindow(), nil);
        EXPECT_TRUE(runUntil([&] { return !_client->exists(xid); })) << "the program's X window stays";
        release(delegate);
    }
}

// Another client destroys the window just before the program ends: the program's own last requests for it
// (destroying it again) are refused, and the server's answers come only as the connection closes. They
// are another client's doing, heard as any other refusal: the program ends as it would have.
TEST_F(X11InProcess, RequestsRefusedAsTheConnectionClosesDoNotEndTheProcess) {
    NSWindow* window = makeWindow("gone at the end", NSMakeRect(0, 0, 100, 100), 15);
    unsigned long xid = _client->findWindow("gone at the end");
    ASSERT_NE(xid, 0u);
    _client->destroyWindow(xid);
    release(window);
    appkit::testing::endPlatform(); // the connection closes with the refusals unread
    EXPECT_STREQ(appkit::testing::windowSystemName(), "x11") << "a platform starts again after it";
}

// The OpenGL driver (Mesa's software GLX) asks for its drawable's size before each frame and uses the
// answer unchecked; when another client has destroyed the drawable, the failed request must still leave a
// size it can draw. The driver's own call cannot be timed into the gap from outside, so the test makes
// the call the way the driver does: by name, from the process's global scope.
TEST_F(X11InProcess, TheDriversQuestionForTheSizeOfADestroyedDrawableGetsADefinedAnswer) {
    unsigned long window = _client->createWindow();
    XClient::SizeAnswer alive = _client->sizeAsALoadedLibraryAsks(window);
    EXPECT_NE(alive.status, 0);
    EXPECT_EQ(alive.width, 10);
    EXPECT_EQ(alive.height, 10);
    _client->tolerateErrors();
    _client->destroyWindow(window);
    XClient::SizeAnswer gone = _client->sizeAsALoadedLibraryAsks(window);
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.width, 1);
    EXPECT_EQ(gone.height, 1);
}

TEST_F(X11InProcess, CloseRequestForAWindowThatIsNotClosableIsIgnored) {
    RecordingView* view = nullptr;
    NSWindow* window = makeWindow("not closable", NSMakeRect(0, 0, 100, 100), 1, &view);
    unsigned long xid = _client->findWindow("not closable");
    ASSERT_TRUE(runUntil([&] { return _client->isMapped(xid); }));
    _client->sendDeleteRequest(xid);
    // A resize sent after the request arrives after it: once the view has the new size, the request
    // has been handled.
    _client->resizeWindow(xid, 123, 45);
    ASSERT_TRUE(runUntil([&] { return view->bounds().size == NSMakeSize(123, 45); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(_client->isMapped(xid));
    release(window);
}

TEST_F(X11InProcess, ResizeReachesSetFrameSizeBoundsAndARedraw) {
    RecordingView* view = nullptr;
    NSWindow* window = makeWindow("resizing", NSMakeRect(0, 0, 200, 200), 15, &view);
    unsigned long xid = _client->findWindow("resizing");
    ASSERT_TRUE(runUntil([&] { return view->_draws > 0; }));
    int drawsBefore = view->_draws;
    _client->resizeWindow(xid, 333, 222);
    ASSERT_TRUE(runUntil([&] { return view->bounds().size == NSMakeSize(333, 222); }));
    EXPECT_TRUE(view->_sizes.back() == NSMakeSize(333, 222));
    EXPECT_TRUE(window->contentRect().size == NSMakeSize(333, 222));
    EXPECT_TRUE(runUntil([&] { return view->_draws > drawsBefore; }));
    release(window);
}

TEST_F(X11InProcess, ExposeReachesDrawRect) {
    RecordingView* view = nullptr;
    NSWindow* window = makeWindow("exposed", NSMakeRect(0, 0, 200, 200), 15, &view);
    unsigned long xid = _client->findWindow("exposed");
    ASSERT_TRUE(runUntil([&] { return view->_draws > 0; }));
    int drawsBefore = view->_draws;
    _client->exposeWindow(xid);
    EXPECT_TRUE(runUntil([&] { return view->_draws > drawsBefore; }));
    release(window);
}

TEST_F(X11InProcess, AFloodOfExposesIsDrawnOnceCaughtUpNotPerEvent) {
    RecordingView* view = nullptr;
    NSWindow* window = makeWindow("flooded", NSMakeRect(0, 0, 200, 200), 15, &view);
    unsigned long xid = _client->findWindow("flooded");
    _client->sendPing(xid, 1); // once answered, the exposes of mapping are drawn
    ASSERT_TRUE(runUntil([&] { return _client->pongReceived(1); }));
    int drawsBefore = view->_draws;
    constexpr int kExposes = 20000;
    _client->exposeWindow(xid, kExposes); // made by the server, as fast as it makes them
    _client->sendPing(xid, 2);
    ASSERT_TRUE(runUntil([&] { return _client->pongReceived(2); }));
    // Drawn, and not once per event: a pass of the run loop takes a bounded number of events, and the
    // redraw they ask waits until the run loop has caught up (a redraw makes a round trip, which would
    // read the rest of the flood into memory).
    int draws = view->_draws - drawsBefore;
    EXPECT_LE(draws, kExposes / 100) << "a redraw per event";
    EXPECT_GE(draws, 1) << "the exposed window was not drawn";
    RecordProperty("redraws", draws);

    // Exposes another client makes up draw nothing: only the server knows what needs drawing.
    drawsBefore = view->_draws;
    _client->sendExpose(xid, 1000);
    _client->sendPing(xid, 3);
    ASSERT_TRUE(runUntil([&] { return _client->pongReceived(3); }));
    EXPECT_EQ(view->_draws, drawsBefore);
    release(window);
}

TEST_F(X11InProcess, OpenGLViewDrawsIntoItsWindow) {
    const NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFADoubleBuffer, NSOpenGLPFADepthSize, 16, 0};
    NSOpenGLPixelFormat* format = autorelease(NSOpenGLPixelFormat::alloc()->initWithAttributes(attributes));
    ASSERT_NE(format, nil);
    NSOpenGLContext* context = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    ASSERT_NE(context, nil);
    RecordingView* view = nullptr;
    NSWindow* window = makeWindow("gl", NSMakeRect(100, 100, 160, 120), 15, &view);
    context->setView(view);
    unsigned long xid = _client->findWindow("gl");
    ASSERT_TRUE(runUntil([&] { return _client->isMapped(xid); }));
    Geometry g = _client->geometry(xid);
    // Present frames until the screen shows them where the window is.
    EXPECT_TRUE(runUntil([&] {
        context->makeCurrentContext();
        glViewport(0, 0, 160, 120);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        context->flushBuffer();
        return _client->screenPixel(g.x + 80, g.y + 60) == 0x00ff00u;
    }));
    EXPECT_EQ(_client->screenPixel(g.x + 1, g.y + 118), 0x00ff00u);
    release(context);
    release(window);
}

} // namespace
