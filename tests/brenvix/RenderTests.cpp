// brenvix's GPU side against real Mesa: the shaders and program, and rendered frames read back.

#include "BrenvixScene.h"
#include "GLFixture.h"
#include "SceneReference.h"

#include <array>
#include <cmath>

namespace {

using namespace testing_support;

class BrenvixRendering : public BrenvixGL {};

// The names of the shader and program objects alive in the current context.
std::vector<GLuint> liveObjects() {
    std::vector<GLuint> names;
    for (GLuint name = 1; name < 256; ++name)
        if (glIsShader(name) || glIsProgram(name))
            names.push_back(name);
    return names;
}

TEST_F(BrenvixRendering, ShadersCompileAndLinkWithTheAttributeSlotsAndLeaveNoShaderObjects) {
    makeView(480, 480);
    ASSERT_TRUE(_view->glReady());
    _view->glContext()->makeCurrentContext();
    GLuint program = BrenvixBuildProgram();
    ASSERT_NE(program, 0u);
    EXPECT_EQ(glGetAttribLocation(program, "aPosition"), 0);
    EXPECT_EQ(glGetAttribLocation(program, "aNormal"), 1);
    EXPECT_EQ(glGetAttribLocation(program, "aTexCoord"), 2);
    // Both shaders are already deleted: they live on only as long as the program they are attached to.
    GLuint shaders[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program, 4, &count, shaders);
    ASSERT_EQ(count, 2);
    for (GLsizei i = 0; i < count; ++i) {
        GLint deleted = GL_FALSE;
        glGetShaderiv(shaders[i], GL_DELETE_STATUS, &deleted);
        EXPECT_EQ(deleted, GL_TRUE) << "shader " << shaders[i];
    }
    glDeleteProgram(program);
    for (GLsizei i = 0; i < count; ++i)
        EXPECT_FALSE(glIsShader(shaders[i])) << "shader " << shaders[i] << " survived its program";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BrenvixRendering, FragmentCompileFailureLogsOnlyItsLineAndCreatesNoProgram) {
    makeView(480, 480);
    _view->glContext()->makeCurrentContext();
    std::vector<GLuint> before = liveObjects();
    LogCapture log;
    GLuint program = BrenvixBuildProgram(kVertexShaderSource, "#version 120\nvoid main() { undefined(); }\n");
    EXPECT_EQ(program, 0u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].rfind("Brenvix: shader compile failed:\n", 0), 0u) << log.entries()[0];
    EXPECT_NE(log.entries()[0].find("undefined"), std::string::npos) << "the driver's log follows";
    EXPECT_EQ(liveObjects(), before) << "a shader or program outlived the failed build";
}

TEST_F(BrenvixRendering, LinkFailureLogsItsLineAndDeletesTheProgram) {
    makeView(480, 480);
    _view->glContext()->makeCurrentContext();
    std::vector<GLuint> before = liveObjects();
    LogCapture log;
    // Both compile; the fragment stage reads a varying the vertex stage never writes.
    const char* fragment =
        "#version 120\nvarying vec3 vMissing;\nvoid main() { gl_FragColor = vec4(vMissing, 1.0); }\n";
    const char* vertex =
        "#version 120\nattribute vec3 aPosition;\nvoid main() { gl_Position = vec4(aPosition, 1.0); }\n";
    EXPECT_EQ(BrenvixBuildProgram(vertex, fragment), 0u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].rfind("Brenvix: program link failed:\n", 0), 0u) << log.entries()[0];
    EXPECT_EQ(liveObjects(), before) << "a shader or program outlived the failed build";
}

TEST_F(BrenvixRendering, CreateShaderWithNoCurrentContextLogsTheTypeInHex) {
    NSOpenGLContext::clearCurrentContext();
    LogCapture log;
    EXPECT_EQ(BrenvixCompileShader(GL_VERTEX_SHADER, kVertexShaderSource), 0u);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0], "Brenvix: glCreateShader failed for type 0x8b31.");
}

// The colour the shaders give a front-face point at clock 0, from the checker texture as the scene
// reference filters it.
Pixel expectedFrontFaceColour(double s, double t) {
    std::array<double, 3> texel = testing_support::checkerSample(s, t);
    double light = 1.0 / std::sqrt(0.4 * 0.4 + 0.7 * 0.7 + 1.0); // normal (0, 0, 1) · normalize(0.4, 0.7, 1)
    double shade = 0.25 + light;
    double tint[3] = {0.5, 0.5 + 0.5 * std::sin(2.0943951), 0.5 + 0.5 * std::sin(4.1887902)};
    int out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<int>(std::lround(std::min(1.0, texel[i] / 255 * tint[i] * shade) * 255));
    return Pixel{out[0], out[1], out[2]};
}

TEST_F(BrenvixRendering, FrameAtClockZeroShowsTheShadedFrontFaceOnTheBackground) {
    makeView(480, 480);
    _view->render();
    std::vector<unsigned char> frame = readFrame();
    // The front face, at z = 0.5, sits 3.5 in front of the eye: its half-width on screen in NDC.
    const double halfExtent = 0.5 * 1.7320508 / 3.5;
    int checked = 0;
    for (int square = 1; square < 7; ++square) {
        for (int row = 1; row < 7; ++row) {
            double s = (square + 0.5) / 8;
            double t = (row + 0.5) / 8;
            int px = static_cast<int>(std::lround((1 + (s - 0.5) * 2 * halfExtent) * 240 - 0.5));
            int py = static_cast<int>(std::lround((1 + (t - 0.5) * 2 * halfExtent) * 240 - 0.5));
            double sAt = ((px + 0.5) / 240 - 1) / (2 * halfExtent) + 0.5;
            double tAt = ((py + 0.5) / 240 - 1) / (2 * halfExtent) + 0.5;
            Pixel want = expectedFrontFaceColour(sAt, tAt);
            Pixel got = pixelAt(frame, px, py);
            EXPECT_NEAR(got.r, want.r, 3) << px << "," << py;
            EXPECT_NEAR(got.g, want.g, 3) << px << "," << py;
            EXPECT_NEAR(got.b, want.b, 3) << px << "," << py;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 36);
    for (auto [x, y] : {std::pair{0, 0}, {479, 0}, {0, 479}, {479, 479}, {240, 10}, {10, 240}})
        EXPECT_TRUE(isBackground(pixelAt(frame, x, y))) << x << "," << y;
    EXPECT_FALSE(isBackground(pixelAt(frame, 240, 240)));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BrenvixRendering, TwoRendersAtTheSameClockGiveTheSameImage) {
    makeView(480, 480);
    for (int i = 0; i < 37; ++i)
        _view->tick(nil);
    std::vector<unsigned char> first = readFrame();
    _view->drawRect(_view->bounds()); // a redraw between ticks: the clock does not move
    std::vector<unsigned char> second = readFrame();
    EXPECT_EQ(first, second);
    EXPECT_FLOAT_EQ(_view->time(), 37 * 0.016666668f);
}

TEST_F(BrenvixRendering, WideViewKeepsTheCubeSquare) {
    makeView(640, 480);
    _view->render();
    std::vector<unsigned char> frame = readFrame();
    // Measure the front face along the middle row and column.
    int left = 640, right = -1, bottom = 480, top = -1;
    for (int x = 0; x < 640; ++x)
        if (!isBackground(pixelAt(frame, x, 240))) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    for (int y = 0; y < 480; ++y)
        if (!isBackground(pixelAt(frame, 320, y))) {
            bottom = std::min(bottom, y);
            top = std::max(top, y);
        }
    EXPECT_NEAR(right - left, top - bottom, 2);
    EXPECT_NEAR((left + right) / 2.0, 319.5, 1.5);
    EXPECT_NEAR(top - bottom, 119, 3); // the same size as in a 480-high square view
}

TEST_F(BrenvixRendering, ViewOfHeightZeroRendersWithoutError) {
    makeView(480, 480);
    _view->setFrameSize(NSMakeSize(480, 0.5f)); // truncates to 0
    _view->render();
    _view->tick(nil);
    _view->glContext()->makeCurrentContext();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
