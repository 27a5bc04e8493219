// An in-process scheduler of daily jobs, run by polling. Jobs run on the
// thread that polls; removing them is safe from any other thread and never
// waits for a job that is running.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <optional>
#include <mutex>
#include <vector>

namespace sched {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// The next moment strictly after `now` at hh:mm:00 local time, counted in
// local calendar days (so a daylight-saving change does not move it).
TimePoint next_daily(TimePoint now, int hour, int minute);
// The last such moment at or before `now`.
TimePoint last_daily(TimePoint now, int hour, int minute);

class DailyScheduler {
public:
    explicit DailyScheduler(Clock clock = [] { return std::chrono::system_clock::now(); });

    // Due today at hh:mm:00 when that is still ahead, else tomorrow.
    void every_day_at(int hour, int minute, std::function<void()> job);
    // The same, as the one job of `key`: it replaces a job registered under
    // that key. Registers nothing and returns false when `cancelled` is set;
    // checked under the registry's lock, so a canceller that sets it before
    // clear() can never be overtaken by a registration. With `first`, the
    // job is first due then instead (a moment already past: at the next
    // poll, late by as much).
    bool set_daily(int key, int hour, int minute, std::function<void()> job, const std::atomic<bool>& cancelled,
                   std::optional<TimePoint> first = std::nullopt);

    // Runs every due job once, however long ago it fell due, in the order of
    // their moments and, for equal moments, of registration. Each is then
    // due again at its time on the next day after now, also when it threw;
    // what a job throws ends this poll and reaches the caller. Returns the
    // number run.
    int run_pending();

    // Empties the registry; a job that is running finishes, later due jobs
    // of the same poll do not start.
    void clear();
    // Removes the job of `key`, if there is one, as clear() does.
    void remove(int key);

    // While a job runs, on the thread that polls: how long after its
    // moment the poll that runs it found it due (zero when on time). A
    // computer that was off or asleep makes it hours.
    std::chrono::system_clock::duration lateness() const { return lateness_.load(); }

    size_t size() const;
    // Polls finished so far (calls of run_pending that returned or threw).
    uint64_t polls() const { return polls_.load(); }
    std::vector<TimePoint> next_runs() const;

private:
    struct Job {
        uint64_t seq;
        std::optional<int> key;
        int hour;
        int minute;
        TimePoint next;
        std::function<void()> fn;
    };
    Clock clock_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Job>> jobs_;
    uint64_t next_seq_ = 0;
    std::atomic<uint64_t> polls_{0};
    std::atomic<std::chrono::system_clock::duration> lateness_{std::chrono::system_clock::duration::zero()};
};

}  // namespace sched
