#include "ProtocolLines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace testing_support {

namespace {

bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// `text` with each object named "interface#id" (or "[unknown]#id", a new id whose interface the client
// did not know) named "interface@id" instead; what is inside a string argument is left as it is.
std::string namedWithAt(std::string_view text) {
    std::string named(text);
    bool inString = false;
    for (std::size_t i = 0; i < named.size(); ++i) {
        char c = named[i];
        if (c == '"')
            inString = !inString;
        else if (c == '#' && !inString && i > 0 && (isNameCharacter(named[i - 1]) || named[i - 1] == ']') &&
                 i + 1 < named.size() && std::isdigit(static_cast<unsigned char>(named[i + 1])))
            named[i] = '@';
    }
    return named;
}

void skipSpaces(std::string_view& text) {
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
}

} // namespace

std::optional<ProtocolLine> readProtocolLine(std::string_view line) {
    if (line.empty() || line[0] != '[')
        return std::nullopt;
    std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    unsigned milliseconds = 0;
    unsigned micros = 0;
    char end = 0;
    std::string stamp(line.substr(1, close - 1));
    if (std::sscanf(stamp.c_str(), "%u.%u%c", &milliseconds, &micros, &end) != 2)
        return std::nullopt;
    ProtocolLine read;
    read.time = milliseconds * 1000u + micros;
    std::string_view rest = line.substr(close + 1);
    skipSpaces(rest);
    if (rest.starts_with('{')) {
        std::size_t queueEnd = rest.find('}');
        if (queueEnd == std::string_view::npos)
            return std::nullopt;
        read.queue = rest.substr(1, queueEnd - 1);
        rest.remove_prefix(queueEnd + 1);
        skipSpaces(rest);
    }
    if (rest.starts_with("-> ")) {
        read.request = true;
        rest.remove_prefix(3);
    } else if (rest.starts_with("discarded ")) {
        read.discarded = true;
        rest.remove_prefix(10);
    }
    // "interface@id.message(arguments)": no object's name has a space, and the arguments close the line.
    std::size_t dot = rest.find('.');
    std::size_t open = rest.find('(');
    std::size_t argsEnd = rest.rfind(')');
    if (dot == std::string_view::npos || open == std::string_view::npos ||
        argsEnd == std::string_view::npos || open < dot || argsEnd < open || argsEnd + 1 != rest.size())
        return std::nullopt;
    std::string_view object = rest.substr(0, dot);
    std::size_t mark = object.find_first_of("@#");
    if (mark == std::string_view::npos || mark == 0 || object.find(' ') != std::string_view::npos)
        return std::nullopt;
    read.object = namedWithAt(object);
    read.name = rest.substr(dot + 1, open - dot - 1);
    read.args = namedWithAt(rest.substr(open + 1, argsEnd - open - 1));
    read.text = std::string(line.substr(0, close + 1)) + " " + (read.discarded ? "discarded " : "") +
                (read.request ? " -> " : "") + read.object + "." + read.name + "(" + read.args + ")";
    return read;
}

std::vector<ProtocolLine> protocolLines(std::string_view log) {
    std::vector<ProtocolLine> lines;
    while (!log.empty()) {
        std::size_t end = std::min(log.find('\n'), log.size());
        if (std::optional<ProtocolLine> read = readProtocolLine(log.substr(0, end)))
            lines.push_back(std::move(*read));
        log.remove_prefix(std::min(end + 1, log.size()));
    }
    return lines;
}

std::string protocolLog(std::string_view log) {
    std::string normalised;
    normalised.reserve(log.size());
    while (!log.empty()) {
        std::size_t end = std::min(log.find('\n'), log.size());
        std::string_view line = log.substr(0, end);
        if (std::optional<ProtocolLine> read = readProtocolLine(line))
            normalised += read->text;
        else
            normalised += line;
        if (end < log.size())
            normalised += '\n';
        log.remove_prefix(std::min(end + 1, log.size()));
    }
    return normalised;
}

} // namespace testing_support
