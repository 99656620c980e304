#pragma once
// Frames as the compositor showed them (Wayland's presentation-time feedback, one per commit), summed
// up the same way for brenvix and for the bare loop.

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

// Prints, from the commits' feedback in commit order: how many were shown and discarded; the median,
// 99th percentile and longest interval between frames shown, in ms; how many refreshes showed the frame
// before again (a frame shown twice, or more) by the intervals; the refresh interval; and the minutes the
// shown frames spanned.
inline void printShown(const std::vector<Shown>& commits) {
    std::vector<int64_t> times;
    std::vector<uint64_t> counters;
    long discarded = 0;
    int64_t refresh = 0;
    for (const Shown& commit : commits) {
        if (!commit.shown) {
            ++discarded;
            continue;
        }
        times.push_back(commit.when);
        counters.push_back(commit.counter);
        if (refresh == 0)
            refresh = commit.refresh;
    }
    // By the output's counter, where it keeps one: the refreshes that showed no new frame.
    long unchanged = -1;
    if (!counters.empty() && counters.back() != counters.front()) {
        unchanged = 0;
        for (std::size_t i = 1; i < counters.size(); ++i)
            unchanged += static_cast<long>(std::max<uint64_t>(counters[i] - counters[i - 1], 1) - 1);
    }
    if (refresh <= 0)
        refresh = 16'666'667;
    std::vector<double> intervals;
    long repeated = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        int64_t gap = times[i] - times[i - 1];
        intervals.push_back(static_cast<double>(gap) * 1e-6);
        repeated +=
            std::max<long>(0, std::lround(static_cast<double>(gap) / static_cast<double>(refresh)) - 1);
    }
    std::sort(intervals.begin(), intervals.end());
    auto percentile = [&](double p) {
        return intervals.empty() ? 0.0 : intervals[static_cast<std::size_t>(p * (intervals.size() - 1))];
    };
    double minutes = times.size() < 2 ? 0 : static_cast<double>(times.back() - times.front()) * 1e-9 / 60;
    std::printf(" shown %zu discarded %ld interval-p50 %.3f interval-p99 %.3f interval-max %.3f repeated %ld "
                "refresh %.3f minutes %.4f counted-repeats %ld counted-refreshes %lld",
                times.size(), discarded, percentile(0.5), percentile(0.99), percentile(1.0), repeated,
                static_cast<double>(refresh) * 1e-6, minutes, unchanged,
                counters.empty() ? 0LL : static_cast<long long>(counters.back() - counters.front()));
}

} // namespace bench
