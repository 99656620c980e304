// brenvix when its program cannot be built, for real: Mesa told to offer OpenGL 2.1 with GLSL 1.10 refuses
// the scene's shaders. Its own process, since Mesa reads the setting once.

#include "GLFixture.h"
#include "Recorders.h"

#include <string>

namespace {

using namespace testing_support;

const int kOldMesa =
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1) + setenv("MESA_GLSL_VERSION_OVERRIDE", "110", 1);

class BrenvixProgramFailure : public BrenvixGL {};

TEST_F(BrenvixProgramFailure, ProgramBuildFailureLeavesTheBackgroundAndResizingStillWorks) {
    ASSERT_EQ(kOldMesa, 0);
    LogCapture log;
    makeView(200, 200);
    ASSERT_GE(log.entries().size(), 6u);
    EXPECT_EQ(log.entries().back(), "Brenvix: shader program unavailable; nothing will draw.");
    // Mesa refuses the shaders when it compiles them, or, when its shader cache already holds their
    // sources and it puts compiling off, when it links them: either way the program is not built.
    const std::string& refusal = log.entries()[log.entries().size() - 2];
    EXPECT_TRUE(refusal.rfind("Brenvix: shader compile failed:\n", 0) == 0 ||
                refusal.rfind("Brenvix: program link failed:\n", 0) == 0)
        << refusal;
    EXPECT_FALSE(_view->glReady());
    EXPECT_EQ(_view->program(), 0u);
    EXPECT_EQ(_view->vbo(), 0u) << "no buffer without a program";
    EXPECT_EQ(_view->texture(), 0u);

    _view->render();
    std::vector<unsigned char> frame = readFrame();
    EXPECT_TRUE(isBackground(pixelAt(frame, 100, 100)));

    _window->setContentSize(NSMakeSize(320, 240));
    ASSERT_TRUE(runUntil([&] { return _view->bounds().size == NSMakeSize(320, 240); }));
    _view->render();
    frame = readFrame();
    for (auto [x, y] : {std::pair{0, 0}, {319, 239}, {160, 120}})
        EXPECT_TRUE(isBackground(pixelAt(frame, x, y))) << x << "," << y;
    _view->glContext()->makeCurrentContext();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
