// brenvix's window out of sight, hidden as a person hides it on each desktop, and shown again: while
// nobody can see it, its timer is put off and no frame goes out; shown again, it draws. brenvix runs in
// process (its own delegate, view and timer), so that the frames presented are counted where they go out.
// Under X window managers, with each one's own ways of hiding a window: WindowManagerTests. On Wayland,
// windows that are not brenvix's rest too: one with no OpenGL view, which draws nothing, and one with two.

#include "BrenvixInProcess.h"
#include "Eventually.h"
#include "InProcess.h"
#include "KWin.h"
#include "Mutter.h"
#include "Process.h"
#include "Recorders.h"
#include "RestExpectation.h"
#include "Sway.h"
#include "Weston.h"
#include "XClient.h"
#include "Xvfb.h"

#include <AppKit/AppKit.h>
#include <Foundation/RunLoop.h>
#include <Platform.h>
#include <PlatformTesting.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace testing_support;

// A window in process that is not brenvix's, on Wayland: 240 × 160, with `drawables` OpenGL drawables side by
// side (none, or more than the one a content view has: bound to its window system's window directly, as no
// public class binds them), and a timer at 60 Hz that draws each of them once a tick. Its frames are its
// timer's ticks: with no drawable it draws nothing, and only its window system watches it.
class WindowOfDrawables {
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 160;
    static constexpr uint32_t kDrawn = 0x2e7d32; // what the drawables draw

    explicit WindowOfDrawables(int drawables) {
        _window = NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, kWidth, kHeight), 15,
                                                         NSBackingStoreBuffered, NO);
        _window->setTitle(NSString::stringWithUTF8String("drawables"));
        appkit::ContextProvider& contexts = *appkit::platform().contexts;
        if (drawables > 0) {
            appkit::PixelFormatRequest request;
            request.doubleBuffer = true;
            request.colorSize = 24; // the colour it draws is the colour on screen, without alpha: opaque
            _format = contexts.createPixelFormat(request);
        }
        for (int i = 0; i < drawables && _format; ++i) {
            _contexts.push_back(contexts.createContext(*_format, nullptr));
            if (_contexts.back()) {
                int width = kWidth / drawables;
                _contexts.back()->attach(appkit::testing::platformWindow(_window),
                                         {i * width, 0, width, kHeight});
            }
        }
        _window->makeKeyAndOrderFront(nil);
        _ticker = Ticker::alloc()->init();
        _ticker->_owner = this;
        _timer = retain(NSTimer::scheduledTimerWithTimeInterval(1.0 / 60, _ticker, &Ticker::tick, nil, YES));
    }
    ~WindowOfDrawables() {
        _timer->invalidate();
        release(_timer);
        release(_ticker);
        appkit::platform().contexts->clearCurrentContext();
        _contexts.clear(); // before the window they draw into
        _format.reset();
        release(_window);
    }
    WindowOfDrawables(const WindowOfDrawables&) = delete;
    WindowOfDrawables& operator=(const WindowOfDrawables&) = delete;

    // Whether each drawable was made: what the test stands on.
    bool complete(int drawables) const {
        return static_cast<int>(_contexts.size()) == drawables &&
               std::all_of(_contexts.begin(), _contexts.end(),
                           [](const auto& context) { return context != nullptr; });
    }
    int frames() const { return _ticks; }
    int timerFramesWhileResting() const { return _ticksWhileResting; }
    int presented() const { return _presented; }
    NSTimer* timer() const { return _timer; }
    bool resting() const { return ns::RunLoop::current().held(ns::Hold::rest); }

private:
    class Ticker : public NSObject {
        NS_OBJECT(Ticker, NSObject)

    public:
        void tick(NSTimer*) {
            ++_owner->_ticks;
            if (_owner->resting())
                ++_owner->_ticksWhileResting; // a timer that fired while put off
            for (const auto& context : _owner->_contexts) {
                if (!context->makeCurrent())
                    continue;
                glClearColor(0x2e / 255.0f, 0x7d / 255.0f, 0x32 / 255.0f, 1);
                glClear(GL_COLOR_BUFFER_BIT);
                if (context->present())
                    ++_owner->_presented;
            }
        }
        WindowOfDrawables* _owner;
    };

    InProcessApplication _application{"wayland"};
    NSWindow* _window = nullptr;
    std::unique_ptr<appkit::PlatformPixelFormat> _format;
    std::vector<std::unique_ptr<appkit::PlatformContext>> _contexts;
    Ticker* _ticker = nullptr;
    NSTimer* _timer = nullptr;
    int _ticks = 0;
    int _ticksWhileResting = 0;
    int _presented = 0;
};

// The windows that are not brenvix's, each on its own.
struct WindowKind {
    const char* name;
    int drawables;
};
constexpr WindowKind kOtherWindows[] = {{.name = "a window with no OpenGL view", .drawables = 0},
                                        {.name = "a window with two OpenGL views", .drawables = 2}};

class RestingOnX11 : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("WAYLAND_DISPLAY"); }
    Xvfb _server{"1024x768x24"};
};

// With no compositing manager, the server itself says when a window is covered whole.
TEST_F(RestingOnX11, ItRestsWhileAnotherWindowCoversItWhole) {
    XClient client;
    Brenvix app("x11");
    unsigned long xid = 0;
    ASSERT_TRUE(
        runUntil([&] { return (xid = client.windowNamed("bleh Brenvix")) != 0 && client.isMapped(xid); }));
    Geometry window = client.geometry(xid);
    unsigned long cover = 0;
    expectRestWhileHidden(
        app,
        [&] {
            cover =
                client.showWindowOver({window.x - 10, window.y - 10, window.width + 20, window.height + 20});
        },
        [&] { client.destroyWindow(cover); }, "covered");
    // Covered in part, it can still be seen: it goes on drawing.
    cover = client.showWindowOver({window.x, window.y, window.width / 2, window.height});
    int frames = app.frames();
    EXPECT_TRUE(runUntil([&] { return app.frames() >= frames + 10; })) << "covered in part, it stopped";
    EXPECT_FALSE(app.resting());
}

// A scripted run draws every frame, seen or not; so does a test that turns resting off.
TEST_F(RestingOnX11, AScriptedRunOrATestThatSaysSoNeverRests) {
    XClient client;
    for (bool scripted : {true, false}) {
        const char* how = scripted ? "a scripted run" : "resting turned off";
        if (scripted)
            setenv("APPKIT_EXIT_AFTER_FRAMES", "1000000", 1);
        Brenvix app("x11");
        if (!scripted)
            appkit::testing::allowResting(false);
        unsigned long xid = 0;
        ASSERT_TRUE(runUntil([&] {
            return (xid = client.windowNamed("bleh Brenvix")) != 0 && client.isMapped(xid);
        })) << how;
        Geometry window = client.geometry(xid);
        unsigned long cover = client.showWindowOver({window.x, window.y, window.width, window.height});
        int frames = app.frames();
        ASSERT_TRUE(runUntil([&] { return app.frames() >= frames + 30; })) << how << ": hidden, it stopped";
        EXPECT_FALSE(app.resting()) << how;
        client.destroyWindow(cover);
        unsetenv("APPKIT_EXIT_AFTER_FRAMES");
    }
}

// Minimised with the minimise button libdecor draws, where the compositor leaves the decorations to it, and
// brought back with the compositor's window switcher (Super+Tab): the window is the one whose content of
// `colour`, `width` pixels wide, is on the 800 × 600 output at the X screen's top-left.
template <class App>
void expectRestWhileMinimisedByHand(App& app, XClient& client, uint32_t colour, int width,
                                    const std::string& how) {
    const Geometry output{0, 0, 800, 600};
    Geometry window{};
    ASSERT_TRUE(runUntil([&] { return (window = client.colourSpan(colour, output)).width == width; }))
        << how << ": the window was not shown";
    auto switchBack = [&] { ASSERT_TRUE(xdotool({"keydown", "super", "key", "Tab", "keyup", "super"})); };
    expectRestWhileHidden(
        app,
        [&] {
            // libdecor's buttons are 32 pixels wide at the title bar's right end: close, maximise,
            // minimise; the bar is 24 pixels tall, above the content. On a loaded machine the bar may
            // reach the screen after the content: the click waits until the button is no longer the
            // desktop's plain background (as in the output's far corner).
            const int x = window.x + window.width - 80, y = window.y - 12;
            const int cornerX = output.x + output.width - 1, cornerY = output.y + output.height - 1;
            ASSERT_TRUE(runUntil([&] {
                return client.screenPixel(x, y) != client.screenPixel(cornerX, cornerY);
            })) << how
                << ": the title bar was never drawn";
            ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y)}));
            ASSERT_TRUE(xdotool({"click", "1"}));
        },
        switchBack, how);
}

// On Weston's X11 backend, whose seat XTEST drives.
TEST(RestingOnWeston, ItRestsWhileMinimised) {
    WestonWithASeat seat;
    XClient& client = seat.client();
    Brenvix app("wayland");
    expectRestWhileMinimisedByHand(app, client, 0x1a1f2e, 480, "minimised");
}

// On sway, headless: the window stays on a workspace that is left, then gone back to.
template <class App>
void expectRestOnAnotherWorkspace(App& app, Sway& compositor, const std::string& how) {
    auto leave = [&] { ASSERT_TRUE(compositor.message({"workspace", "2"})); };
    auto goBack = [&] { ASSERT_TRUE(compositor.message({"workspace", "1"})); };
    expectRestWhileHidden(app, leave, goBack, how);
}

TEST(RestingOnSway, ItRestsWhileItsWorkspaceIsNotShown) {
    Sway compositor;
    Brenvix app("wayland");
    expectRestOnAnotherWorkspace(app, compositor, "on another workspace");
}

// A window with no OpenGL view, which draws nothing, rests on another workspace as brenvix's does, and so
// does one with two, both of whose drawables draw again once it is back.
TEST(RestingOnSway, WithNoOpenGLViewOrTwoTheyRestWhileTheirWorkspaceIsNotShown) {
    Sway compositor;
    for (const WindowKind& kind : kOtherWindows) {
        SCOPED_TRACE(kind.name);
        [&] { // a failed assertion ends this case alone
            WindowOfDrawables app(kind.drawables);
            ASSERT_TRUE(app.complete(kind.drawables)) << kind.name;
            expectRestOnAnotherWorkspace(app, compositor, kind.name);
            if (kind.drawables > 0) {
                int presented = app.presented();
                EXPECT_TRUE(runUntil([&] { return app.presented() >= presented + 2 * kind.drawables; }))
                    << kind.name << ": back, its drawables did not present";
            }
        }();
    }
}

uint32_t contentColour(const WindowKind& kind) {
    return kind.drawables > 0 ? WindowOfDrawables::kDrawn : 0xececec; // the drawables', or the background
}

// Each window that is not brenvix's rests while minimised through the seat, and draws again shown.
void otherWindowsRestWhileMinimisedByHand(XClient& client) {
    for (const WindowKind& kind : kOtherWindows) {
        SCOPED_TRACE(kind.name);
        [&] { // a failed assertion ends this case alone
            WindowOfDrawables app(kind.drawables);
            ASSERT_TRUE(app.complete(kind.drawables)) << kind.name;
            expectRestWhileMinimisedByHand(app, client, contentColour(kind), WindowOfDrawables::kWidth,
                                           kind.name);
        }();
    }
}

// On Weston's X11 backend, whose seat XTEST drives.
TEST(RestingOnWeston, WithNoOpenGLViewOrTwoTheyRestWhileMinimised) {
    WestonWithASeat seat;
    XClient& client = seat.client();
    otherWindowsRestWhileMinimisedByHand(client);
}

// On GNOME's mutter, nested in an Xvfb whose seat XTEST drives: brenvix and the windows that are not
// brenvix's alike. (mutter holds back the frame callbacks of a surface that its own opaque subsurfaces
// cover whole: the drawables here have no alpha, so their buffers are opaque.)
TEST(RestingOnMutter, BrenvixAndOtherWindowsRestWhileMinimised) {
    Xvfb server{"1024x768x24"};
    Mutter compositor;
    XClient client;
    {
        Brenvix app("wayland");
        expectRestWhileMinimisedByHand(app, client, 0x1a1f2e, 480, "brenvix");
    }
    otherWindowsRestWhileMinimisedByHand(client);
}

// On KDE's KWin, minimised and brought back as its task manager does, through its scripting: brenvix and
// the windows that are not brenvix's alike.
TEST(RestingOnKWin, BrenvixAndOtherWindowsRestWhileMinimised) {
    KWin compositor;
    // In process, the window's app id is this program's name.
    auto minimise = [&](bool minimised) {
        ASSERT_TRUE(compositor.runScript(std::string("const all = workspaceWindows();\n"
                                                     "for (let i = 0; i < all.length; ++i)\n"
                                                     "    if (all[i].resourceClass == '") +
                                         program_invocation_short_name +
                                         "') all[i].minimized = " + (minimised ? "true" : "false") + ";\n"));
    };
    auto hide = [&] { minimise(true); };
    auto show = [&] { minimise(false); };
    {
        Brenvix app("wayland");
        expectRestWhileHidden(app, hide, show, "brenvix");
    }
    for (const WindowKind& kind : kOtherWindows) {
        SCOPED_TRACE(kind.name);
        [&] { // a failed assertion ends this case alone
            WindowOfDrawables app(kind.drawables);
            ASSERT_TRUE(app.complete(kind.drawables)) << kind.name;
            expectRestWhileHidden(app, hide, show, kind.name);
        }();
    }
}

} // namespace
