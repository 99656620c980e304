// brenvix when its program cannot be built, for real: Mesa is given brenvix's own shaders asking for a GLSL
// version that no Mesa offers, and refuses them. Mesa replaces a shader's source with the file of the same
// name in MESA_SHADER_READ_PATH, a name made from its own hash of the source (not the same hash in every
// release), and writes each source it is given to MESA_SHADER_DUMP_PATH under that name: so the view is
// built once to learn the names, and the sources found there come back with their version changed.
// (Limiting Mesa's GLSL version with MESA_GLSL_VERSION_OVERRIDE=110 instead crashes Mesa 25 in
// glLinkProgram.) Its own process, since Mesa reads both settings once.

#include "GLFixture.h"
#include "Recorders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace testing_support;

// The folders Mesa writes the shaders it is given to, and reads their replacements from.
struct ShaderFolders {
    std::filesystem::path dumped;
    std::filesystem::path replaced;
};

const ShaderFolders kFolders = [] {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("brenvix-shaders-" + std::to_string(getpid()));
    ShaderFolders folders{root / "dumped", root / "replaced"};
    std::filesystem::create_directories(folders.dumped);
    std::filesystem::create_directories(folders.replaced);
    setenv("MESA_SHADER_DUMP_PATH", folders.dumped.c_str(), 1);
    setenv("MESA_SHADER_READ_PATH", folders.replaced.c_str(), 1);
    return folders;
}();

class BrenvixProgramFailure : public BrenvixGL {
protected:
    void TearDown() override {
        BrenvixGL::TearDown();
        std::filesystem::remove_all(kFolders.dumped.parent_path());
    }

    // Puts each shader Mesa was given so far back in the replacements' folder, asking for GLSL 9.99
    // instead of its own version. Returns how many.
    int replaceWithAnUnknownVersion() {
        int replaced = 0;
        for (const auto& entry : std::filesystem::directory_iterator(kFolders.dumped)) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string source = text.str();
            const std::string own = "#version 120";
            std::size_t at = source.find(own);
            EXPECT_NE(at, std::string::npos) << entry.path() << ":\n" << source;
            if (at == std::string::npos)
                continue;
            source.replace(at, own.size(), "#version 999");
            std::ofstream(kFolders.replaced / entry.path().filename()) << source;
            ++replaced;
        }
        return replaced;
    }
};

TEST_F(BrenvixProgramFailure, ProgramBuildFailureLeavesTheBackgroundAndResizingStillWorks) {
    makeView(200, 200);
    ASSERT_TRUE(_view->glReady()) << "the shaders as they are build a program";
    release(_view);
    release(_window);
    _view = nullptr;
    _window = nullptr;
    ASSERT_EQ(replaceWithAnUnknownVersion(), 2)
        << "Mesa wrote the vertex and fragment shaders it was given to " << kFolders.dumped;

    LogCapture log;
    makeView(200, 200);
    ASSERT_GE(log.entries().size(), 6u);
    EXPECT_EQ(log.entries().back(), "Brenvix: shader program unavailable; nothing will draw.");
    // Mesa refuses the shaders when it compiles them, or, when its shader cache already holds their
    // sources and it puts compiling off, when it links them: either way the program is not built, and
    // what Mesa said of the version is in the line.
    const std::string& refusal = log.entries()[log.entries().size() - 2];
    EXPECT_TRUE(refusal.rfind("Brenvix: shader compile failed:\n", 0) == 0 ||
                refusal.rfind("Brenvix: program link failed:\n", 0) == 0)
        << refusal;
    EXPECT_NE(refusal.find("9.99"), std::string::npos) << refusal;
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
