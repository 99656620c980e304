/*
 * Turns shader texts into a linked program and the checker pattern into a texture. All of it acts
 * on the current OpenGL context, so one must be current before any call. A failed build is logged
 * and returned as 0, with the objects made on the way deleted, so a caller has one value to test.
 */
#include "BrenvixScene.h"

#include <Foundation/Foundation.h>

GLuint BrenvixCompileShader(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    if (shader == 0) {
        NSLog("Brenvix: glCreateShader failed for type 0x%x.", type);
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE)
        return shader;
    // Zero-filled, so it reads as an empty string if the driver writes nothing; longer logs are
    // cut at 1,023 characters.
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    NSLog("Brenvix: shader compile failed:\n%s", static_cast<const char*>(log));
    glDeleteShader(shader);
    return 0;
}

GLuint BrenvixBuildProgram(const char* vertexSource, const char* fragmentSource) {
    GLuint vertexShader = BrenvixCompileShader(GL_VERTEX_SHADER, vertexSource);
    GLuint fragmentShader = BrenvixCompileShader(GL_FRAGMENT_SHADER, fragmentSource);
    // Both shaders are compiled before either is checked, so two broken texts are both logged in
    // one run.
    if (vertexShader == 0 || fragmentShader == 0) {
        if (vertexShader != 0)
            glDeleteShader(vertexShader);
        if (fragmentShader != 0)
            glDeleteShader(fragmentShader);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    // Attribute locations take effect at link time, so they are bound first; render feeds the same
    // slots 0, 1 and 2.
    glBindAttribLocation(program, 0, "aPosition");
    glBindAttribLocation(program, 1, "aNormal");
    glBindAttribLocation(program, 2, "aTexCoord");
    glLinkProgram(program);
    // An attached shader is only marked for deletion here and goes with the program.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE)
        return program;
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    NSLog("Brenvix: program link failed:\n%s", static_cast<const char*>(log));
    glDeleteProgram(program);
    return 0;
}

GLuint BrenvixCreateTexture() {
    unsigned char pixels[64 * 64 * 4];
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            BrenvixCheckerTexel(x, y, &pixels[(y * 64 + x) * 4]);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter reads mipmaps; with just level 0 uploaded, the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return texture;
}
