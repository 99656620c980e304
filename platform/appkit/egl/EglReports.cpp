#include "EglReports.h"

#include <Foundation/NSLog.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <utility>

namespace appkit {

namespace {

thread_local EglReports* tHolder = nullptr;

// Mesa names the call as its message when it has nothing more to say (in its own capitals at times).
bool onlyNamesTheCall(const char* command, const char* message) {
    return !message || !*message || (command && strcasecmp(command, message) == 0);
}

} // namespace

struct EglReportsAccess {
    static void EGLAPIENTRY report(EGLenum error, const char* command, EGLint, EGLLabelKHR, EGLLabelKHR,
                                   const char* message) {
        if (EglReports* holder = tHolder) {
            if (!onlyNamesTheCall(command, message))
                holder->_messages.emplace_back(message);
            return;
        }
        std::string call = ns::printable(command ? command : "an EGL call");
        std::string said = onlyNamesTheCall(command, message) ? "" : ns::printable(message);
        NSLog("EGL: %s failed (0x%x)%s%s", call.c_str(), static_cast<unsigned>(error),
              said.empty() ? "" : ": ", said.c_str());
    }
};

void listenToEglReports() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!extensions) { // no client extensions at all: the query's own error is not ours to report
            eglGetError();
            return;
        }
        bool offered = false;
        for (const char* at = extensions; (at = std::strstr(at, "EGL_KHR_debug")); at += 13)
            offered = offered || ((at == extensions || at[-1] == ' ') && (at[13] == ' ' || at[13] == '\0'));
        if (!offered)
            return;
        auto control = reinterpret_cast<PFNEGLDEBUGMESSAGECONTROLKHRPROC>(
            eglGetProcAddress("eglDebugMessageControlKHR"));
        // Errors and critical ones only, as EGL has them by default: warnings and information are not
        // failures.
        if (control)
            control(&EglReportsAccess::report, nullptr);
    });
}

EglReports::EglReports() : _outer(std::exchange(tHolder, this)) {}

EglReports::~EglReports() {
    tHolder = _outer;
}

std::string EglReports::take() {
    std::vector<std::string> messages = std::exchange(_messages, {});
    std::string joined;
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (std::find(messages.begin(), it, *it) != it)
            continue;
        if (!joined.empty())
            joined += "; ";
        joined += ns::printable(*it);
    }
    return joined;
}

std::string EglReports::tail() {
    std::string said = take();
    return said.empty() ? said : ": " + said;
}

} // namespace appkit
