#pragma once
// What a library call writes to standard error itself, caught so that it becomes part of our one line
// instead: an X server's reason for refusing a client, Mesa's loader saying why no driver could be had.

#include <string>

namespace appkit {

// While it lives, standard error goes into a pipe of its own (writes that would fill it fail rather
// than wait).
class StandardErrorCatcher {
public:
    StandardErrorCatcher();
    ~StandardErrorCatcher();
    StandardErrorCatcher(const StandardErrorCatcher&) = delete;
    StandardErrorCatcher& operator=(const StandardErrorCatcher&) = delete;

    // Puts standard error back and returns what was written meanwhile, as it was written.
    std::string release();
    // `text` as one line: its line breaks made spaces, none at its end. The library's own text, not yet
    // escaped.
    static std::string oneLine(std::string text);

private:
    void restore();

    int _pipe[2] = {-1, -1};
    int _saved = -1;
};

} // namespace appkit
