#include "BrenvixView.h"
#include "BrenvixScene.h"

#include <cmath>
#include <cstddef>

Mat4 mat4Identity() {
    Mat4 r = {};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

Mat4 mat4Multiply(Mat4 a, Mat4 b) {
    Mat4 r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[4 * k + row] * b.m[4 * c + k];
            r.m[4 * c + row] = sum;
        }
    }
    return r;
}

Mat4 mat4Translation(float x, float y, float z) {
    Mat4 r = mat4Identity();
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    return r;
}

Mat4 mat4RotationX(float angle) {
    float c = cosf(angle);
    float s = sinf(angle);
    Mat4 r = mat4Identity();
    r.m[5] = c;
    r.m[6] = s;
    r.m[9] = -s;
    r.m[10] = c;
    return r;
}

Mat4 mat4RotationY(float angle) {
    float c = cosf(angle);
    float s = sinf(angle);
    Mat4 r = mat4Identity();
    r.m[0] = c;
    r.m[2] = -s;
    r.m[8] = s;
    r.m[10] = c;
    return r;
}

Mat4 mat4Perspective(float fovy, float aspect, float nearZ, float farZ) {
    float f = 1.0f / tanf(0.5f * fovy);
    Mat4 r = {};
    r.m[0] = f / aspect;
    r.m[5] = f;
    r.m[10] = (farZ + nearZ) / (nearZ - farZ);
    r.m[11] = -1.0f;
    r.m[14] = ((farZ + farZ) * nearZ) / (nearZ - farZ);
    r.m[15] = 0.0f;
    return r;
}

float BrenvixAdvanceClock(float time) {
    time = time + kTimeStep;
    // 0.6 t, 0.9 t and sin t all repeat after 20π s; wrapping there keeps every step the same size
    // however long the program runs. Exact: time lies in [period, 2 × period).
    if (time >= kClockPeriod)
        time = time - kClockPeriod;
    return time;
}

BrenvixView* BrenvixView::initWithFrame(NSRect frame, NSOpenGLPixelFormat* format) {
    if (!NSView::initWithFrame(frame))
        return nil;
    _glContext = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    if (!_glContext)
        NSLog("Brenvix: failed to create NSOpenGLContext.");
    _glReady = NO;
    _time = 0.0f;
    return this;
}

void BrenvixView::dealloc() {
    if (_glContext) {
        _glContext->makeCurrentContext();
        if (_texture != 0)
            glDeleteTextures(1, &_texture);
        if (_vbo != 0)
            glDeleteBuffers(1, &_vbo);
        if (_program != 0)
            glDeleteProgram(_program);
    }
    release(_glContext);
    Super::dealloc();
}

BOOL BrenvixView::isOpaque() {
    return YES;
}

void BrenvixView::setupGL() {
    _program = BrenvixBuildProgram();
    if (_program == 0) {
        NSLog("Brenvix: shader program unavailable; nothing will draw.");
        return;
    }
    _uMVP = glGetUniformLocation(_program, "uMVP");
    _uNormalMatrix = glGetUniformLocation(_program, "uNormalMatrix");
    _uTexture = glGetUniformLocation(_program, "uTexture");
    _uTime = glGetUniformLocation(_program, "uTime");

    glGenBuffers(1, &_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, _vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kCubeVertices), kCubeVertices, GL_STATIC_DRAW);

    _texture = BrenvixCreateTexture();

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);

    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        NSLog("Brenvix: GL error 0x%x during setup.", error);
    _glReady = YES;
}

void BrenvixView::viewDidMoveToWindow() {
    Super::viewDidMoveToWindow();
    if (!window() || !_glContext || _glReady)
        return;
    _glContext->setView(this);
    _glContext->update();
    _glContext->makeCurrentContext();

    NSLog("OpenGL vendor:   %s", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    NSLog("OpenGL renderer: %s", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    NSLog("OpenGL version:  %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    NSLog("GLSL version:    %s", reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)));

    setupGL();
}

void BrenvixView::setFrameSize(NSSize newSize) {
    Super::setFrameSize(newSize);
    send(_glContext, &NSOpenGLContext::update);
}

void BrenvixView::drawRect(NSRect) {
    render();
}

void BrenvixView::tick(NSTimer*) {
    _time = BrenvixAdvanceClock(_time);
    render();
}

void BrenvixView::render() {
    if (!_glContext)
        return;
    _glContext->makeCurrentContext();

    NSRect bounds = this->bounds();
    GLsizei w = static_cast<GLsizei>(bounds.size.width);
    GLsizei h = static_cast<GLsizei>(bounds.size.height);
    glViewport(0, 0, w, h);

    glClearColor(0.1f, 0.12f, 0.18f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (!_glReady) {
        _glContext->flushBuffer();
        return;
    }

    float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;

    Mat4 RX = mat4RotationX(0.6f * _time);
    Mat4 RY = mat4RotationY(0.9f * _time);
    Mat4 model = mat4Multiply(RY, RX);
    Mat4 T = mat4Translation(0.0f, 0.0f, -4.0f);
    Mat4 P = mat4Perspective(1.0471976f, aspect, 0.1f, 100.0f);
    Mat4 MV = mat4Multiply(T, model);
    Mat4 MVP = mat4Multiply(P, MV);

    glUseProgram(_program);
    glUniformMatrix4fv(_uMVP, 1, GL_FALSE, MVP.m);
    glUniformMatrix4fv(_uNormalMatrix, 1, GL_FALSE, model.m);
    glUniform1f(_uTime, _time);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, _texture);
    glUniform1i(_uTexture, 0);

    glBindBuffer(GL_ARRAY_BUFFER, _vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(CubeVertex),
                          reinterpret_cast<const void*>(offsetof(CubeVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(CubeVertex),
                          reinterpret_cast<const void*>(offsetof(CubeVertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(CubeVertex),
                          reinterpret_cast<const void*>(offsetof(CubeVertex, texCoord)));

    glDrawArrays(GL_TRIANGLES, 0, 36);

    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glDisableVertexAttribArray(2);

    _glContext->flushBuffer();
}
