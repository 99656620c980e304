/*
 * Expands a printf-style format into a string from arguments that carry their own type. formatInto
 * copies the literal text, has parseSpec read each conversion, and takes a starred width, a
 * starred precision and then the value from `args`, in that order. Only a value that accepts() has
 * matched to its conversion reaches appendValue, which rebuilds a C format and leaves the layout
 * to snprintf. A conversion that cannot be met leaves a marker in the output, and formatting goes
 * on after it.
 */
#include "Foundation/Format.h"
#include "Foundation/NSObject.h"
#include "Foundation/NSString.h"

#include <algorithm>
#include <cstdio>

namespace ns::format {

namespace {

// Formats one value with the C library, appending to `out`.
template <class T>
void appendPrintf(std::string& out, const char* cFormat, int width, int precision, T value) {
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer, cFormat, width, precision, value);
    if (n < 0)
        return;
    // snprintf returns the full length without the terminator, so 255 characters fit the buffer,
    // while 256 take the second pass.
    if (static_cast<std::size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    std::size_t offset = out.size();
    // One byte more than the text, for the terminator snprintf writes; the last resize drops it
    // again.
    out.resize(offset + static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data() + offset, static_cast<std::size_t>(n) + 1, cFormat, width, precision, value);
    out.resize(offset + static_cast<std::size_t>(n));
}

void appendError(std::string& out, char conversion, const char* what) {
    out += "%!";
    out += conversion;
    out += '(';
    out += what;
    out += ')';
}

void appendValue(std::string& out, const ConversionSpec& conv, int width, int precision, const Arg& arg) {
    // The C format always takes width and precision as arguments; a negative precision means none.
    char cFormat[24];
    // C has no '@': an object prints as its description, so width and precision apply to it as to
    // a string.
    char conversion = conv.conversion == '@' ? 's' : conv.conversion;
    // With flags "-", length l and conversion d this gives "%-*.*ld".
    std::snprintf(cFormat, sizeof cFormat, "%%%s*.*%s%c", conv.flags,
                  kLengthText[static_cast<std::size_t>(conv.length)].data(), conversion);
    bool isSigned = arg.info.type == ArgType::Signed;
    switch (conv.family) {
    case Family::Integer:
    case Family::Character: {
        // The casts below matter: a variadic call must pass the very type that the length in the C
        // format announces.
        long long value = isSigned ? arg.i : static_cast<long long>(arg.u);
        switch (conv.length) {
        case Length::l:
            appendPrintf(out, cFormat, width, precision, static_cast<long>(value));
            break;
        case Length::ll:
            appendPrintf(out, cFormat, width, precision, value);
            break;
        case Length::j:
            appendPrintf(out, cFormat, width, precision, static_cast<intmax_t>(value));
            break;
        case Length::z:
            appendPrintf(out, cFormat, width, precision, static_cast<std::size_t>(value));
            break;
        case Length::t:
            appendPrintf(out, cFormat, width, precision, static_cast<std::ptrdiff_t>(value));
            break;
        default:
            appendPrintf(out, cFormat, width, precision, static_cast<int>(value));
            break;
        }
        break;
    }
    case Family::String:
        appendPrintf(out, cFormat, width, precision, arg.s ? arg.s : "(null)");
        break;
    case Family::Object: {
        const char* text = "(null)";
        if (arg.o) {
            NSString* description = arg.o->description();
            text = description ? description->UTF8String() : "(null)";
        }
        appendPrintf(out, cFormat, width, precision, text);
        break;
    }
    case Family::Pointer:
        appendPrintf(out, cFormat, width, precision, arg.p);
        break;
    case Family::Floating:
        if (conv.length == Length::L)
            appendPrintf(out, cFormat, width, precision, arg.ld);
        else
            appendPrintf(out, cFormat, width, precision, arg.d);
        break;
    // Not reached: formatInto writes "%%" itself, and accepts() fits no argument to the others.
    case Family::Percent:
    case Family::Count:
    case Family::Unknown:
        break;
    }
}

int countValue(const Arg& arg) {
    return arg.info.type == ArgType::Signed ? static_cast<int>(arg.i) : static_cast<int>(arg.u);
}

} // namespace

std::size_t formatInto(std::string& out, std::string_view fmt, const Arg* args, std::size_t count) {
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        std::size_t percent = fmt.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(fmt.substr(i));
            return next;
        }
        out.append(fmt.substr(i, percent - i));
        ConversionSpec conv = parseSpec(fmt, percent);
        // Moved on before any check, so that every `continue` below resumes after this conversion.
        i = conv.end;
        if (!conv.valid) {
            out.append(fmt.substr(percent, conv.end - percent));
            continue;
        }
        if (conv.family == Family::Percent) {
            out += '%';
            continue;
        }
        // "%*.*f" needs three arguments: width, precision and value.
        std::size_t needed = 1 + conv.widthFromArg + conv.precisionFromArg;
        if (next + needed > count) {
            appendError(out, conv.conversion, "MISSING");
            // Counts the remaining arguments as used, so later conversions report MISSING too
            // instead of taking a value meant for this one.
            next = count;
            continue;
        }
        // A "*" takes an int: a negative width left-justifies and a negative precision means none, as in C
        // (snprintf sees to both).
        bool bad = false;
        // An unsuitable argument is still consumed, which keeps the later ones in step.
        auto starValue = [&] {
            const Arg& star = args[next++];
            if (acceptsCount(star.info))
                return countValue(star);
            bad = true;
            return 0;
        };
        int width = conv.widthFromArg ? starValue() : std::max(conv.width, 0);
        int precision = conv.precisionFromArg ? starValue() : conv.precision;
        // Literal sizes are held to these limits as well: a width of 100000 passes, 100001 gives
        // BADTYPE.
        bad = bad || width > 100000 || width < -100000 || precision > 100000;
        // Taken before the check, so a refused value is skipped and the next conversion gets its
        // own.
        const Arg& arg = args[next++];
        if (bad || !accepts(conv, arg.info)) {
            appendError(out, conv.conversion, "BADTYPE");
            continue;
        }
        appendValue(out, conv, width, precision < 0 ? -1 : precision, arg);
    }
    return next;
}

} // namespace ns::format
