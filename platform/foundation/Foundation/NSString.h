#pragma once
// Immutable UTF-8 text.

#include "Format.h"
#include "NSObject.h"

#include <cstddef>
#include <string>
#include <string_view>

class NSString : public NSObject {
    NS_OBJECT(NSString, NSObject)

public:
    // An autoreleased string from a printf-style format with "%@" for objects (see Format.h).
    template <class... Args>
    static NSString* stringWithFormat(ns::FormatString<Args...> format, const Args&... args) {
        return stringWithText(ns::format::format(format.text, args...));
    }
    template <class... Args>
    static NSString* stringWithFormat(ns::RuntimeFormat format, const Args&... args) {
        return stringWithText(ns::format::format(format.text, args...));
    }
    // An autoreleased copy of NUL-terminated UTF-8 text (nil gives nil).
    static NSString* stringWithUTF8String(const char* text);

    NSString* initWithUTF8String(const char* text);

    const char* UTF8String() const { return _text.c_str(); }
    std::size_t length() const { return _text.size(); } // in bytes

    NSString* description() override { return this; }

private:
    static NSString* stringWithText(std::string text);
    std::string _text;
};
