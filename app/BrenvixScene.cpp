#include "BrenvixScene.h"

#include <Foundation/Foundation.h>

const char kVertexShaderSource[] = "#version 120\n"
                                   "attribute vec3 aPosition;\n"
                                   "attribute vec3 aNormal;\n"
                                   "attribute vec2 aTexCoord;\n"
                                   "uniform mat4 uMVP;\n"
                                   "uniform mat4 uNormalMatrix;\n"
                                   "varying vec3 vNormal;\n"
                                   "varying vec2 vTexCoord;\n"
                                   "void main() {\n"
                                   "    gl_Position = uMVP * vec4(aPosition, 1.0);\n"
                                   "    vNormal = normalize(mat3(uNormalMatrix) * aNormal);\n"
                                   "    vTexCoord = aTexCoord;\n"
                                   "}\n";

const char kFragmentShaderSource[] = "#version 120\n"
                                     "uniform sampler2D uTexture;\n"
                                     "uniform float uTime;\n"
                                     "varying vec3 vNormal;\n"
                                     "varying vec2 vTexCoord;\n"
                                     "void main() {\n"
                                     "    vec3 lightDir = normalize(vec3(0.4, 0.7, 1.0));\n"
                                     "    float diffuse = max(dot(normalize(vNormal), lightDir), 0.0);\n"
                                     "    float ambient = 0.25;\n"
                                     "    vec4 texColor = texture2D(uTexture, vTexCoord);\n"
                                     "    // A slow colour pulse so the shader work is visibly animated.\n"
                                     "    vec3 tint = 0.5 + 0.5 * vec3(sin(uTime),\n"
                                     "                                 sin(uTime + 2.0943951),\n"
                                     "                                 sin(uTime + 4.1887902));\n"
                                     "    vec3 color = texColor.rgb * tint * (ambient + diffuse);\n"
                                     "    gl_FragColor = vec4(color, 1.0);\n"
                                     "}\n";

// Six faces, two counter-clockwise triangles each (c0, c1, c2, c0, c2, c3), texture corners
// (0, 0), (1, 0), (1, 1), (0, 1).
const CubeVertex kCubeVertices[36] = {
    // +z
    {{-0.5f, -0.5f, 0.5f}, {0, 0, 1}, {0, 0}},
    {{0.5f, -0.5f, 0.5f}, {0, 0, 1}, {1, 0}},
    {{0.5f, 0.5f, 0.5f}, {0, 0, 1}, {1, 1}},
    {{-0.5f, -0.5f, 0.5f}, {0, 0, 1}, {0, 0}},
    {{0.5f, 0.5f, 0.5f}, {0, 0, 1}, {1, 1}},
    {{-0.5f, 0.5f, 0.5f}, {0, 0, 1}, {0, 1}},
    // -z
    {{0.5f, -0.5f, -0.5f}, {0, 0, -1}, {0, 0}},
    {{-0.5f, -0.5f, -0.5f}, {0, 0, -1}, {1, 0}},
    {{-0.5f, 0.5f, -0.5f}, {0, 0, -1}, {1, 1}},
    {{0.5f, -0.5f, -0.5f}, {0, 0, -1}, {0, 0}},
    {{-0.5f, 0.5f, -0.5f}, {0, 0, -1}, {1, 1}},
    {{0.5f, 0.5f, -0.5f}, {0, 0, -1}, {0, 1}},
    // +x
    {{0.5f, -0.5f, 0.5f}, {1, 0, 0}, {0, 0}},
    {{0.5f, -0.5f, -0.5f}, {1, 0, 0}, {1, 0}},
    {{0.5f, 0.5f, -0.5f}, {1, 0, 0}, {1, 1}},
    {{0.5f, -0.5f, 0.5f}, {1, 0, 0}, {0, 0}},
    {{0.5f, 0.5f, -0.5f}, {1, 0, 0}, {1, 1}},
    {{0.5f, 0.5f, 0.5f}, {1, 0, 0}, {0, 1}},
    // -x
    {{-0.5f, -0.5f, -0.5f}, {-1, 0, 0}, {0, 0}},
    {{-0.5f, -0.5f, 0.5f}, {-1, 0, 0}, {1, 0}},
    {{-0.5f, 0.5f, 0.5f}, {-1, 0, 0}, {1, 1}},
    {{-0.5f, -0.5f, -0.5f}, {-1, 0, 0}, {0, 0}},
    {{-0.5f, 0.5f, 0.5f}, {-1, 0, 0}, {1, 1}},
    {{-0.5f, 0.5f, -0.5f}, {-1, 0, 0}, {0, 1}},
    // +y
    {{-0.5f, 0.5f, 0.5f}, {0, 1, 0}, {0, 0}},
    {{0.5f, 0.5f, 0.5f}, {0, 1, 0}, {1, 0}},
    {{0.5f, 0.5f, -0.5f}, {0, 1, 0}, {1, 1}},
    {{-0.5f, 0.5f, 0.5f}, {0, 1, 0}, {0, 0}},
    {{0.5f, 0.5f, -0.5f}, {0, 1, 0}, {1, 1}},
    {{-0.5f, 0.5f, -0.5f}, {0, 1, 0}, {0, 1}},
    // -y
    {{-0.5f, -0.5f, -0.5f}, {0, -1, 0}, {0, 0}},
    {{0.5f, -0.5f, -0.5f}, {0, -1, 0}, {1, 0}},
    {{0.5f, -0.5f, 0.5f}, {0, -1, 0}, {1, 1}},
    {{-0.5f, -0.5f, -0.5f}, {0, -1, 0}, {0, 0}},
    {{0.5f, -0.5f, 0.5f}, {0, -1, 0}, {1, 1}},
    {{-0.5f, -0.5f, 0.5f}, {0, -1, 0}, {0, 1}},
};

static_assert(sizeof(CubeVertex) == 32);
static_assert(sizeof(kCubeVertices) == 1152);
static_assert(sizeof(kVertexShaderSource) - 1 == 328);
static_assert(sizeof(kFragmentShaderSource) - 1 == 643);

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
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    NSLog("Brenvix: shader compile failed:\n%s", static_cast<const char*>(log));
    glDeleteShader(shader);
    return 0;
}

GLuint BrenvixBuildProgram(const char* vertexSource, const char* fragmentSource) {
    GLuint vertexShader = BrenvixCompileShader(GL_VERTEX_SHADER, vertexSource);
    GLuint fragmentShader = BrenvixCompileShader(GL_FRAGMENT_SHADER, fragmentSource);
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
    glBindAttribLocation(program, 0, "aPosition");
    glBindAttribLocation(program, 1, "aNormal");
    glBindAttribLocation(program, 2, "aTexCoord");
    glLinkProgram(program);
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

void BrenvixCheckerTexel(int x, int y, unsigned char rgba[4]) {
    int checker = ((x / 8) + (y / 8)) & 1;
    int base = checker == 1 ? 220 : 40;
    rgba[0] = static_cast<unsigned char>(base * x / 63);
    rgba[1] = static_cast<unsigned char>(base * y / 63);
    rgba[2] = static_cast<unsigned char>(base);
    rgba[3] = 255;
}

GLuint BrenvixCreateTexture() {
    unsigned char pixels[64 * 64 * 4];
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            BrenvixCheckerTexel(x, y, &pixels[(y * 64 + x) * 4]);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return texture;
}
