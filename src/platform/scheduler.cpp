/*
 * Keeps a list of jobs with the moment they are next due, and runs those whose moment has come
 * when run_pending is called. next_daily turns an hour and minute into that moment, both at
 * registration and after a run. The list is shared between threads under mutex_, but the jobs
 * themselves run with it released, from pointers gathered at the start of the poll.
 */
#include "platform/scheduler.h"
#include "platform/system.h"

#include <algorithm>
#include <ctime>

namespace sched {

TimePoint next_daily(TimePoint now, int hour, int minute) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const std::tm day = sys::local_tm(t);
    for (int add = 0; add < 3; ++add) {
        std::tm at = day;
        // mktime carries a day past the month's end into the next month: on 31 January at 10:00, a
        // 09:00 job is already past for add = 0, then tm_mday 32 becomes 1 February.
        at.tm_mday += add;
        at.tm_hour = hour;
        at.tm_min = minute;
        at.tm_sec = 0;
        at.tm_isdst = -1;  // let the calendar decide whether that day is in summer time
        const TimePoint candidate = std::chrono::system_clock::from_time_t(std::mktime(&at));
        if (candidate > now) return candidate;
    }
    return now + std::chrono::hours(24);
}

TimePoint last_daily(TimePoint now, int hour, int minute) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const std::tm day = sys::local_tm(t);
    for (int back = 0; back < 3; ++back) {
        std::tm at = day;
        // On the 1st, back = 1 gives day 0, which mktime reads as the last day of the month
        // before.
        at.tm_mday -= back;
        at.tm_hour = hour;
        at.tm_min = minute;
        at.tm_sec = 0;
        at.tm_isdst = -1;
        const TimePoint candidate = std::chrono::system_clock::from_time_t(std::mktime(&at));
        if (candidate <= now) return candidate;
    }
    return now - std::chrono::hours(24);
}

DailyScheduler::DailyScheduler(Clock clock) : clock_(std::move(clock)) {}

void DailyScheduler::every_day_at(int hour, int minute, std::function<void()> job) {
    const TimePoint now = clock_();
    std::lock_guard lock(mutex_);
    jobs_.push_back(
        std::make_shared<Job>(Job{next_seq_++, std::nullopt, hour, minute, next_daily(now, hour, minute), std::move(job)}));
}

bool DailyScheduler::set_daily(int key, int hour, int minute, std::function<void()> job,
                               const std::atomic<bool>& cancelled, std::optional<TimePoint> first) {
    const TimePoint now = clock_();
    std::lock_guard lock(mutex_);
    if (cancelled) return false;
    // Jobs from every_day_at have an empty key, which equals no int, so they stay.
    std::erase_if(jobs_, [key](const auto& j) { return j->key == key; });
    jobs_.push_back(std::make_shared<Job>(
        Job{next_seq_++, key, hour, minute, first ? *first : next_daily(now, hour, minute), std::move(job)}));
    return true;
}

int DailyScheduler::run_pending() {
    struct Counted {
        std::atomic<uint64_t>& polls;
        ~Counted() { ++polls; }
    } counted{polls_};
    // Shared ownership keeps a job alive while it runs, even if clear() or remove() drops it from
    // jobs_ meanwhile.
    std::vector<std::shared_ptr<Job>> due;
    TimePoint now;
    {
        now = clock_();
        std::lock_guard lock(mutex_);
        for (const auto& j : jobs_)
            if (j->next <= now) due.push_back(j);
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->next != b->next ? a->next < b->next : a->seq < b->seq;
    });
    int ran = 0;
    for (const auto& job : due) {
        {
            std::lock_guard lock(mutex_);
            if (std::find(jobs_.begin(), jobs_.end(), job) == jobs_.end()) continue;  // removed meanwhile
        }
        // Due again at its first moment after the poll that found it due,
        // not after its end: a late run that lasts past the job's own time
        // that day leaves that day's run due.
        const auto reschedule = [&] {
            std::lock_guard lock(mutex_);
            // A poll at 08:00 that finds yesterday's 09:00 run sets today 09:00; if the job ends
            // at 09:30, the next poll runs it again.
            job->next = next_daily(std::max(now, job->next), job->hour, job->minute);
        };
        lateness_ = std::max(now - job->next, TimePoint::duration::zero());
        try {
            // mutex_ is free here, so a job may itself call set_daily, remove or clear without
            // deadlock.
            job->fn();
        } catch (...) {
            // Due jobs after this one keep their old moment, so the next poll still finds them
            // due.
            reschedule();
            throw;
        }
        reschedule();
        ++ran;
    }
    return ran;
}

void DailyScheduler::clear() {
    std::lock_guard lock(mutex_);
    jobs_.clear();
}

void DailyScheduler::remove(int key) {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [key](const auto& j) { return j->key == key; });
}

size_t DailyScheduler::size() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

std::vector<TimePoint> DailyScheduler::next_runs() const {
    std::lock_guard lock(mutex_);
    std::vector<TimePoint> out;
    for (const auto& j : jobs_) out.push_back(j->next);
    return out;
}

}  // namespace sched
