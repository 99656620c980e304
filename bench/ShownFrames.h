#pragma once
// Frames as the compositor showed them (Wayland's presentation-time feedback, one per commit), summed
// up the same way for brenvix, the bare loop and any client whose protocol log holds its feedback.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

struct Shown {
    bool shown;       // false: discarded, replaced by a newer commit before the compositor showed it
    int64_t when;     // nanoseconds on the compositor's presentation clock
    int64_t refresh;  // the output's refresh interval in nanoseconds; 0 unknown
    uint64_t counter; // the output's refresh counter when shown; 0 when the output keeps none
};

struct ShownSummary {
    long shown = 0;
    long discarded = 0;
    double intervalP50 = 0; // between frames shown, in ms
    double intervalP99 = 0;
    double intervalMax = 0;
    long repeated = 0;        // refreshes that showed the frame before again, by the intervals
    double refreshMs = 0;     // the output's refresh interval (16.667 when it told none)
    double minutes = 0;       // the span of the frames shown
    long countedRepeats = -1; // the same by the output's counter; -1 where it keeps none
    long long countedRefreshes = 0;
};

// From the commits' feedback in commit order.
inline ShownSummary summariseShown(const std::vector<Shown>& commits) {
    ShownSummary summary;
    std::vector<int64_t> times;
    std::vector<uint64_t> counters;
    int64_t refresh = 0;
    for (const Shown& commit : commits) {
        if (!commit.shown) {
            ++summary.discarded;
            continue;
        }
        times.push_back(commit.when);
        counters.push_back(commit.counter);
        if (refresh == 0)
            refresh = commit.refresh;
    }
    summary.shown = static_cast<long>(times.size());
    // By the output's counter, where it keeps one: the refreshes that showed no new frame.
    if (!counters.empty() && counters.back() != counters.front()) {
        summary.countedRepeats = 0;
        for (std::size_t i = 1; i < counters.size(); ++i)
            summary.countedRepeats +=
                static_cast<long>(std::max<uint64_t>(counters[i] - counters[i - 1], 1) - 1);
        summary.countedRefreshes = static_cast<long long>(counters.back() - counters.front());
    }
    if (refresh <= 0)
        refresh = 16'666'667;
    std::vector<double> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) {
        int64_t gap = times[i] - times[i - 1];
        intervals.push_back(static_cast<double>(gap) * 1e-6);
        summary.repeated +=
            std::max<long>(0, std::lround(static_cast<double>(gap) / static_cast<double>(refresh)) - 1);
    }
    std::sort(intervals.begin(), intervals.end());
    auto percentile = [&](double p) {
        return intervals.empty() ? 0.0 : intervals[static_cast<std::size_t>(p * (intervals.size() - 1))];
    };
    summary.intervalP50 = percentile(0.5);
    summary.intervalP99 = percentile(0.99);
    summary.intervalMax = percentile(1.0);
    summary.refreshMs = static_cast<double>(refresh) * 1e-6;
    summary.minutes = times.size() < 2 ? 0 : static_cast<double>(times.back() - times.front()) * 1e-9 / 60;
    return summary;
}

// Prints, from the commits' feedback in commit order: how many were shown and discarded; the median,
// 99th percentile and longest interval between frames shown, in ms; how many refreshes showed the frame
// before again (a frame shown twice, or more) by the intervals; the refresh interval; and the minutes the
// shown frames spanned.
inline void printShown(const std::vector<Shown>& commits) {
    ShownSummary s = summariseShown(commits);
    std::printf(" shown %ld discarded %ld interval-p50 %.3f interval-p99 %.3f interval-max %.3f repeated %ld "
                "refresh %.3f minutes %.4f counted-repeats %ld counted-refreshes %lld",
                s.shown, s.discarded, s.intervalP50, s.intervalP99, s.intervalMax, s.repeated, s.refreshMs,
                s.minutes, s.countedRepeats, s.countedRefreshes);
}

} // namespace bench
