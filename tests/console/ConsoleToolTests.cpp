// The three console programs as real processes: exact output, nothing else on either stream, status 0;
// and what greet-tool does when its line cannot be written.

#include "Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace {

using testing_support::binDir;
using testing_support::ProcessOptions;
using testing_support::run;

// One NSLog entry of `program`: the header, then the message.
std::regex logEntry(const std::string& program, const std::string& messagePattern) {
    return std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )" + program + R"(\[\d+:\d+\] )" +
                      messagePattern + "\n");
}

TEST(ConsoleTools, DescribeToolLogsItsObjectWrappingTheRootDescription) {
    auto result = run(binDir() + "/describe-tool");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        result.err, match, logEntry("describe-tool", R"(MyObject \{super = <MyObject: 0x[0-9a-f]+>\})")))
        << result.err;
}

TEST(ConsoleTools, NumberToolLogsItsGreeting) {
    auto result = run(binDir() + "/number-tool");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::regex_match(result.err, logEntry("number-tool", "Hello, Objc! 42"))) << result.err;
}

// The program's name comes from outside, as a file name: one with a line feed in it (an executable copied
// under such a name) is escaped in its log entry as other outside text is, and forges no entry of its own.
TEST(ConsoleTools, AProgramNameWithControlCharactersIsEscapedInItsEntry) {
    char directory[] = "/tmp/appkit-name-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::filesystem::path copy = std::filesystem::path(directory) / "number\n2026-01-01 forged[1:1] x";
    std::filesystem::copy_file(binDir() + "/number-tool", copy);
    auto result = run(copy.string());
    std::filesystem::remove_all(directory);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(
        std::regex_match(result.err, logEntry(R"(number\\x0a2026-01-01 forged\[1:1\] x)", "Hello, Objc! 42")))
        << result.err;
}

TEST(ConsoleTools, GreetToolWritesExactlyItsLine) {
    auto result = run(binDir() + "/greet-tool");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Hello, World!\n");
    EXPECT_EQ(result.out.size(), 14u);
    EXPECT_EQ(result.err, "");
}

// A line that does not reach standard output is not a success: the reason on standard error, status 1.
TEST(ConsoleTools, GreetToolSaysWhenItsLineIsLost) {
    struct Case {
        const char* name;
        int standardOutput;
        const char* reason;
    };
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const Case cases[] = {
        {.name = "a full device", .standardOutput = full, .reason = "No space left on device"},
        {.name = "closed", .standardOutput = ProcessOptions::kClosed, .reason = "Bad file descriptor"},
    };
    for (const Case& test : cases) {
        ProcessOptions options;
        options.standardOutput = test.standardOutput;
        auto result = run(binDir() + "/greet-tool", {}, options);
        EXPECT_EQ(result.exitCode, 1) << test.name;
        EXPECT_EQ(result.err, std::string("greet-tool: write error: ") + test.reason + "\n") << test.name;
    }
    close(full);
}

} // namespace
