#pragma once
// What every fuzz target shares: a check that ends the run with its reason (libFuzzer keeps the input
// that made it fail; the corpus replay names the file), and checks of the log lines an input produced
// (collected with LogCapture).

#include "LogCapture.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// The corpus file being replayed, for the failure's message; none under libFuzzer.
inline const char* gInputName = nullptr;

[[noreturn]] inline void fail(const char* condition, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, condition, detail.c_str());
    if (gInputName)
        std::fprintf(stderr, "  input: %s\n", gInputName);
    std::abort();
}

// Whether the log holds exactly one entry, on one line, with nothing in it that could drive a terminal.
inline bool isOnePrintableLine(const std::vector<std::string>& entries) {
    if (entries.size() != 1)
        return false;
    for (char c : entries[0])
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

inline std::string describe(const std::vector<std::string>& entries) {
    std::string text = std::to_string(entries.size()) + " log entries";
    for (const std::string& entry : entries)
        text += "\n    [" + entry + "]";
    return text;
}

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::fuzz::fail(#condition, __FILE__, __LINE__, (detail));                                          \
    } while (false)
