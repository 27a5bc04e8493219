// The pauses of a wait that checks for something until a deadline.
#pragma once

#include <algorithm>
#include <chrono>

namespace pacing {

// What is waited for is mostly there at once or within moments, so the
// first checks come soon after one another; the pause then doubles up to
// `longest`, and a long wait asks no more often than that. No pause runs
// past the deadline: the last check is made at it, so a wait that finds
// nothing ends when its time is up, not up to a whole pause later.
class Backoff {
public:
    using clock = std::chrono::steady_clock;
    using ms = std::chrono::milliseconds;

    Backoff(clock::time_point deadline, ms longest, ms first = ms(50))
        : deadline_(deadline), longest_(std::max(longest, ms(0))), next_(std::clamp(first, ms(0), longest_)) {}

    bool over() const { return clock::now() >= deadline_; }

    // The pause before the next check.
    ms next() {
        const auto left = std::chrono::ceil<ms>(deadline_ - clock::now());
        const ms pause = std::clamp(left, ms(0), next_);
        next_ = std::min(next_ * 2, longest_);
        return pause;
    }

private:
    clock::time_point deadline_;
    ms longest_;
    ms next_;
};

}  // namespace pacing
