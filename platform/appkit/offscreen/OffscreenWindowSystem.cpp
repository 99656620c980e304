// The offscreen window system: windows that exist only in memory. What a window system would report
// about them is queued and delivered from the run loop, as a display connection's events would be.

#include "Backends.h"

#include <Foundation/RunLoop.h>

#include <algorithm>
#include <vector>

namespace appkit {

namespace {

// Declared ahead because the two classes need each other: a window keeps a reference to its
// system, so the window members that post to it or withdraw from it are defined after both.
class OffscreenWindowSystem;

class OffscreenWindow final : public PlatformWindow {
public:
    OffscreenWindow(OffscreenWindowSystem& system, WindowInput input) : _system(system), _input(input) {}
    ~OffscreenWindow() override;

    void setTitle(const char*) override {}
    void show(bool makeKey) override;
    // Queues nothing and withdraws nothing: an Expose still waiting is discarded at delivery, when
    // visibility is checked.
    void hide() override { _visible = false; }
    void requestContentSize(int width, int height) override;
    bool presentBackground() override { return true; } // the background is all in memory
    bool canBeSeen() const override { return true; }   // nothing in memory is ever hidden

    WindowInput input() const { return _input; }
    bool visible() const { return _visible; }

private:
    // Borrowed; must outlive the window, whose destructor calls back into it.
    OffscreenWindowSystem& _system;
    WindowInput _input;
    bool _visible = false;
};

struct PendingEvent {
    enum class Kind { Expose, Resize, Focus } kind;
    // Borrowed; stays valid while queued because a dying window removes its own events.
    OffscreenWindow* window;
    // Width and height carry meaning for Resize only; the other kinds pass 0.
    int width;
    int height;
};

class OffscreenWindowSystem final : public WindowSystem {
public:
    OffscreenWindowSystem() {
        // The run loop is given a raw pointer to this object, so the destructor takes out the same
        // function and context pair.
        ns::RunLoop::current().addBeforeSleep(&OffscreenWindowSystem::deliverEvents, this);
    }
    ~OffscreenWindowSystem() override {
        ns::RunLoop::current().removeBeforeSleep(&OffscreenWindowSystem::deliverEvents, this);
    }

    const char* name() const override { return "offscreen"; }

    std::unique_ptr<PlatformWindow> createWindow(const WindowDescription&, WindowInput input) override {
        return std::make_unique<OffscreenWindow>(*this, input);
    }

    void post(PendingEvent event) { _pending.push_back(event); }
    void forget(OffscreenWindow* window) {
        std::erase_if(_pending, [window](const PendingEvent& event) { return event.window == window; });
    }

private:
    static void deliverEvents(void* context) {
        auto* self = static_cast<OffscreenWindowSystem*>(context);
        // Emptiness is tested again after each report, so events posted by a handler go out in
        // this same pass, in order.
        while (!self->_pending.empty()) {
            PendingEvent event = self->_pending.front();
            // Copied and removed before the report, since a handler may change the queue. After
            // show(true) the queue is Expose, Focus; if the Expose handler destroys the window,
            // forget() erases the Focus and the loop ends.
            self->_pending.erase(self->_pending.begin());
            switch (event.kind) {
            case PendingEvent::Kind::Resize:
                event.window->input().resized(event.width, event.height);
                break;
            case PendingEvent::Kind::Expose:
                if (event.window->visible())
                    event.window->input().exposed();
                break;
            case PendingEvent::Kind::Focus:
                event.window->input().focusChanged(true);
                break;
            }
        }
    }

    std::vector<PendingEvent> _pending;
};

OffscreenWindow::~OffscreenWindow() {
    _system.forget(this);
}

void OffscreenWindow::show(bool makeKey) {
    _visible = true;
    _system.post({PendingEvent::Kind::Expose, this, 0, 0});
    if (makeKey)
        _system.post({PendingEvent::Kind::Focus, this, 0, 0});
}

void OffscreenWindow::requestContentSize(int width, int height) {
    // Requests are not merged: asking for 300 × 200, then 400 × 300, gives two reports in that
    // order.
    _system.post({PendingEvent::Kind::Resize, this, width, height});
}

} // namespace

std::unique_ptr<WindowSystem> connectOffscreen(const Settings&) {
    return std::make_unique<OffscreenWindowSystem>();
}

} // namespace appkit
