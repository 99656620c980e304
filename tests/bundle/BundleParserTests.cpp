// The bundle file's parser, in process: what each malformed bundle says, and what a well-formed one
// gives. (Finding the file beside the executable and the exit status are bundle-app's own tests.)

#include "LogCapture.h"

#include <Bundle.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace testing_support;

TEST(BundleParser, AMalformedBundleGivesOneLineNamingTheFileAndWhatIsWrong) {
    struct Case {
        const char* name;
        std::string bundle;
        std::string line; // after "NSApplicationMain: "
    };
    const Case cases[] = {
        {.name = "not key = value",
         .bundle = "title = x\nwidth 10\n",
         .line = "bundle.ini:2: expected \"key = value\""},
        {.name = "bad size",
         .bundle = "title = x\nwidth = 0\nheight = 10\n",
         .line = "bundle.ini:2: width must be a whole number from 1 to 16384"},
        {.name = "size too large",
         .bundle = "title = x\nheight = 16385\n",
         .line = "bundle.ini:2: height must be a whole number from 1 to 16384"},
        {.name = "bad position",
         .bundle = "title = x\nx = 16385\n",
         .line = "bundle.ini:2: x must be a whole number from -16384 to 16384"},
        {.name = "unknown key",
         .bundle = "title = x\ncolour = red\n",
         .line = "bundle.ini:2: unknown key \"colour\""},
        {.name = "unknown style",
         .bundle = "style = titled wobbly\n",
         .line = "bundle.ini:1: unknown style \"wobbly\""},
        {.name = "bad quit rule",
         .bundle = "quit-when-last-window-closes = maybe\n",
         .line = "bundle.ini:1: quit-when-last-window-closes must be yes or no"},
        {.name = "no title",
         .bundle = "width = 10\nheight = 10\n",
         .line = "bundle.ini: title, width and height are required"},
        {.name = "comment after a value",
         .bundle = "title = x\nwidth = 10# not a comment\n",
         .line = "bundle.ini:2: width must be a whole number from 1 to 16384"},
        {.name = "NUL in a line",
         .bundle = std::string("title = a\0b\n", 12),
         .line = "bundle.ini:1: the line holds a NUL byte"},
        {.name = "stray continuation byte",
         .bundle = "title = \x80\n",
         .line = "bundle.ini:1: the title is not valid UTF-8"},
        {.name = "overlong form",
         .bundle = "title = \xC0\xAF\n",
         .line = "bundle.ini:1: the title is not valid UTF-8"},
        // A surrogate, encoded as if it were a character: UTF-8 has none.
        {.name = "encoded surrogate",
         .bundle = "title = \xED\xA0\x80\n",
         .line = "bundle.ini:1: the title is not valid UTF-8"},
        {.name = "control character in a key",
         .bundle = "ti\x1btle = x\n",
         .line = "bundle.ini:1: unknown key \"ti\\x1btle\""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(appkit::parseBundle(c.bundle, "bundle.ini")) << c.name;
        EXPECT_EQ(log.entries(), std::vector<std::string>{"NSApplicationMain: " + c.line}) << c.name;
    }
}

TEST(BundleParser, AWellFormedBundleGivesItsWindow) {
    LogCapture log;
    std::optional<appkit::Bundle> bundle = appkit::parseBundle("# the main window\n"
                                                               "title = C# sample ✓   # a comment\n"
                                                               "width = 300\nheight = 200\n"
                                                               "x = -20\ny = 40\n"
                                                               "style = titled resizable\n"
                                                               "quit-when-last-window-closes = no\n",
                                                               "bundle.ini");
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(bundle->title, "C# sample ✓");
    EXPECT_TRUE(bundle->contentRect == NSMakeRect(-20, 40, 300, 200));
    EXPECT_EQ(bundle->styleMask, static_cast<unsigned>(NSWindowStyleMaskTitled | NSWindowStyleMaskResizable));
    EXPECT_FALSE(bundle->quitWhenLastWindowCloses);
}

} // namespace
