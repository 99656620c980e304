#include "LogLines.h"

#include <regex>

namespace testing_support {

std::vector<std::string> logMessages(const std::string& err, const std::string& program) {
    const std::regex header(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )" + program + R"(\[\d+:\d+\] )");
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        std::string line = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::smatch match;
        if (std::regex_search(line, match, header))
            messages.push_back(match.suffix());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return messages;
}

} // namespace testing_support
