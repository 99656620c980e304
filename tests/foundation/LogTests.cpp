// NSLog's entries on standard error: header, line ending, one write per entry across threads.

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs `body` with standard error sent into a pipe; returns what arrived. A thread reads the pipe while
// the body writes, so no amount of output can fill it and block the writers.
template <class Body>
std::string captureStderr(Body body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    int saved = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    std::string text;
    std::thread reader([&text, fd = fds[0]] {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    });
    body();
    dup2(saved, 2); // the pipe's last writer goes: the reader sees its end
    close(saved);
    reader.join();
    close(fds[0]);
    return text;
}

const std::regex kHeader(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} foundation_tests\[(\d+):(\d+)\] )");

// The local time in a header's format, to the millisecond.
std::string localTimeText(const timespec& when) {
    tm local;
    localtime_r(&when.tv_sec, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  when.tv_nsec / 1000000);
    return text;
}

TEST(NSLog, HeaderCarriesTheTimeOfTheCallThisProcessAndTheCallingThread) {
    struct Call {
        std::string before; // the clock read just before and just after the call
        std::string after;
        long tid;
    };
    std::vector<Call> calls(2);
    auto logOnce = [](Call& call) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        call.before = localTimeText(now);
        call.tid = static_cast<long>(gettid());
        NSLog("from thread %ld", call.tid);
        clock_gettime(CLOCK_REALTIME, &now);
        call.after = localTimeText(now);
    };
    std::string text = captureStderr([&] {
        logOnce(calls[0]);
        std::thread([&] { logOnce(calls[1]); }).join();
    });
    EXPECT_NE(calls[0].tid, calls[1].tid);
    static const std::regex kEntry(
        R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) foundation_tests\[(\d+):(\d+)\] from thread (\d+))");
    std::istringstream lines(text);
    std::string line;
    for (const Call& call : calls) {
        ASSERT_TRUE(std::getline(lines, line));
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kEntry)) << line;
        // The same text format both sides, so the comparison is of times to the millisecond.
        EXPECT_LE(call.before, match[1].str());
        EXPECT_GE(call.after, match[1].str());
        EXPECT_EQ(match[2].str(), std::to_string(getpid()));
        EXPECT_EQ(match[3].str(), std::to_string(call.tid));
        EXPECT_EQ(match[4].str(), std::to_string(call.tid));
    }
}

TEST(NSLog, EntryHasHeaderMessageAndExactlyOneLineFeed) {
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

TEST(NSLog, EntriesFromConcurrentThreadsNeverInterleave) {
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

// Whatever a message holds, its entry is UTF-8: bytes that are not are escaped, the program's own line
// breaks stay.
TEST(NSLog, AnEntryIsUtf8WhateverItsMessageHolds) {
    std::string text =
        captureStderr([] { NSLog("opened %s\nnext: %s", "/tmp/caf\xe9/x.png", "\xc3\xa9t\xe9"); });
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, kHeader)) << text;
    EXPECT_EQ(match.suffix().str(), "opened /tmp/caf\\xe9/x.png\nnext: \xc3\xa9t\\xe9\n");
}

// Outside text made printable: control characters, and every byte that is not part of well-formed UTF-8,
// become "\xNN" (one escape per byte); well-formed text stays as it is. Kept, the control characters stay.
TEST(NSLog, TextFromOutsideIsMadePrintableAndUtf8) {
    using namespace std::literals;
    struct Case {
        const char* what;
        std::string_view text;
        std::string_view escaped; // Controls::Escaped
        std::string_view kept;    // Controls::Kept
    };
    const Case cases[] = {
        {.what = "plain", .text = "plain text", .escaped = "plain text", .kept = "plain text"},
        {.what = "line breaks",
         .text = "two\nlines\r",
         .escaped = "two\\x0alines\\x0d",
         .kept = "two\nlines\r"},
        {.what = "a terminal's escape",
         .text = "\x1b[2Jcleared",
         .escaped = "\\x1b[2Jcleared",
         .kept = "\x1b[2Jcleared"},
        {.what = "NUL", .text = "a\0b"sv, .escaped = "a\\x00b", .kept = "a\0b"sv},
        {.what = "DEL", .text = "del\x7f", .escaped = "del\\x7f", .kept = "del\x7f"},
        {.what = "C1 control (CSI)",
         .text = "a\xc2\x9b"
                 "2Jb",
         .escaped = "a\\xc2\\x9b2Jb",
         .kept = "a\xc2\x9b"
                 "2Jb"},
        {.what = "two, three and four bytes",
         .text = "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         .escaped = "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         .kept = "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {.what = "the ends of each range",
         .text = "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         .escaped = "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         .kept = "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {.what = "0xFF and 0xFE",
         .text = "bren\xffvix\xfe",
         .escaped = "bren\\xffvix\\xfe",
         .kept = "bren\\xffvix\\xfe"},
        {.what = "Latin-1", .text = "caf\xe9/x", .escaped = "caf\\xe9/x", .kept = "caf\\xe9/x"},
        {.what = "a stray continuation byte",
         .text = "a\x80"
                 "b",
         .escaped = "a\\x80b",
         .kept = "a\\x80b"},
        {.what = "overlong '/' in two, three and four bytes",
         .text = "\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf",
         .escaped = "\\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf",
         .kept = "\\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
        {.what = "overlong NUL", .text = "\xc1\x80", .escaped = "\\xc1\\x80", .kept = "\\xc1\\x80"},
        {.what = "surrogates",
         .text = "\xed\xa0\x80\xed\xbf\xbf",
         .escaped = "\\xed\\xa0\\x80\\xed\\xbf\\xbf",
         .kept = "\\xed\\xa0\\x80\\xed\\xbf\\xbf"},
        {.what = "past U+10FFFF",
         .text = "\xf4\x90\x80\x80\xf5\x80",
         .escaped = "\\xf4\\x90\\x80\\x80\\xf5\\x80",
         .kept = "\\xf4\\x90\\x80\\x80\\xf5\\x80"},
        {.what = "cut short at the end",
         .text = "ok\xe2\x82",
         .escaped = "ok\\xe2\\x82",
         .kept = "ok\\xe2\\x82"},
        {.what = "cut short at the end, four bytes",
         .text = "ok\xf0\x9f\x98",
         .escaped = "ok\\xf0\\x9f\\x98",
         .kept = "ok\\xf0\\x9f\\x98"},
        {.what = "cut short, then a character",
         .text = "\xe2\x82\xc3\xa9",
         .escaped = "\\xe2\\x82\xc3\xa9",
         .kept = "\\xe2\\x82\xc3\xa9"},
        {.what = "cut short by a control", .text = "\xc3\n", .escaped = "\\xc3\\x0a", .kept = "\\xc3\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ns::printable(c.text), c.escaped) << c.what;
        EXPECT_EQ(ns::printable(c.text, ns::Controls::Kept), c.kept) << c.what;
    }
}

} // namespace
