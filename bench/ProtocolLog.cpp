#include "ProtocolLog.h"
#include "ProtocolLines.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <string_view>

namespace bench {

uint32_t protocolLogClock() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1'000'000 +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000);
}

namespace {

// The object that "new id wl_callback@21" in `args` creates; empty when none.
std::string_view newId(std::string_view args) {
    std::size_t at = args.find("new id ");
    if (at == std::string_view::npos)
        return {};
    std::string_view id = args.substr(at + 7);
    return id.substr(0, id.find(','));
}

std::string_view firstArg(std::string_view args) {
    return args.substr(0, args.find(','));
}

// presented(tv_sec_hi, tv_sec_lo, tv_nsec, refresh, seq_hi, seq_lo, flags)
bool readPresented(std::string_view args, Shown& told) {
    uint32_t secondsHigh = 0, secondsLow = 0, nanoseconds = 0, refresh = 0, counterHigh = 0, counterLow = 0;
    if (std::sscanf(std::string(args).c_str(),
                    "%" SCNu32 ", %" SCNu32 ", %" SCNu32 ", %" SCNu32 ", %" SCNu32 ", %" SCNu32, &secondsHigh,
                    &secondsLow, &nanoseconds, &refresh, &counterHigh, &counterLow) != 6)
        return false;
    int64_t seconds = static_cast<int64_t>(uint64_t{secondsHigh} << 32 | secondsLow);
    told = {true, seconds * 1'000'000'000 + nanoseconds, refresh, uint64_t{counterHigh} << 32 | counterLow};
    return true;
}

struct Surface {
    std::string name;
    bool bufferAttached = false; // since its last commit
    bool committedABuffer = false;
    bool answered = false; // a frame callback of its answered since its last buffer commit
    DrawnSurface counted;
};

struct AskedFeedback {
    std::string surface;
    long slot = -1; // in the surface's feedback; -1 asked before the window
};

} // namespace

DrawnSurface readProtocolLog(std::istream& log, std::optional<LogWindow> window) {
    auto inWindow = [&](uint32_t time) {
        return !window || (static_cast<int32_t>(time - window->from) >= 0 &&
                           static_cast<int32_t>(window->to - time) >= 0);
    };
    // Object ids come back once freed: a surface is known by its id and how many surfaces had it before.
    std::map<std::string, int, std::less<>> generations;
    auto surfaceKey = [&](std::string_view object) {
        auto found = generations.find(object);
        return std::string(object) + "#" + std::to_string(found == generations.end() ? 0 : found->second);
    };
    std::map<std::string, Surface> surfaces;
    auto surface = [&](std::string_view object) -> Surface& {
        Surface& known = surfaces[surfaceKey(object)];
        known.name = object;
        return known;
    };
    std::map<std::string, std::string, std::less<>> frameCallbacks; // callback -> surface key
    std::map<std::string, AskedFeedback, std::less<>> feedbacks;

    std::string line;
    while (std::getline(log, line)) {
        // Read in either of libwayland's forms. An event libwayland dropped reached no listener: the
        // client never saw it.
        std::optional<testing_support::ProtocolLine> read = testing_support::readProtocolLine(line);
        if (!read || read->discarded)
            continue;
        const testing_support::ProtocolLine& m = *read;
        bool onSurface = m.object.starts_with("wl_surface@");
        if (std::string_view made = newId(m.args); !made.empty()) {
            // An id made anew by any other request is no longer the callback or feedback it was.
            if (!(m.request && onSurface && m.name == "frame"))
                frameCallbacks.erase(std::string(made));
            if (!(m.request && m.name == "feedback"))
                feedbacks.erase(std::string(made));
            if (made.starts_with("wl_surface@"))
                ++generations[std::string(made)];
        }
        if (m.request && onSurface && m.name == "attach") {
            surface(m.object).bufferAttached = firstArg(m.args) != "nil";
        } else if (m.request && onSurface && m.name == "frame") {
            frameCallbacks[std::string(newId(m.args))] = surfaceKey(m.object);
            if (inWindow(m.time))
                ++surface(m.object).counted.framesAsked;
        } else if (m.request && onSurface && m.name == "commit") {
            Surface& s = surface(m.object);
            if (!s.bufferAttached)
                continue;
            if (inWindow(m.time)) {
                ++s.counted.commits;
                if (s.committedABuffer && !s.answered)
                    ++s.counted.unasked;
            }
            s.bufferAttached = false;
            s.committedABuffer = true;
            s.answered = false;
        } else if (!m.request && m.name == "done") {
            auto asked = frameCallbacks.find(m.object);
            if (asked == frameCallbacks.end())
                continue;
            surfaces[asked->second].answered = true;
            frameCallbacks.erase(asked);
        } else if (m.request && m.object.starts_with("wp_presentation@") && m.name == "feedback") {
            Surface& s = surface(firstArg(m.args));
            s.counted.feedbackAsked = true;
            AskedFeedback asked{surfaceKey(firstArg(m.args)), -1};
            if (inWindow(m.time)) {
                asked.slot = static_cast<long>(s.counted.feedback.size());
                s.counted.feedback.push_back({false, -1, 0, 0}); // -1: not told yet
            }
            feedbacks[std::string(newId(m.args))] = asked;
        } else if (!m.request && (m.name == "presented" || m.name == "discarded")) {
            auto asked = feedbacks.find(m.object);
            if (asked == feedbacks.end())
                continue;
            Shown told{false, 0, 0, 0}; // discarded
            if (m.name == "presented" && !readPresented(m.args, told))
                told.when = -1; // unreadable: left out with those untold
            if (asked->second.slot >= 0)
                surfaces[asked->second.surface]
                    .counted.feedback[static_cast<std::size_t>(asked->second.slot)] = told;
            feedbacks.erase(asked);
        }
    }

    DrawnSurface drawn;
    for (auto& [key, s] : surfaces)
        if (s.counted.commits > drawn.commits) {
            drawn = std::move(s.counted);
            drawn.surface = s.name;
        }
    std::erase_if(drawn.feedback, [](const Shown& told) { return told.when < 0; });
    return drawn;
}

} // namespace bench
