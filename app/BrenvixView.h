#pragma once
// The window's content view: owns the OpenGL context, builds the scene once, keeps the scene clock and
// renders a frame on every timer tick and every redraw request.

#include "BrenvixAnimation.h"

#include <AppKit/AppKit.h>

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
