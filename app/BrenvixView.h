#pragma once
// The window's content view: owns the OpenGL context, builds the scene once, keeps the scene clock and
// renders a frame on every timer tick and every redraw request.

#include <AppKit/AppKit.h>

// A 4 × 4 matrix, column-major: the element in row r, column c is m[4c + r].
struct Mat4 {
    float m[16];
};

Mat4 mat4Identity();
Mat4 mat4Multiply(Mat4 a, Mat4 b);
Mat4 mat4Translation(float x, float y, float z);
Mat4 mat4RotationX(float angle);
Mat4 mat4RotationY(float angle);
Mat4 mat4Perspective(float fovy, float aspect, float nearZ, float farZ);

// The scene clock's step per tick, and the period after which everything the clock drives (both
// rotations and the tint) repeats: the clock wraps there so that it never loses precision.
inline constexpr float kTimeStep = 0.016666668f;
inline constexpr float kClockPeriod = 62.831853f; // 20π s
// Advances the scene clock by one tick.
float BrenvixAdvanceClock(float time);

class BrenvixView : public NSView {
    NS_OBJECT_BASE(BrenvixView, NSView)

public:
    BrenvixView* initWithFrame(NSRect frame, NSOpenGLPixelFormat* format);
    BOOL isOpaque() override;
    void setupGL();
    void viewDidMoveToWindow() override;
    void setFrameSize(NSSize newSize) override;
    void drawRect(NSRect dirtyRect) override;
    void tick(NSTimer* timer);
    void render();

    // For tests: the state the algorithms leave behind.
    NSOpenGLContext* glContext() const { return _glContext; }
    GLuint program() const { return _program; }
    GLuint vbo() const { return _vbo; }
    GLuint texture() const { return _texture; }
    BOOL glReady() const { return _glReady; }
    float time() const { return _time; }
    void setTime(float time) { _time = time; }

protected:
    void dealloc() override;

private:
    NSOpenGLContext* _glContext;
    GLuint _program;
    GLuint _vbo;
    GLuint _texture;
    GLint _uMVP;
    GLint _uNormalMatrix;
    GLint _uTexture;
    GLint _uTime;
    BOOL _glReady;
    float _time;
};
