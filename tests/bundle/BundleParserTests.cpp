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
        {"not key = value", "title = x\nwidth 10\n", "bundle.ini:2: expected \"key = value\""},
        {"bad size", "title = x\nwidth = 0\nheight = 10\n",
         "bundle.ini:2: width must be a whole number from 1 to 16384"},
        {"size too large", "title = x\nheight = 16385\n",
         "bundle.ini:2: height must be a whole number from 1 to 16384"},
        {"bad position", "title = x\nx = 16385\n",
         "bundle.ini:2: x must be a whole number from -16384 to 16384"},
        {"unknown key", "title = x\ncolour = red\n", "bundle.ini:2: unknown key \"colour\""},
        {"unknown style", "style = titled wobbly\n", "bundle.ini:1: unknown style \"wobbly\""},
        {"bad quit rule", "quit-when-last-window-closes = maybe\n",
         "bundle.ini:1: quit-when-last-window-closes must be yes or no"},
        {"no title", "width = 10\nheight = 10\n", "bundle.ini: title, width and height are required"},
        {"comment after a value", "title = x\nwidth = 10# not a comment\n",
         "bundle.ini:2: width must be a whole number from 1 to 16384"},
        {"NUL in a line", std::string("title = a\0b\n", 12), "bundle.ini:1: the line holds a NUL byte"},
        {"stray continuation byte", "title = \x80\n", "bundle.ini:1: the title is not valid UTF-8"},
        {"overlong form", "title = \xC0\xAF\n", "bundle.ini:1: the title is not valid UTF-8"},
        // A surrogate, encoded as if it were a character: UTF-8 has none.
        {"encoded surrogate", "title = \xED\xA0\x80\n", "bundle.ini:1: the title is not valid UTF-8"},
        {"control character in a key", "ti\x1btle = x\n", "bundle.ini:1: unknown key \"ti\\x1btle\""},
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
