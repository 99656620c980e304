/*
 * Draws the cube into the view's own OpenGL context. Setup waits until the view enters a window;
 * _glReady records that it got through, and until then render just clears the frame. tick moves
 * the clock and renders, while drawRect renders the same moment again. setupGL relies on
 * viewDidMoveToWindow to have made the context current, whereas render and dealloc do so
 * themselves.
 */
#include "BrenvixView.h"
#include "BrenvixScene.h"

#include <cstddef>

BrenvixView* BrenvixView::initWithFrame(NSRect frame, NSOpenGLPixelFormat* format) {
    if (!NSView::initWithFrame(frame))
        return nil;
    _glContext = NSOpenGLContext::alloc()->initWithFormat(format, nil);
    // The view is still returned without a context; scene setup and render then do nothing.
    if (!_glContext)
        NSLog("Brenvix: failed to create NSOpenGLContext.");
    _glReady = NO;
    _time = 0.0f;
    return this;
}

void BrenvixView::dealloc() {
    if (_glContext) {
        // GL deletes act on the current context, so this one must be current before its objects
        // go.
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
    // _glReady stays NO, so a later move to a window tries the setup again.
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
    // AppKit also calls this when the view leaves its window, with window() nil; _glReady keeps a
    // second move from building the scene twice.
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

    // Without a program the window still gets its background colour.
    if (!_glReady) {
        _glContext->flushBuffer();
        return;
    }

    // A view of zero height would divide by zero.
    float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;

    Mat4 RX = mat4RotationX(0.6f * _time);
    Mat4 RY = mat4RotationY(0.9f * _time);
    // The right factor acts first: the cube turns about x, then about y. The normals take this
    // matrix without the translation, and a pure rotation is its own inverse transpose.
    Mat4 model = mat4Multiply(RY, RX);
    Mat4 T = mat4Translation(0.0f, 0.0f, -4.0f);
    // A vertical angle of 60 degrees. At distance 4 the cube's corners, 0.866 from its centre, lie
    // between depths 3.13 and 4.87, well inside 0.1 to 100.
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
    // Each pointer call records the buffer bound at that moment, so the bind above has to come
    // first; the offsets are 0, 12 and 24 bytes.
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
