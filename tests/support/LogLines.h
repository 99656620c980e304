#pragma once
// The NSLog entries in what a program wrote to standard error.

#include <string>
#include <vector>

namespace testing_support {

// The messages of `program`'s NSLog entries in `err`, without their headers, in order. Lines without
// the header are dropped: OpenGL drivers write warnings of their own to standard error.
std::vector<std::string> logMessages(const std::string& err, const std::string& program);

} // namespace testing_support
