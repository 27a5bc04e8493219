#include "platform/scheduler.h"
#include "local_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

using namespace std::chrono;
using sched::TimePoint;

// Local time in a zone with summer time, so day arithmetic is put to the test.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testenv::use_berlin_time()) << "the system cannot give this test the zone of Berlin (run it with TZ=Europe/Berlin)";
        now = at(2026, 12, 15, 21, 0);
    }
    static TimePoint at(int y, int mo, int d, int h, int mi, int s = 0) { return testenv::local_time(y, mo, d, h, mi, s); }
    TimePoint now;
    sched::DailyScheduler scheduler{[this] { return now; }};
};

TEST_F(SchedulerTest, DueTodayWhenStillAheadElseTomorrow) {
    scheduler.every_day_at(22, 0, [] {});
    scheduler.every_day_at(20, 59, [] {});
    scheduler.every_day_at(21, 0, [] {});  // this very moment is not ahead
    const auto next = scheduler.next_runs();
    EXPECT_EQ(next[0], at(2026, 12, 15, 22, 0));
    EXPECT_EQ(next[1], at(2026, 12, 16, 20, 59));
    EXPECT_EQ(next[2], at(2026, 12, 16, 21, 0));
}

TEST_F(SchedulerTest, RunsAtTheMomentAndAgainTheNextDay) {
    int runs = 0;
    scheduler.every_day_at(22, 0, [&] { ++runs; });
    now = at(2026, 12, 15, 21, 59, 59);
    EXPECT_EQ(scheduler.run_pending(), 0);
    now = at(2026, 12, 15, 22, 0, 0);
    EXPECT_EQ(scheduler.run_pending(), 1);
    EXPECT_EQ(scheduler.run_pending(), 0);
    EXPECT_EQ(scheduler.next_runs()[0], at(2026, 12, 16, 22, 0));
    now = at(2026, 12, 16, 22, 0, 1);
    EXPECT_EQ(scheduler.run_pending(), 1);
    EXPECT_EQ(runs, 2);
}

TEST_F(SchedulerTest, MissedDaysRunOnce) {
    int runs = 0;
    std::chrono::system_clock::duration late{};
    scheduler.every_day_at(22, 0, [&] {
        ++runs;
        late = scheduler.lateness();
    });
    now = at(2026, 12, 19, 23, 30);  // four moments missed
    EXPECT_EQ(scheduler.run_pending(), 1);
    EXPECT_EQ(late, at(2026, 12, 19, 23, 30) - at(2026, 12, 15, 22, 0)) << "late since the first moment missed";
    EXPECT_EQ(scheduler.run_pending(), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scheduler.next_runs()[0], at(2026, 12, 20, 22, 0));
}

// The job's last moment before a restart, and a job registered as due then:
// it runs at the next poll, late by as much, and is next due on the day after.
TEST_F(SchedulerTest, ALastMomentGivenAsFirstRunsLateOnceThenDaily) {
    EXPECT_EQ(sched::last_daily(at(2026, 12, 15, 21, 0), 22, 0), at(2026, 12, 14, 22, 0)) << "not yet today";
    EXPECT_EQ(sched::last_daily(at(2026, 12, 15, 22, 0), 22, 0), at(2026, 12, 15, 22, 0)) << "this very moment";
    EXPECT_EQ(sched::last_daily(at(2026, 12, 16, 7, 30), 22, 0), at(2026, 12, 15, 22, 0)) << "the night before";
    // The night the clocks go back (Berlin, 25 October 2026): 02:30 comes twice.
    EXPECT_EQ(sched::last_daily(at(2026, 10, 25, 12, 0), 2, 30), at(2026, 10, 25, 2, 30));
    EXPECT_EQ(sched::last_daily(at(2026, 10, 26, 2, 29), 2, 30), at(2026, 10, 25, 2, 30));

    std::vector<std::chrono::system_clock::duration> late;
    std::atomic<bool> cancelled{false};
    now = at(2026, 12, 16, 7, 30);
    ASSERT_TRUE(scheduler.set_daily(1, 22, 0, [&] { late.push_back(scheduler.lateness()); }, cancelled,
                                    sched::last_daily(now, 22, 0)));
    EXPECT_EQ(scheduler.run_pending(), 1);
    EXPECT_EQ(scheduler.run_pending(), 0) << "once";
    EXPECT_EQ(late, (std::vector<std::chrono::system_clock::duration>{hours(9) + minutes(30)}));
    EXPECT_EQ(scheduler.next_runs()[0], at(2026, 12, 16, 22, 0));
}

// A job the computer missed, run late just before its own time and still
// running at it, leaves that day's job due: the day is not skipped.
TEST_F(SchedulerTest, ACatchUpRunningAcrossTheJobsTimeLeavesThatDaysJobDue) {
    int runs = 0;
    std::atomic<bool> cancelled{false};
    now = at(2026, 12, 16, 21, 58);
    ASSERT_TRUE(scheduler.set_daily(1, 22, 0, [&] {
        ++runs;
        now += minutes(7);  // the catch-up pass lasts past 22:00
    }, cancelled, sched::last_daily(now, 22, 0)));
    EXPECT_EQ(scheduler.run_pending(), 1);
    EXPECT_EQ(scheduler.next_runs()[0], at(2026, 12, 16, 22, 0)) << "today's job is still to run";
    EXPECT_EQ(scheduler.run_pending(), 1);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(scheduler.next_runs()[0], at(2026, 12, 17, 22, 0));
}

// Jobs of one moment run one after another: a long first job does not make
// the next one late, and a job on time is not late at all.
TEST_F(SchedulerTest, LatenessCountsFromWhenThePollFoundTheJobDue) {
    std::vector<std::chrono::system_clock::duration> late;
    scheduler.every_day_at(22, 0, [&] {
        late.push_back(scheduler.lateness());
        now += std::chrono::minutes(30);  // a long pass
    });
    scheduler.every_day_at(22, 0, [&] { late.push_back(scheduler.lateness()); });
    now = at(2026, 12, 15, 22, 0, 20);
    EXPECT_EQ(scheduler.run_pending(), 2);
    EXPECT_EQ(late, (std::vector<std::chrono::system_clock::duration>{std::chrono::seconds(20), std::chrono::seconds(20)}));
}

TEST_F(SchedulerTest, EqualMomentsRunInRegistrationOrderOnTheCallingThread) {
    std::vector<int> order;
    const auto me = std::this_thread::get_id();
    for (int account : {0, 2, 1})
        scheduler.every_day_at(22, 0, [&, account] {
            EXPECT_EQ(std::this_thread::get_id(), me);
            order.push_back(account);
        });
    scheduler.every_day_at(21, 30, [&] { order.push_back(9); });
    now = at(2026, 12, 15, 22, 5);
    EXPECT_EQ(scheduler.run_pending(), 4);
    EXPECT_EQ(order, (std::vector<int>{9, 0, 2, 1}));
}

TEST_F(SchedulerTest, SummerTimeKeepsTheTimeOfDay) {
    // Berlin moves its clocks forward on 2027-03-28: that day has 23 hours.
    now = at(2027, 3, 27, 22, 30);
    scheduler.every_day_at(22, 0, [] {});
    EXPECT_EQ(scheduler.next_runs()[0], at(2027, 3, 28, 22, 0));
    now = at(2027, 3, 28, 22, 0);
    scheduler.run_pending();
    EXPECT_EQ(scheduler.next_runs()[0], at(2027, 3, 29, 22, 0));
    EXPECT_EQ(duration_cast<hours>(at(2027, 3, 29, 22, 0) - at(2027, 3, 28, 22, 0)).count(), 24);
    EXPECT_EQ(duration_cast<hours>(at(2027, 3, 28, 22, 0) - at(2027, 3, 27, 22, 0)).count(), 23);
}

TEST_F(SchedulerTest, ClearDuringARunningJobStopsTheRestWithoutWaiting) {
    std::atomic<bool> in_first{false}, release{false};
    std::atomic<int> later_runs{0};
    scheduler.every_day_at(22, 0, [&] {
        in_first = true;
        while (!release) std::this_thread::sleep_for(milliseconds(1));
    });
    scheduler.every_day_at(22, 0, [&] { ++later_runs; });
    now = at(2026, 12, 15, 22, 0);
    std::thread poller([&] { scheduler.run_pending(); });
    while (!in_first) std::this_thread::sleep_for(milliseconds(1));
    const auto t0 = steady_clock::now();
    scheduler.clear();  // must not wait for the running job
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
    EXPECT_EQ(scheduler.size(), 0u);
    release = true;
    poller.join();
    EXPECT_EQ(later_runs, 0);
    EXPECT_EQ(scheduler.size(), 0u);  // the finished job is not put back
}

TEST_F(SchedulerTest, OneJobPerKeyTheLatestRegistrationWins) {
    std::vector<std::string> ran;
    const std::atomic<bool> go_on{false};
    EXPECT_TRUE(scheduler.set_daily(0, 22, 0, [&] { ran.push_back("first 0"); }, go_on));
    EXPECT_TRUE(scheduler.set_daily(1, 22, 0, [&] { ran.push_back("1"); }, go_on));
    EXPECT_TRUE(scheduler.set_daily(0, 22, 30, [&] { ran.push_back("second 0"); }, go_on));
    EXPECT_EQ(scheduler.size(), 2u);
    now = at(2026, 12, 15, 23, 0);
    scheduler.run_pending();
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "second 0"}));

    // Taking one key's job back leaves the others.
    scheduler.remove(0);
    EXPECT_EQ(scheduler.size(), 1u);
    ran.clear();
    now = at(2026, 12, 16, 23, 0);
    scheduler.run_pending();
    EXPECT_EQ(ran, (std::vector<std::string>{"1"}));
}

TEST_F(SchedulerTest, CancelledRegistrationNeverOutlivesTheClear) {
    // A canceller sets its signal, then clears; a registration racing it
    // either is refused or is removed by that clear, whatever the order.
    for (int round = 0; round < 300; ++round) {
        std::atomic<bool> stop{false};
        std::atomic<bool> go{false};
        std::thread registering([&] {
            while (!go) std::this_thread::yield();
            for (int key = 0; key < 4; ++key) scheduler.set_daily(key, 22, 0, [] {}, stop);
        });
        go = true;
        if (round % 3 == 0) std::this_thread::yield();
        stop = true;
        scheduler.clear();
        registering.join();
        ASSERT_EQ(scheduler.size(), 0u) << "round " << round;
    }
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(scheduler.set_daily(0, 22, 0, [] {}, stopped));
    EXPECT_EQ(scheduler.size(), 0u);
}

TEST_F(SchedulerTest, JobThatThrowsIsStillDueTheNextDay) {
    int runs = 0;
    scheduler.every_day_at(22, 0, [&] {
        ++runs;
        throw std::runtime_error("job failed");
    });
    now = at(2026, 12, 15, 22, 0);
    EXPECT_THROW(scheduler.run_pending(), std::runtime_error);
    EXPECT_EQ(scheduler.run_pending(), 0) << "not due again the same day";
    EXPECT_EQ(scheduler.next_runs()[0], at(2026, 12, 16, 22, 0));
    now = at(2026, 12, 16, 22, 0);
    EXPECT_THROW(scheduler.run_pending(), std::runtime_error);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(scheduler.polls(), 3u) << "a poll that ends in a throw is a finished poll";
}

}  // namespace
