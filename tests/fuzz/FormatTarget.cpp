// The run-time formatter, given a format and an argument list both drawn from the input. Its first line
// lists the arguments, the rest is the format:
//   i1:V i2:V i4:V i8:V   signed integers of 1, 2, 4 and 8 bytes     u1:V u2:V u4:V u8:V   unsigned
//   f:V d:V L:V           float, double, long double                 p:HEX   a pointer    N   nullptr
//   s:TEXT  s             a C string (its "%" and "(" become "_"), a null one
//   o:TEXT  o  n:V        an NSString object, a nil object, an NSNumber
// The formatter must use exactly the arguments the format names (all of them, when it names more than
// there are) and never read beyond them: the list is a heap block of its exact length, so the address
// sanitizer sees any read past it. A format that fits its arguments formats without a mismatch mark; one
// that does not gets its mark. Nothing grows beyond what the conversions' widths allow.

#include "FuzzCheck.h"

#include <Foundation/Format.h>
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSNumber.h>
#include <Foundation/NSString.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ns::format::Arg;
using ns::format::makeArg;

constexpr std::size_t kMaxArgs = 16;

// The arguments of one input, and what they point to.
struct Arguments {
    std::vector<Arg> list;
    std::vector<std::unique_ptr<std::string>> strings; // C strings' storage
    std::size_t longestText = 0;
};

template <class T>
T integer(std::string_view text) {
    std::string copy(text);
    if constexpr (std::is_signed_v<T>)
        return static_cast<T>(std::strtoll(copy.c_str(), nullptr, 0));
    else
        return static_cast<T>(std::strtoull(copy.c_str(), nullptr, 0));
}

Arguments readArguments(std::string_view line) {
    Arguments args;
    while (!line.empty() && args.list.size() < kMaxArgs) {
        std::size_t space = line.find(' ');
        std::string_view token = line.substr(0, space);
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        std::size_t colon = token.find(':');
        std::string_view kind = token.substr(0, colon);
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : token.substr(colon + 1);
        std::string text(value);
        // No text of an argument can look like a format or a mismatch mark.
        std::replace(text.begin(), text.end(), '%', '_');
        std::replace(text.begin(), text.end(), '(', '_');
        args.longestText = std::max(args.longestText, text.size() + 16);
        if (kind == "i1")
            args.list.push_back(makeArg(integer<int8_t>(value)));
        else if (kind == "i2")
            args.list.push_back(makeArg(integer<int16_t>(value)));
        else if (kind == "i4")
            args.list.push_back(makeArg(integer<int32_t>(value)));
        else if (kind == "i8")
            args.list.push_back(makeArg(integer<int64_t>(value)));
        else if (kind == "u1")
            args.list.push_back(makeArg(integer<uint8_t>(value)));
        else if (kind == "u2")
            args.list.push_back(makeArg(integer<uint16_t>(value)));
        else if (kind == "u4")
            args.list.push_back(makeArg(integer<uint32_t>(value)));
        else if (kind == "u8")
            args.list.push_back(makeArg(integer<uint64_t>(value)));
        else if (kind == "f")
            args.list.push_back(makeArg(std::strtof(text.c_str(), nullptr)));
        else if (kind == "d")
            args.list.push_back(makeArg(std::strtod(text.c_str(), nullptr)));
        else if (kind == "L")
            args.list.push_back(makeArg(std::strtold(text.c_str(), nullptr)));
        else if (kind == "p")
            args.list.push_back(
                makeArg(reinterpret_cast<const void*>(std::strtoull(text.c_str(), nullptr, 16))));
        else if (kind == "N")
            args.list.push_back(makeArg(nullptr));
        else if (kind == "s" && colon == std::string_view::npos)
            args.list.push_back(makeArg(static_cast<const char*>(nullptr)));
        else if (kind == "s") {
            args.strings.push_back(std::make_unique<std::string>(text));
            args.list.push_back(makeArg(args.strings.back()->c_str()));
        } else if (kind == "o" && colon == std::string_view::npos)
            args.list.push_back(makeArg(static_cast<NSObject*>(nil)));
        else if (kind == "o")
            args.list.push_back(makeArg(NSString::stringWithUTF8String(text.c_str())));
        else if (kind == "n")
            args.list.push_back(makeArg(NSNumber::numberWithInt(integer<int32_t>(value))));
    }
    return args;
}

// What the format asks of its arguments, conversion by conversion.
struct Demand {
    std::size_t named = 0;       // arguments the format names, stars included
    std::size_t conversions = 0; // valid conversions that take an argument
    bool allValid = true;        // every "%" starts a valid conversion
    bool typesFit = true;        // every named argument that exists has a fitting type
};

Demand demandOf(std::string_view fmt, const std::vector<Arg>& args) {
    using namespace ns::format;
    Demand demand;
    for (std::size_t i = fmt.find('%'); i != std::string_view::npos; i = fmt.find('%', i)) {
        ConversionSpec conv = parseSpec(fmt, i);
        FUZZ_CHECK(conv.end > i && conv.end <= fmt.size(), "a conversion ends outside the format");
        i = conv.end;
        if (!conv.valid) {
            demand.allValid = false;
            continue;
        }
        FUZZ_CHECK(conv.width >= -1 && conv.width <= 100000, "width " + std::to_string(conv.width));
        FUZZ_CHECK(conv.precision >= -1 && conv.precision <= 100000,
                   "precision " + std::to_string(conv.precision));
        if (conv.conversion == '%')
            continue;
        ++demand.conversions;
        // Types matter only where all of a conversion's arguments are there (else it is missing).
        std::size_t needed = 1 + conv.widthFromArg + conv.precisionFromArg;
        if (demand.named + needed > args.size()) {
            demand.named += needed;
            continue;
        }
        // A star takes an int, from -100000 to 100000 for a width and up to 100000 for a precision.
        for (bool isWidth : {true, false}) {
            if (!(isWidth ? conv.widthFromArg : conv.precisionFromArg))
                continue;
            const Arg& star = args[demand.named++];
            long long value = star.info.type == ArgType::Signed ? star.i : static_cast<int>(star.u);
            if (!acceptsCount(star.info) || value > 100000 || (isWidth && value < -100000))
                demand.typesFit = false;
        }
        if (!accepts(conv, args[demand.named++].info))
            demand.typesFit = false;
    }
    return demand;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t newline = input.find('\n');
    std::string_view argumentLine =
        newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    std::string_view fmt = newline == std::string_view::npos ? input : input.substr(newline + 1);

    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    Arguments args = readArguments(argumentLine);
    // The list in a block of its own, of its exact length.
    std::size_t count = args.list.size();
    std::unique_ptr<Arg[]> exact(count ? new Arg[count] : nullptr);
    std::copy(args.list.begin(), args.list.end(), exact.get());

    std::string out;
    std::size_t used = ns::format::formatInto(out, fmt, exact.get(), count);

    Demand demand = demandOf(fmt, args.list);
    // Made only when a check fails.
    auto context = [&] {
        return "format [" + std::string(fmt) + "] with " + std::to_string(count) + " arguments, naming " +
               std::to_string(demand.named) + ", gave [" + out.substr(0, 300) + "]";
    };
    FUZZ_CHECK(used == std::min(demand.named, count), "used " + std::to_string(used) + ": " + context());
    if (fmt.find('%') == std::string_view::npos)
        FUZZ_CHECK(out == fmt, context());
    bool marksInFormat =
        fmt.find("MISSING") != std::string_view::npos || fmt.find("BADTYPE") != std::string_view::npos;
    bool marked = out.find("(MISSING)") != std::string::npos || out.find("(BADTYPE)") != std::string::npos;
    if (demand.allValid && demand.typesFit && demand.named <= count && !marksInFormat)
        FUZZ_CHECK(!marked, context());
    if (demand.named > count)
        FUZZ_CHECK(out.find("(MISSING)") != std::string::npos, context());
    if (!demand.typesFit)
        FUZZ_CHECK(out.find("(BADTYPE)") != std::string::npos, context());
    // Each conversion writes at most its width or precision (100000), the digits of the widest number
    // (a long double's 4933) or its text, and nothing else grows the output.
    std::size_t bound = fmt.size() + demand.conversions * (100000 + 5000 + args.longestText);
    FUZZ_CHECK(out.size() <= bound, "output of " + std::to_string(out.size()) + " bytes: " + context());
    release(pool);
    return 0;
}
