// The leak check keeps its teeth: Mesa's GLX, in the release tests/lsan.supp names, loses hold of data it
// made for a display, which that file suppresses by naming Mesa's GLX library, and a leak of ours beside the
// call that has Mesa make that data (an X11 platform dropped unended, with the context provider made right
// there) is still reported, with the suite's own suppressions. The sanitizer build only: the release build
// has no leak check.

#include "Process.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace testing_support;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakCheck = true;
#else
constexpr bool kLeakCheck = false;
#endif

// The planter, run with the leak check on and the suite's suppressions (whatever this process was given).
ProcessResult plant(const std::string& how) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    ProcessOptions options = withEnv({
        std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=1",
        "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0",
    });
    return run(LEAK_PLANTER, {how}, options);
}

TEST(LeakCheck, MesasKeepingIsSuppressedAndALeakOfOursBesideItIsReported) {
    if (!kLeakCheck)
        GTEST_SKIP() << "this build has no leak check (the sanitizer build has)";
    Xvfb server("640x480x24");
    const std::string detected = "ERROR: LeakSanitizer: detected memory leaks";

    // Clean: what Mesa lost hold of is all that is unreferenced at the end, and the suppression takes it.
    ProcessResult clean = plant("clean");
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    EXPECT_EQ(clean.err.find(detected), std::string::npos) << clean.err;

    // Planted: our own objects, one of them made beside Mesa's call, are reported; Mesa's are not.
    ProcessResult planted = plant("planted");
    EXPECT_NE(planted.exitCode, 0) << planted.err;
    EXPECT_NE(planted.err.find(detected), std::string::npos) << planted.err;
    EXPECT_NE(planted.err.find("appkit::startPlatform"), std::string::npos) << planted.err;
    EXPECT_NE(planted.err.find("appkit::createGlxContexts"), std::string::npos)
        << "the context provider, made beside the call that has Mesa keep its data, is not reported:\n"
        << planted.err;
    EXPECT_EQ(planted.err.find("libGLX_mesa"), std::string::npos) << planted.err;
}

} // namespace
