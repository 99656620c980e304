#pragma once
// What EGL itself reports about a failed call (EGL_KHR_debug, where offered), as our lines: folded into
// the failure line our code writes for the same call, or a line of its own for a call we do not check.

#include <string>
#include <vector>

namespace appkit {

// Asks EGL to report its errors to us; once per process, before the first display is made. Nothing
// happens where EGL_KHR_debug is not offered.
void listenToEglReports();

// While it lives, what EGL reports on this thread is held for the failure line of the call it guards,
// instead of being logged on its own. What is not taken when it goes was about a step EGL recovered from
// (a driver tried before the one that loaded, say) and is dropped. Scopes nest; the innermost holds.
class EglReports {
public:
    EglReports();
    ~EglReports();
    EglReports(const EglReports&) = delete;
    EglReports& operator=(const EglReports&) = delete;

    // What EGL said since, escaped, repeated messages once, joined by "; "; a message that is only the
    // call's name says nothing our line does not. Empty when it said nothing else.
    std::string take();
    // ": " and take()'s text, or nothing: the tail of a failure line.
    std::string tail();

private:
    friend struct EglReportsAccess;
    std::vector<std::string> _messages;
    EglReports* _outer;
};

} // namespace appkit
