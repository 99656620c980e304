// The formatter behind stringWithFormat and NSLog: every conversion family against the C library's
// own output, "%@", and formats known only at run time.

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

class FormatTest : public ::testing::Test {
protected:
    void SetUp() override { _pool = NSAutoreleasePool::alloc()->init(); }
    void TearDown() override { _pool->drain(); }
    NSAutoreleasePool* _pool = nullptr;
};

template <class... Args>
std::string cFormat(const char* format, Args... args) {
    char buffer[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(buffer, sizeof buffer, format, args...);
#pragma GCC diagnostic pop
    return buffer;
}

// Each line formats the same literal with the same argument through both formatters.
#define EXPECT_SAME_AS_C(format, ...)                                                                        \
    EXPECT_EQ(std::string(NSString::stringWithFormat(format, __VA_ARGS__)->UTF8String()),                    \
              cFormat(format, __VA_ARGS__))                                                                  \
        << format

TEST_F(FormatTest, IntegerConversionsWithFlagsWidthPrecisionAndLengths) {
    EXPECT_SAME_AS_C("%d|%i|%5d|%-5d|%05d|%+d|% d|%.3d", 42, -42, 7, 7, -7, 9, 9, 5);
    EXPECT_SAME_AS_C("%d %d", INT_MIN, INT_MAX);
    EXPECT_SAME_AS_C("%u %o %#o %x %X %#x %#X", 4000000000u, 8u, 8u, 255u, 255u, 255u, 255u);
    EXPECT_SAME_AS_C("%hhd %hhu %hd %hu", 300, 300, 70000, 70000);
    EXPECT_SAME_AS_C("%ld %lu %lld %llu %lx", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, 0xdeadbeefcafeUL);
    EXPECT_SAME_AS_C("%zu %zd %jd %td", sizeof(long), static_cast<ssize_t>(-3), static_cast<intmax_t>(-4),
                     static_cast<ptrdiff_t>(-5));
    EXPECT_SAME_AS_C("%*d|%-*d|%.*d|%*.*d", 6, 1, 6, 2, 4, 3, 8, 5, 4);
    EXPECT_SAME_AS_C("%*d", -6, 1); // a negative width from an argument left-justifies
}

TEST_F(FormatTest, CharacterStringAndPointerConversions) {
    EXPECT_SAME_AS_C("%c%c%3c", 'o', 'k', '!');
    EXPECT_SAME_AS_C("[%s] [%10s] [%-10s] [%.2s]", "text", "right", "left", "cut");
    const char* nothing = nullptr;
    EXPECT_STREQ(NSString::stringWithFormat("%s", nothing)->UTF8String(), "(null)");
    int local = 0;
    EXPECT_SAME_AS_C("%p %p", static_cast<void*>(&local), static_cast<void*>(nullptr));
    EXPECT_STREQ(NSString::stringWithFormat("100%% %s", "sure")->UTF8String(), "100% sure");
    EXPECT_STREQ(NSString::stringWithFormat("no conversions")->UTF8String(), "no conversions");
    EXPECT_STREQ(NSString::stringWithFormat("%s", "héllo wörld")->UTF8String(), "héllo wörld");
}

TEST_F(FormatTest, FloatingPointConversions) {
    EXPECT_SAME_AS_C("%f %F %.2f %10.3f %-10.1f| %+f", 3.14159, 2.5, 1.005, -7.25, 0.5, 1.0);
    EXPECT_SAME_AS_C("%e %E %.0e %g %G %g %#g", 12345.678, 0.000123, 5.5, 0.0001, 1e20, 100000.0, 1.0);
    EXPECT_SAME_AS_C("%a %A %.3a", 1.0, -0.5, 3.0);
    EXPECT_SAME_AS_C("%f %f %f", INFINITY, -INFINITY, NAN);
    EXPECT_SAME_AS_C("%Lf %.3Le", 1.25L, 2.5e300L);
    EXPECT_SAME_AS_C("%f %lf", 1.5f, 2.5);
}

TEST_F(FormatTest, ObjectConversionInsertsDescriptionOrNull) {
    NSNumber* number = NSNumber::numberWithInt(42);
    NSObject* nothing = nil;
    EXPECT_STREQ(NSString::stringWithFormat("Hello, %@! %@", number, nothing)->UTF8String(),
                 "Hello, 42! (null)");
    EXPECT_STREQ(NSString::stringWithFormat("[%5@] [%-5@]", number, number)->UTF8String(), "[   42] [42   ]");
    EXPECT_STREQ(NSString::stringWithFormat("%@", nullptr)->UTF8String(), "(null)");
    NSString* inner = NSString::stringWithFormat("%d%%", 5);
    EXPECT_STREQ(NSString::stringWithFormat("<%@>", inner)->UTF8String(), "<5%>");
}

TEST_F(FormatTest, RuntimeFormatsReportMismatchesInsteadOfReadingMemory) {
    struct Case {
        const char* format;
        const char* expected;
    };
    // The single argument is always the int 7.
    const Case cases[] = {
        {.format = "%d", .expected = "7"},
        {.format = "%s", .expected = "%!s(BADTYPE)"},
        {.format = "%@", .expected = "%!@(BADTYPE)"},
        {.format = "%f", .expected = "%!f(BADTYPE)"},
        {.format = "%ld", .expected = "%!d(BADTYPE)"},
        {.format = "%d %d", .expected = "7 %!d(MISSING)"},
        {.format = "%*d", .expected = "%!d(MISSING)"},
        {.format = "%n", .expected = "%n"},
        {.format = "%1$d", .expected = "%1$d"},
        {.format = "%k", .expected = "%k"},
        {.format = "tail %", .expected = "tail %"},
        {.format = "%d extra", .expected = "7 extra"},
    };
    for (const Case& c : cases) {
        NSString* text = NSString::stringWithFormat(ns::RuntimeFormat{c.format}, 7);
        EXPECT_STREQ(text->UTF8String(), c.expected) << c.format;
    }
    const char* text = "x";
    EXPECT_STREQ(NSString::stringWithFormat(ns::RuntimeFormat{"%s %d"}, text)->UTF8String(),
                 "x %!d(MISSING)");
}

} // namespace
