// NSLog's entries on standard error: header, line ending, one write per entry across threads.

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs `body` with standard error sent into a pipe; returns what arrived.
template <class Body>
std::string captureStderr(Body body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    int saved = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    body();
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    return text;
}

const std::regex kHeader(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} foundation_tests\[(\d+):(\d+)\] )");

TEST(Log, EntryHasHeaderMessageAndExactlyOneLineFeed) {
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    std::string text = captureStderr([] {
        NSLog("Hello, Objc! %@", NSNumber::numberWithInt(42));
        NSLog("ends with its own line feed\n");
        NSLog("%s", "");
    });
    pool->drain();
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> messages;
    while (std::getline(lines, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, kHeader)) << line;
        EXPECT_EQ(match.position(0), 0);
        EXPECT_EQ(match[1].str(), std::to_string(getpid()));
        messages.push_back(match.suffix());
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Hello, Objc! 42", "ends with its own line feed", ""}));
    EXPECT_EQ(text.back(), '\n');
}

TEST(Log, EntriesFromConcurrentThreadsNeverInterleave) {
    const int kThreads = 4;
    const int kEntries = 200;
    std::string text = captureStderr([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                std::string payload(300, static_cast<char>('a' + t));
                for (int i = 0; i < kEntries; ++i)
                    NSLog("%d first line %s\nsecond line %d", t, payload.c_str(), t);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    });
    std::istringstream lines(text);
    std::string first;
    std::string second;
    int entries = 0;
    while (std::getline(lines, first)) {
        ASSERT_TRUE(std::getline(lines, second));
        std::smatch match;
        ASSERT_TRUE(std::regex_search(first, match, kHeader)) << first.substr(0, 80);
        std::string message = match.suffix();
        int t = message[0] - '0';
        EXPECT_EQ(message, std::to_string(t) + " first line " + std::string(300, static_cast<char>('a' + t)));
        EXPECT_EQ(second, "second line " + std::to_string(t));
        ++entries;
    }
    EXPECT_EQ(entries, kThreads * kEntries);
}

} // namespace
