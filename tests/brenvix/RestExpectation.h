#pragma once
// What holds on every desktop when brenvix (in process) is hidden as a person hides it, and shown again.

#include "BrenvixInProcess.h"
#include "Recorders.h"

#include <Foundation/RunLoop.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace testing_support {

// brenvix (or another window in process that counts its frames and has a timer) draws; hidden, it comes
// to rest and presents nothing while its timer falls due (its run loop going on handling events); shown
// again, its next frame comes.
template <class App = Brenvix>
void expectRestWhileHidden(App& app, const std::function<void()>& hide, const std::function<void()>& show,
                           const std::string& how) {
    // On a loaded machine a compositor may answer the first frame callbacks late, and the window rests
    // until it does: what counts is that it draws and is not resting before it is hidden. It draws for a
    // second and a half's worth of its 60 frames a second first: longer than a Wayland window takes to
    // look on its own whether it can be seen and to wait for the answer, so that a window wrongly taken
    // for unseen while shown (an idle one, or one whose views cover it) would have its timer put off and
    // stop.
    ASSERT_TRUE(runUntil([&] { return app.frames() >= 90 && !app.resting(); }, 3 * kHangGuard))
        << how << ": shown, it did not go on drawing (" << app.frames() << " frames, "
        << (app.resting() ? "resting" : "not resting") << ")";
    hide();
    ASSERT_TRUE(runUntil([&] { return app.resting(); })) << how << ": hidden, it never rested";
    int hidden = app.frames();
    // Its timer falls due, and the run loop, going on, does not fire it: no frame while resting. (A
    // compositor slow to answer the last frame callback from before the hiding, as on a loaded machine,
    // may answer it after the window was taken for unseen: the window draws again until its next question
    // goes unanswered, and rests again. Frames then are no fault; frames its timer draws while it rests
    // are.)
    ns::RunLoop& loop = ns::RunLoop::current();
    ASSERT_TRUE(runUntil([&] { return app.resting() && app.timer()->fireTime() < loop.now(); }))
        << how << ": its timer never fell due while it rested";
    EXPECT_EQ(app.timerFramesWhileResting(), 0)
        << how << ": its timer drew frames while nobody could see them";
    show();
    ASSERT_TRUE(runUntil([&] { return app.frames() > hidden && !app.resting(); }))
        << how << ": shown again, it did not draw";
}

} // namespace testing_support
