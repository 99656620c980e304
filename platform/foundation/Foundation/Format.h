#pragma once
// printf-style formatting with "%@" for objects, checked against the argument types.
//
// A literal format is checked when the program is compiled: a conversion whose argument has the wrong
// type, a missing or surplus argument, or an unsupported conversion (%n, positional arguments) does not
// compile. A format known only at run time goes through `ns::RuntimeFormat`: every conversion is checked
// against its argument as it is formatted, and one that does not fit is written as "%!d(BADTYPE)" or
// "%!d(MISSING)" instead of reading anything it should not.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

class NSObject;

namespace ns::format {

enum class ArgType : uint8_t { Signed, Unsigned, Double, LongDouble, CString, Pointer, Object, Null };

struct ArgInfo {
    ArgType type;
    uint8_t size;
};

enum class Length : uint8_t { None, hh, h, l, ll, j, z, t, L };

// Each length modifier as it is written, in Length's order.
inline constexpr std::string_view kLengthText[] = {"", "hh", "h", "l", "ll", "j", "z", "t", "L"};

enum class SpecError : uint8_t {
    None,
    TooManyFlags,
    WidthTooLarge,
    Positional,
    PrecisionTooLarge,
    Unterminated,
    LongDoubleOnInteger,
    LengthNotApplicable,
    FloatLength,
    PercentWithOptions,
    PercentN,
    UnknownConversion,
};

// What a conversion formats: the one place that says which letter belongs to which family.
enum class Family : uint8_t {
    Integer,
    Character,
    String,
    Pointer,
    Object,
    Floating,
    Percent,
    Count,
    Unknown
};

constexpr Family familyOf(char conversion) {
    switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        return Family::Integer;
    case 'c':
        return Family::Character;
    case 's':
        return Family::String;
    case 'p':
        return Family::Pointer;
    case '@':
        return Family::Object;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return Family::Floating;
    case '%':
        return Family::Percent;
    case 'n':
        return Family::Count;
    default:
        return Family::Unknown;
    }
}

// One conversion of a format: "%[flags][width][.precision][length]conversion".
struct ConversionSpec {
    bool valid = false;
    SpecError error = SpecError::None; // why the conversion is not valid
    char flags[6] = {};                // the flag characters as written, NUL-terminated
    int width = -1;                    // -1: none; otherwise the written width
    bool widthFromArg = false;         // "*"
    int precision = -1;                // -1: none
    bool precisionFromArg = false;
    Length length = Length::None;
    char conversion = 0;
    Family family = Family::Unknown; // what `conversion` formats
    std::size_t end = 0;             // index just past the conversion
};

// Parses the conversion that starts at fmt[start] == '%'.
constexpr ConversionSpec parseSpec(std::string_view fmt, std::size_t start) {
    ConversionSpec conv;
    std::size_t i = start + 1;
    auto fail = [&](SpecError why) {
        conv.valid = false;
        conv.error = why;
        conv.end = i < fmt.size() ? i + 1 : fmt.size();
        return conv;
    };
    std::size_t flagCount = 0;
    while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos) {
        if (flagCount == 5)
            return fail(SpecError::TooManyFlags);
        conv.flags[flagCount++] = fmt[i++];
    }
    auto readNumber = [&](int& out) {
        long long value = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            value = value * 10 + (fmt[i++] - '0');
            if (value > 100000)
                return false;
        }
        out = static_cast<int>(value);
        return true;
    };
    if (i < fmt.size() && fmt[i] == '*') {
        conv.widthFromArg = true;
        ++i;
    } else if (i < fmt.size() && fmt[i] >= '1' && fmt[i] <= '9') {
        if (!readNumber(conv.width))
            return fail(SpecError::WidthTooLarge);
        if (i < fmt.size() && fmt[i] == '$')
            return fail(SpecError::Positional);
    }
    if (i < fmt.size() && fmt[i] == '.') {
        ++i;
        if (i < fmt.size() && fmt[i] == '*') {
            conv.precisionFromArg = true;
            ++i;
        } else {
            conv.precision = 0;
            if (!readNumber(conv.precision))
                return fail(SpecError::PrecisionTooLarge);
        }
    }
    // The longest length modifier written here ("q" is an old name of "ll").
    if (i < fmt.size() && fmt[i] == 'q') {
        ++i;
        conv.length = Length::ll;
    } else {
        std::size_t longest = 0;
        for (std::size_t k = 1; k < std::size(kLengthText); ++k) {
            if (kLengthText[k].size() > longest && fmt.substr(i).starts_with(kLengthText[k])) {
                longest = kLengthText[k].size();
                conv.length = static_cast<Length>(k);
            }
        }
        i += longest;
    }
    if (i >= fmt.size())
        return fail(SpecError::Unterminated);
    conv.conversion = fmt[i];
    conv.end = i + 1;
    bool noFlagsOrSizes = flagCount == 0 && conv.width < 0 && !conv.widthFromArg && conv.precision < 0 &&
                          !conv.precisionFromArg && conv.length == Length::None;
    conv.family = familyOf(conv.conversion);
    switch (conv.family) {
    case Family::Integer:
        if (conv.length == Length::L)
            return fail(SpecError::LongDoubleOnInteger);
        break;
    case Family::Character:
    case Family::String:
    case Family::Pointer:
    case Family::Object:
        if (conv.length != Length::None)
            return fail(SpecError::LengthNotApplicable);
        break;
    case Family::Floating:
        if (conv.length != Length::None && conv.length != Length::l && conv.length != Length::L)
            return fail(SpecError::FloatLength);
        break;
    case Family::Percent:
        if (!noFlagsOrSizes)
            return fail(SpecError::PercentWithOptions);
        break;
    case Family::Count:
        return fail(SpecError::PercentN);
    case Family::Unknown:
        return fail(SpecError::UnknownConversion);
    }
    conv.valid = true;
    return conv;
}

// Whether an argument of `arg`'s type fits the conversion (for the value itself, not "*").
constexpr bool accepts(const ConversionSpec& conv, ArgInfo arg) {
    bool integer = arg.type == ArgType::Signed || arg.type == ArgType::Unsigned;
    switch (conv.family) {
    case Family::Integer:
        if (!integer)
            return false;
        switch (conv.length) {
        case Length::None:
        case Length::hh:
        case Length::h:
            return arg.size <= 4;
        default:
            return arg.size == 8;
        }
    case Family::Character:
        return integer && arg.size <= 4;
    case Family::String:
        return arg.type == ArgType::CString || arg.type == ArgType::Null;
    case Family::Pointer:
        return arg.type == ArgType::Pointer || arg.type == ArgType::CString || arg.type == ArgType::Object ||
               arg.type == ArgType::Null;
    case Family::Object:
        return arg.type == ArgType::Object || arg.type == ArgType::Null;
    case Family::Floating:
        if (conv.length == Length::L)
            return arg.type == ArgType::LongDouble;
        return arg.type == ArgType::Double;
    case Family::Percent: // takes no argument
    case Family::Count:
    case Family::Unknown:
        return false;
    }
    return false;
}

constexpr bool acceptsCount(ArgInfo arg) {
    return (arg.type == ArgType::Signed || arg.type == ArgType::Unsigned) && arg.size <= 4;
}

template <class T>
consteval ArgInfo argInfo() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, std::nullptr_t>)
        return {ArgType::Null, 8};
    else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        return {std::is_signed_v<U> ? ArgType::Signed : ArgType::Unsigned, static_cast<uint8_t>(sizeof(U))};
    else if constexpr (std::is_same_v<U, long double>)
        return {ArgType::LongDouble, sizeof(U)};
    else if constexpr (std::is_floating_point_v<U>)
        return {ArgType::Double, 8};
    else if constexpr (std::is_pointer_v<U> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char>)
        return {ArgType::CString, 8};
    else if constexpr (std::is_pointer_v<U> &&
                       std::is_base_of_v<NSObject, std::remove_cv_t<std::remove_pointer_t<U>>>)
        return {ArgType::Object, 8};
    else if constexpr (std::is_pointer_v<U>)
        return {ArgType::Pointer, 8};
    else
        static_assert(sizeof(U) == 0, "this type cannot be formatted");
}

// One argument, as the formatter sees it.
struct Arg {
    ArgInfo info;
    union {
        long long i;
        unsigned long long u;
        double d;
        long double ld;
        const char* s;
        const void* p;
        NSObject* o;
    };
};

template <class T>
Arg makeArg(T value) {
    Arg arg;
    arg.info = argInfo<T>();
    if constexpr (std::is_same_v<T, std::nullptr_t>)
        arg.p = nullptr;
    else if constexpr (std::is_enum_v<T>)
        arg.i = static_cast<long long>(value);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        arg.i = value;
    else if constexpr (std::is_integral_v<T>)
        arg.u = value;
    else if constexpr (std::is_same_v<T, long double>)
        arg.ld = value;
    else if constexpr (std::is_floating_point_v<T>)
        arg.d = value;
    else if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>)
        arg.s = value;
    else if constexpr (std::is_base_of_v<NSObject, std::remove_cv_t<std::remove_pointer_t<T>>>)
        arg.o = const_cast<NSObject*>(static_cast<const NSObject*>(value));
    else
        arg.p = static_cast<const void*>(value);
    return arg;
}

// Each reason has its own throw, so that the compiler's message quotes it.
consteval void failWith(SpecError error) {
    switch (error) {
    case SpecError::TooManyFlags:
        throw "too many flags";
    case SpecError::WidthTooLarge:
        throw "width too large";
    case SpecError::Positional:
        throw "positional arguments are not supported";
    case SpecError::PrecisionTooLarge:
        throw "precision too large";
    case SpecError::Unterminated:
        throw "the format ends inside a conversion";
    case SpecError::LongDoubleOnInteger:
        throw "'L' applies to floating-point conversions only";
    case SpecError::LengthNotApplicable:
        throw "a length modifier does not apply to this conversion";
    case SpecError::FloatLength:
        throw "this length modifier does not apply to floating-point conversions";
    case SpecError::PercentWithOptions:
        throw "'%%' takes no flags, width, precision or length";
    case SpecError::PercentN:
        throw "'%n' is not supported";
    case SpecError::UnknownConversion:
        throw "unknown conversion";
    case SpecError::None:
        break;
    }
}

// Checks a format against its argument types while the program compiles; on a mismatch the throw makes
// the constant evaluation, and with it the compilation, fail with the reason in the message.
template <class... Args>
consteval void check(std::string_view fmt) {
    constexpr ArgInfo infos[sizeof...(Args) + 1] = {argInfo<Args>()..., ArgInfo{ArgType::Null, 0}};
    std::size_t next = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%')
            continue;
        ConversionSpec conv = parseSpec(fmt, i);
        if (!conv.valid)
            failWith(conv.error);
        i = conv.end - 1;
        if (conv.family == Family::Percent)
            continue;
        if (conv.widthFromArg) {
            if (next >= sizeof...(Args))
                throw "too few arguments for the format";
            if (!acceptsCount(infos[next++]))
                throw "a star width or precision needs an int argument";
        }
        if (conv.precisionFromArg) {
            if (next >= sizeof...(Args))
                throw "too few arguments for the format";
            if (!acceptsCount(infos[next++]))
                throw "a star width or precision needs an int argument";
        }
        if (next >= sizeof...(Args))
            throw "too few arguments for the format";
        if (!accepts(conv, infos[next++]))
            throw "an argument's type does not fit its conversion";
    }
    if (next != sizeof...(Args))
        throw "more arguments than the format uses";
}

// A format string literal, checked at compile time against Args.
template <class... Args>
struct FormatString {
    template <std::size_t N>
    consteval FormatString(const char (&literal)[N]) : text(literal, N - 1) {
        check<Args...>(this->text);
    }
    std::string_view text;
};

// Appends the formatted text to `out`. Any mismatch between the format and `args` is written into the
// text (see the top of this file); nothing is read beyond `args`. Returns how many of `args` the format
// used: those it names, or all of them when it names more than there are.
std::size_t formatInto(std::string& out, std::string_view fmt, const Arg* args, std::size_t count);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    std::string out;
    if constexpr (sizeof...(Args) == 0) {
        formatInto(out, fmt, nullptr, 0);
    } else {
        const Arg packed[] = {makeArg<std::decay_t<const Args&>>(args)...};
        formatInto(out, fmt, packed, sizeof...(Args));
    }
    return out;
}

} // namespace ns::format

namespace ns {

template <class... Args>
using FormatString = format::FormatString<std::type_identity_t<std::decay_t<Args>>...>;

// A format that is known only at run time; checked conversion by conversion as it is formatted.
struct RuntimeFormat {
    std::string_view text;
};

} // namespace ns
