#include "common_func.h"
#include "kept_schedule.h"
#include "platform/ini.h"
#include "main.h"
#include "run_now.h"
#include "schedule.h"
#include "relist.h"
#include "test_env.h"
#include "smtp_server.h"
#include "case_name.h"

#include <ostream>

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTest>

#include <ctime>
#include <fstream>
#include <regex>

namespace {

using fake::ItemKind;
using testenv::MessageBoxCatcher;
using testenv::wait_until;
using namespace std::chrono_literals;

// Today's local date, `days` later, at a time of day: counted in calendar
// days, so a day of 23 or 25 hours lands on the right time.
sched::TimePoint day_at(int days, int h, int m, int s, int micros = 0) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return testenv::local_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + days, h, m, s, micros);
}
sched::TimePoint today_at(int h, int m, int s, int micros = 0) { return day_at(0, h, m, s, micros); }

class ScheduleTest : public testenv::SiteTest {
protected:
    std::unique_ptr<MessageBoxCatcher> boxes;
    std::shared_ptr<std::atomic<sched::TimePoint::rep>> now =
        std::make_shared<std::atomic<sched::TimePoint::rep>>(today_at(21, 0, 0).time_since_epoch().count());

    void SetUp() override {
        SiteTest::SetUp();
        boxes = std::make_unique<MessageBoxCatcher>();
        common_data.clock = [n = now] {
            return sched::TimePoint(sched::TimePoint::duration(n->load()));
        };
    }
    void TearDown() override {
        boxes.reset();
        SiteTest::TearDown();
    }
    void set_now(sched::TimePoint t) { *now = t.time_since_epoch().count(); }
    // Account 1's job of 22:00 fails, also with a fresh browser: its list
    // lacks the header control.
    void first_job_fails() {
        add_account(0, fake::items(2), fake::Faults{.page = {.no_header = true}});
        press_start();
        wait_scheduled(1);
        set_now(today_at(22, 0, 0));
        ASSERT_TRUE(wait_until([&] { return count_line("ブラウザーを開き直してログインからやり直します。") == 1; }, 60s))
            << console.text();
    }
    // The seller goes to another window and comes back to the tool's.
    static void activate_again() {
        QWidget other;
        other.show();
        other.activateWindow();
        wait_until([&] { return other.isActiveWindow(); }, 2s);
        common_data.frm_main->activateWindow();
        wait_until([] { return common_data.frm_main->isActiveWindow(); }, 2s);
    }
    // Moves the clock once every job is due again after now: a job that
    // has printed its last line may not be rescheduled yet, and a clock moved
    // before that would have it skip the day.
    void later_once_rescheduled(sched::TimePoint t) {
        const sched::TimePoint current(sched::TimePoint::duration(now->load()));
        ASSERT_TRUE(wait_until(
            [&] {
                for (const auto next : common_data.schedule.next_runs())
                    if (next <= current) return false;
                return true;
            },
            30s));
        set_now(t);
    }
    void next_day_at_22() { later_once_rescheduled(day_at(1, 22, 0, 0)); }
    void choose(const char* hour, const char* minute) {
        common_data.Opt_hour->setCurrentText(QString::fromUtf8(hour));
        common_data.Opt_minute->setCurrentText(QString::fromUtf8(minute));
    }
    // The sixteen controls that a schedule locks, Stop aside.
    static std::vector<QWidget*> lockable() {
        auto out = testenv::switched_controls();
        std::erase(out, static_cast<QWidget*>(common_data.Btn_stop.data()));
        return out;
    }
    static bool waiting_state() {
        for (QWidget* w : lockable())
            if (w->isEnabled()) return false;
        return common_data.Btn_stop->isEnabled() && !common_data.Ent_price_sokketsu->isEnabled();
    }
    static bool all_enabled() { return testenv::all_switched(true) && !common_data.Ent_price_sokketsu->isEnabled(); }
    int count_line(const std::string& suffix) const { return console.count_ending(suffix); }
    void press_start() { QTest::mouseClick(common_data.Btn_sch, Qt::LeftButton); }
    // Account 1's job starts at 22:00 and is held inside its pass by the
    // site; then Stop is pressed, which does not wait for it, but offers no
    // start while the job still drives the browser.
    void stop_while_a_job_is_held() {
        add_account(0, fake::items(2));
        press_start();
        wait_scheduled(1);
        site.hold_list(true);
        set_now(today_at(22, 0, 0));
        ASSERT_TRUE(wait_until([&] { return site.held_requests() > 0; }, 60s)) << console.text();
        press_stop();
        EXPECT_TRUE(none_enabled()) << "no start can begin while the job holds the browser";
        EXPECT_EQ(status_text(), stopping);
        EXPECT_EQ(common_data.schedule.size(), 0u);
    }
    static constexpr const char* stopping = "停止しています。ブラウザーでの処理が終わるまでお待ちください";
    static bool none_enabled() { return testenv::all_switched(false); }
    void press_stop() { QTest::mouseClick(common_data.Btn_stop, Qt::LeftButton); }
    static bool worker_polling() {
        if (!common_data.poll_mutex.try_lock()) return true;
        common_data.poll_mutex.unlock();
        return false;
    }
    void wait_scheduled(size_t jobs) {
        ASSERT_TRUE(wait_until([&] { return common_data.schedule.size() == jobs && count_line("設定時刻は22:00") >= 1 && waiting_state() && worker_polling(); }, 90s))
            << console.text();
    }
    // Until whatever the clock made due has run to its end: two polls of
    // the scheduler that finish from now on mean one began after this call
    // and ran every job that was due (a job runs inside its poll). A
    // worker that is gone runs nothing.
    void wait_two_polls() {
        const auto from = common_data.schedule.polls();
        ASSERT_TRUE(wait_until([&] { return common_data.schedule.polls() >= from + 2 || !worker_polling(); }, 120s))
            << console.text();
    }
    // A schedule of no account starts at 21:40 and polls past 22:00: a job
    // an earlier start left behind would run now. Without a worker that
    // polls, nothing could show that none was left.
    void poll_past_ten_pm() {
        for (auto& box : common_data.Cb_account) box->setChecked(false);
        set_now(today_at(21, 40, 0));
        press_start();
        ASSERT_TRUE(wait_until([] { return waiting_state() && worker_polling(); }, 10s)) << console.text();
        set_now(today_at(22, 0, 0));
        wait_two_polls();
    }
};

struct TimeCase {
    const char* name;
    int h, m, s, micros;
    bool accepted;
    const char* difference;
};
// Names the case in test listings.
inline void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class TenMinuteRule : public ScheduleTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TenMinuteRule, AcceptsOnlyTimesTenMinutesAhead) {
    const auto& c = GetParam();
    set_now(today_at(c.h, c.m, c.s, c.micros));
    choose("22時", "00分");
    press_start();
    ASSERT_TRUE(wait_until([&] { return console.has_line(c.difference); }, 10s)) << console.text();
    const auto lines = console.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[0].find("定期実行 処理開始ボタン押下"), std::string::npos);
    EXPECT_EQ(lines[1], format_timestamp(today_at(c.h, c.m, c.s)));
    EXPECT_EQ(lines[2], format_timestamp(today_at(22, 0, 0)));
    EXPECT_EQ(lines[3], c.difference);
    EXPECT_EQ(common_data.exetime, "22:00");
    if (c.accepted) {
        ASSERT_TRUE(wait_until([] { return waiting_state() && worker_polling(); }, 10s));
        EXPECT_EQ(count_line("] 設定時刻は22:00"), 1);
        EXPECT_TRUE(boxes->texts().empty());
        press_stop();
        EXPECT_TRUE(all_enabled());
        EXPECT_EQ(status_text(), "待機中");
        EXPECT_EQ(count_line("] 定期実行 処理停止ボタン押下"), 1);
    } else {
        ASSERT_TRUE(wait_until([&] { return !boxes->texts().empty(); }, 10s));
        EXPECT_EQ(boxes->texts()[0], "確認|定期実行時刻は現在時刻より10分以上先を指定してください。");
        ASSERT_TRUE(wait_until([] { return all_enabled(); }, 5s)) << "the controls come back";
        EXPECT_EQ(status_text(), "待機中") << "the status is unchanged";
        EXPECT_EQ(common_data.schedule.size(), 0u);
        EXPECT_EQ(count_line("設定時刻は22:00"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TenMinuteRule,
    ::testing::Values(TimeCase{"exactly_ten_minutes", 21, 50, 0, 999999, true, "0:10:00"},
                      TimeCase{"one_second_less", 21, 50, 1, 0, false, "0:09:59"},
                      TimeCase{"earlier_today", 23, 0, 0, 0, false, "-1 day, 23:00:00"},
                      TimeCase{"early_morning", 0, 30, 0, 0, true, "21:30:00"}),
    testenv::case_name);

TEST_F(ScheduleTest, StopOnAFreshWindowOnlyLogsAndShowsIdle) {
    press_stop();
    EXPECT_EQ(count_line("] 定期実行 処理停止ボタン押下"), 1);
    EXPECT_EQ(status_text(), "待機中");
    EXPECT_EQ(status_color(), "color: black;");
    EXPECT_TRUE(all_enabled());
    EXPECT_EQ(common_data.schedule.size(), 0u);
    EXPECT_EQ(console.lines().size(), 1u) << console.text();
}

TEST_F(ScheduleTest, TenMinuteRuleCountsTheClockOnASummerTimeDay) {
    // Berlin skips from 02:00 to 03:00 on 2027-03-28: from 01:55 to 03:00
    // the clock shows 1:05:00, though only five minutes pass.
    ASSERT_TRUE(testenv::use_berlin_time());
    set_now(testenv::local_time(2027, 3, 28, 1, 55, 0));
    choose("03時", "00分");
    press_start();
    // The controls reach their waiting state before the line is printed.
    ASSERT_TRUE(wait_until([&] { return waiting_state() && count_line("] 設定時刻は03:00") >= 1; }, 10s))
        << console.text();
    EXPECT_TRUE(console.has_line("1:05:00")) << console.text();
    EXPECT_TRUE(console.has_line("2027-03-28 03:00:00")) << console.text();
    EXPECT_TRUE(boxes->texts().empty());
    EXPECT_EQ(count_line("] 設定時刻は03:00"), 1);
    press_stop();
}

TEST_F(ScheduleTest, StopDuringAJobGivesTheControlsBackWhenItEnds) {
    ASSERT_NO_FATAL_FAILURE(stop_while_a_job_is_held());

    site.set_items("seller1", fake::items(1));
    wait_until([] { return false; }, 300ms);
    EXPECT_TRUE(none_enabled()) << "the job still holds the browser";
    site.hold_list(false);
    ASSERT_TRUE(wait_until([] { return all_enabled(); }, 90s)) << console.text();
    EXPECT_EQ(status_text(), "待機中");
    EXPECT_EQ(status_color(), "color: black;");
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), 1) << "Stop does not cut the running job short";

    // The browser is free at once for an immediate run.
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    ASSERT_TRUE(wait_until([] { return all_enabled(); }, 90s)) << console.text();
    EXPECT_EQ(status_text(), "待機中です");
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), 2) << "the job, then the immediate run";
    EXPECT_EQ(site.remaining("seller1"), 0);
}

// Stop while the schedule's worker waits on its box after a failed login:
// the box goes with the schedule, and no start is offered until the worker
// has let go of the browsers.
TEST_F(ScheduleTest, StopClosesTheSchedulesBox) {
    boxes.reset();  // this test answers the box itself: with Stop
    add_account(0, fake::items(2));
    add_account(1, fake::items(2), {}, "wrong");
    bool stop_was_enabled = false, box_gone = false, start_offered = true;
    std::string box_text;
    testenv::MessageBoxWatcher user([&](QMessageBox* box) {
        if (!box_text.empty()) return;
        box_text = box->text().toStdString();
        stop_was_enabled = common_data.Btn_stop->isEnabled();
        press_stop();
        box_gone = !box->isVisible();
        start_offered = common_data.Btn_now->isEnabled() || common_data.Btn_sch->isEnabled();
    });
    press_start();
    ASSERT_TRUE(wait_until([&] { return !box_text.empty(); }, 90s)) << console.text();
    EXPECT_EQ(box_text, "アカウント2のIDとパスワードを確認してください。");
    EXPECT_TRUE(stop_was_enabled);
    EXPECT_TRUE(box_gone) << "the box stayed open after Stop";
    EXPECT_FALSE(start_offered) << "a start was offered while the worker still held the browsers";
    ASSERT_TRUE(wait_until([] { return all_enabled(); }, 30s)) << "the controls never came back: " << status_text();
    EXPECT_EQ(status_text(), "待機中");
    EXPECT_EQ(common_data.schedule.size(), 0u) << "Stop removes account 1's job too";
    EXPECT_TRUE(session_of(1)->ended()) << "the failed login's browser is closed";
    set_now(today_at(22, 0, 0));
    wait_two_polls();
    EXPECT_TRUE(site.relists().empty()) << "no job runs at 22:00";
}

TEST_F(ScheduleTest, NoAccountTickedWaitsUntilStop) {
    press_start();
    wait_scheduled(0);
    EXPECT_EQ(status_text(), "待機中") << "nothing was registered, so no schedule status";
    set_now(today_at(22, 0, 0));
    wait_two_polls();
    EXPECT_TRUE(waiting_state());
    press_stop();
    EXPECT_TRUE(all_enabled());
    EXPECT_TRUE(site.logins().empty());
}

// A ticked account without its password is left out before any browser
// opens; where it was the only one, no schedule starts and the controls
// come back.
TEST_F(ScheduleTest, AnAccountWithoutAnIdIsLeftOutAndNoEmptyScheduleStarts) {
    set_account(1, "", "pw");
    press_start();
    ASSERT_TRUE(wait_until(
        [&] {
            return console.has_line("アカウント2: ログイン IDが空欄のため、ブラウザーを開かずに飛ばしました。") &&
                   all_enabled() && !worker_polling();
        },
        60s))
        << console.text();
    EXPECT_EQ(common_data.schedule.size(), 0u);
    EXPECT_EQ(status_text(), "待機中");
    EXPECT_EQ(session_of(1), nullptr);
    EXPECT_TRUE(site.logins().empty());
    // The box is one the run does not wait for: it may still be on screen.
    EXPECT_TRUE(wait_until([&] { return boxes->texts().size() == 1u; }, 10s)) << boxes->texts().size() << " boxes";
}

TEST_F(ScheduleTest, AccountsOneAndThreeRunInOrderOnTheSchedulingWorker) {
    add_account(0, fake::items(3));
    add_account(2, fake::items(2));
    press_start();
    wait_scheduled(2);
    EXPECT_EQ(status_text(), "毎日22:00に再出品処理をします");
    EXPECT_EQ(status_color(), "color: red;");
    EXPECT_TRUE(site.relists().empty()) << "nothing runs before the set time";

    set_now(today_at(22, 0, 0));
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント3が再出品処理を完了") == 1; }, 90s)) << console.text();
    const auto lines = console.lines();
    const auto threads = console.threads();
    std::optional<size_t> first, third;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("アカウント1が再出品処理を完了") != std::string::npos) first = i;
        if (lines[i].find("アカウント3が再出品処理を完了") != std::string::npos) third = i;
    }
    ASSERT_TRUE(first && third);
    EXPECT_LT(*first, *third);
    EXPECT_EQ(threads[*first], threads[*third]) << "both passes run on the scheduling worker";
    EXPECT_NE(threads[*first], std::this_thread::get_id());
    EXPECT_EQ(status_text(), "毎日22:00に再出品処理をします") << "jobs leave the status as it is";
    EXPECT_EQ(site.remaining("seller1"), 0);
    EXPECT_EQ(site.remaining("seller3"), 0);
    EXPECT_TRUE(waiting_state());

    // And again the next day, once.
    site.set_items("seller1", fake::items(1));
    next_day_at_22();
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント3が再出品処理を完了") == 2; }, 60s));
    wait_two_polls();
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), 2);
    EXPECT_EQ(count_line("アカウント3が再出品処理を完了"), 2);
    press_stop();
}

TEST_F(ScheduleTest, StopWhileWaitingRunsNothing) {
    add_account(0, fake::items(2));
    press_start();
    wait_scheduled(1);
    press_stop();
    EXPECT_EQ(status_text(), "待機中");
    EXPECT_EQ(status_color(), "color: black;");
    EXPECT_TRUE(all_enabled());
    EXPECT_EQ(common_data.schedule.size(), 0u);
    EXPECT_FALSE(session_of(0)->ended()) << "the browser stays open after Stop";
    poll_past_ten_pm();
    EXPECT_TRUE(site.relists().empty());
    press_stop();
}

TEST_F(ScheduleTest, StopDuringTheLoginRegistersNothing) {
    add_account(0, fake::items(2));
    press_start();
    ASSERT_TRUE(wait_until([this] { return status_text() == "アカウント1のログイン処理中です"; }, 30s));
    press_stop();
    EXPECT_TRUE(none_enabled()) << "the login still holds the browser";
    EXPECT_EQ(status_text(), stopping);
    ASSERT_TRUE(wait_until([&] { return count_line("ログインを完了") == 1; }, 30s));
    // The worker holds the sessions while it logs in and registers; once it
    // lets go, it gives the controls back, and whatever it was going to
    // register is there.
    ASSERT_TRUE(wait_until([] { return all_enabled(); }, 30s));
    EXPECT_EQ(common_data.schedule.size(), 0u) << "a job registered after Stop would run on a later start";
    EXPECT_EQ(status_text(), "待機中");
    poll_past_ten_pm();
    EXPECT_TRUE(site.relists().empty());
    press_stop();
}

TEST_F(ScheduleTest, StopDuringAJobThenANewStartKeepsOneWorker) {
    ASSERT_NO_FATAL_FAILURE(stop_while_a_job_is_held());

    // A new schedule for 22:30 once the old job has let go of the browser.
    site.hold_list(false);
    ASSERT_TRUE(wait_until([] { return all_enabled(); }, 60s)) << console.text();
    choose("22時", "30分");
    set_now(today_at(22, 0, 5));
    press_start();
    ASSERT_TRUE(wait_until([&] { return common_data.schedule.size() == 1u; }, 60s)) << console.text();
    EXPECT_TRUE(wait_until([&] { return status_text() == "毎日22:30に再出品処理をします"; }, 10s)) << console.text();
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), 1);
    EXPECT_EQ(site.logins().size(), 1u) << "the open browser is reused";

    site.set_items("seller1", fake::items(2));
    const size_t relists_before = site.relists().size();
    set_now(today_at(22, 30, 0));
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント1が再出品処理を完了") == 2; }, 60s));
    // A worker left over from the stopped schedule would run the 22:30 job
    // itself, or run it again once the new worker lets go of the browser:
    // give it rows to post, and look once every poll under way has ended
    // and nothing holds the browser.
    site.set_items("seller1", fake::items(2));
    const int loads = site.list_loads("seller1");
    wait_two_polls();
    ASSERT_TRUE(wait_until(testenv::browsers_free, 90s));
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), 2) << "no job ran twice";
    EXPECT_EQ(site.list_loads("seller1"), loads) << "the list was read again after the job";
    EXPECT_EQ(site.remaining("seller1"), 2);
    EXPECT_EQ(site.relists().size(), relists_before + 1);
    const auto thread_of = [&](const std::string& suffix, int nth) {
        const auto lines = console.lines();
        const auto threads = console.threads();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].ends_with(suffix) && --nth == 0) return threads[i];
        return std::thread::id();
    };
    const auto new_worker = thread_of("] 設定時刻は22:30", 1);
    ASSERT_NE(new_worker, std::thread::id()) << console.text();
    EXPECT_EQ(thread_of("アカウント1が再出品処理を完了", 2), new_worker) << "the stopped schedule's worker ran the job";
    EXPECT_NE(thread_of("アカウント1が再出品処理を完了", 1), new_worker);
    press_stop();
}

TEST_F(ScheduleTest, LoginEndedAtTheSiteIsRenewedByTheNextDaysJob) {
    add_account(0, fake::items(2));
    press_start();
    wait_scheduled(1);
    set_now(today_at(22, 0, 0));
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント1が再出品処理を完了") == 1; }, 60s)) << console.text();

    site.end_sessions();  // the browser keeps its window; only the site forgot the login
    site.set_items("seller1", fake::items(3));
    next_day_at_22();
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント1が再出品処理を完了") == 2; }, 90s)) << console.text();
    EXPECT_EQ(site.remaining("seller1"), 0);
    EXPECT_EQ(site.logins().size(), 2u);
    EXPECT_TRUE(console.has_line("アカウント1: ブラウザーを開き直してログインし、再出品処理をもう一度行います。"));
    EXPECT_EQ(console.only({"終了（未落札）の品はありません"}).size(), 2u) << "said only of the lists that were empty";
    EXPECT_TRUE(boxes->texts().empty());
    EXPECT_TRUE(waiting_state());
    press_stop();
}

TEST_F(ScheduleTest, UnexpectedErrorInAJobKeepsTheSchedule) {
    add_account(0, fake::items(2));
    // Something the tool does not expect goes wrong inside the first job.
    auto inner = common_data.console;
    auto thrown = std::make_shared<std::atomic<bool>>(false);
    common_data.console = [inner, thrown](const std::string& line) {
        inner(line);
        if (line.rfind("num_remaining = ", 0) == 0 && !thrown->exchange(true)) throw std::runtime_error("injected");
    };
    press_start();
    wait_scheduled(1);
    set_now(today_at(22, 0, 0));
    ASSERT_TRUE(wait_until([&] { return count_line("ブラウザーを開き直してログインからやり直します。") == 1; }, 60s))
        << console.text();
    EXPECT_TRUE(console.has_line("アカウント1: 予期しないエラーのため、今回の再出品処理を中止しました（injected）。"
                                 "次回の実行では、ブラウザーを開き直してログインからやり直します。"))
        << console.text();
    EXPECT_TRUE(boxes->texts().empty()) << "no box waits for a user who is not there";
    EXPECT_TRUE(waiting_state());
    EXPECT_EQ(common_data.schedule.size(), 1u);

    next_day_at_22();
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント1が再出品処理を完了") == 1; }, 60s)) << console.text();
    EXPECT_EQ(site.remaining("seller1"), 0);
    EXPECT_EQ(site.logins().size(), 2u) << "the next day starts from a fresh login";
    press_stop();
}

TEST_F(ScheduleTest, RetriedStartKeepsOneJobPerAccount) {
    add_account(0, fake::items(2));
    add_account(1, fake::items(2), {}, "wrong");
    press_start();
    ASSERT_TRUE(wait_until([&] { return !boxes->texts().empty() && all_enabled(); }, 90s)) << console.text();
    ASSERT_TRUE(wait_until([] { return common_data.schedule.size() == 0; }, 10s)) << "the failed start kept a job";

    set_account(1, "seller2", "pw");  // the user mends the password and starts again
    press_start();
    wait_scheduled(2);
    set_now(today_at(22, 0, 0));
    // Account 2's job was registered last, so it runs after every job of account 1.
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント2が再出品処理を完了") == 1; }, 90s)) << console.text();
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), 1) << "account 1 has one job, not two";
    press_stop();
}

TEST_F(ScheduleTest, FailedJobIsReportedAndTheNextDayLogsInAgain) {
    ASSERT_NO_FATAL_FAILURE(first_job_fails());
    EXPECT_TRUE(console.has_line_starting("アカウント1: 一覧の見出しのクリックに失敗しました")) << console.text();
    EXPECT_TRUE(boxes->texts().empty()) << "no box blocks the schedule";
    EXPECT_TRUE(waiting_state());
    EXPECT_EQ(status_text(), "毎日22:00に再出品処理をします");
    // The window shows the failure to whoever comes back to it.
    ASSERT_TRUE(common_data.Lbl_last_failure);
    EXPECT_TRUE(wait_until([] { return common_data.Lbl_last_failure->isVisible(); }, 10s));
    char day[16];
    const std::time_t at = std::chrono::system_clock::to_time_t(today_at(22, 0, 0));
    std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&at));
    EXPECT_EQ(common_data.Lbl_last_failure->text().toStdString(),
              std::string("前回失敗した定期実行: アカウント1（") + day + " 22:00）一覧の見出しのクリックに失敗しました");
    // The history holds the job, and the desktop is told; with no system
    // tray here, by the window's title until the window is next activated.
    auto entries = common_data.history->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mode, history::Mode::Daily);
    EXPECT_EQ(entries[0].result, history::Result::Failed);
    EXPECT_EQ(entries[0].reason, "一覧の見出しのクリックに失敗しました");
    EXPECT_EQ(entries[0].counts.remaining, 2);
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(wait_until(
        [] {
            return common_data.frm_main->windowTitle().toStdString() ==
                   "Osvenka - アカウント1: 定期実行の再出品処理に失敗しました。一覧の見出しのクリックに失敗しました";
        },
        10s))
        << common_data.frm_main->windowTitle().toStdString();
    activate_again();
    EXPECT_TRUE(wait_until([] { return common_data.frm_main->windowTitle() == "Osvenka"; }, 5s))
        << common_data.frm_main->windowTitle().toStdString();

    // The user closed the browser meanwhile; the next day's job logs in anew.
    site.set_faults("seller1", {});
    quit_session(0);
    next_day_at_22();
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント1が再出品処理を完了") == 1; }, 60s)) << console.text();
    EXPECT_EQ(site.logins().size(), 3u) << "schedule start, the failed job's one new try, the next day";
    EXPECT_EQ(site.remaining("seller1"), 0);
    EXPECT_TRUE(wait_until([] { return common_data.frm_main->windowTitle() == "Osvenka - アカウント1: 2件を再出品しました"; }, 10s))
        << common_data.frm_main->windowTitle().toStdString();
    entries = common_data.history->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].result, history::Result::Completed);
    EXPECT_EQ(entries[0].counts.relisted, 2);
    press_stop();
}

// A night the site refuses the connection is told as the site's, naming
// it, in the console line, the window's line, the title, the history and
// the mail; never as the browser's.
TEST_F(ScheduleTest, ANightTheSiteIsDownIsToldAsTheSites) {
    testenv::SmtpServer smtp("seller@example.jp", "mail-pw");
    common_data.mail = MailSettings{smtp.server("mail-pw"), "osvenka@example.jp", "seller@example.jp", false};
    ASSERT_NO_FATAL_FAILURE(first_job_fails());
    ASSERT_TRUE(wait_until([&] { return smtp.mails().size() == 1; }, 60s)) << console.text();
    // The next night's job logs in anew, and nothing listens where the site was.
    const std::string down = "http://127.0.0.1:" + std::to_string(proc::free_loopback_port());
    common_data.target_url = down + "/mypage";
    next_day_at_22();
    const std::string problem = "出品管理サイト（" + down + "）が接続を受け付けませんでした";
    ASSERT_TRUE(wait_until(
        [&] {
            const auto entries = common_data.history->entries();
            return entries.size() == 2 && entries[0].result == history::Result::Failed;
        },
        60s))
        << console.text();
    EXPECT_EQ(common_data.history->entries()[0].reason, problem);
    EXPECT_TRUE(console.has_line_starting("アカウント1: " + problem + "。サイトが止まっているか")) << console.text();
    EXPECT_TRUE(wait_until([&] { return common_data.Lbl_last_failure->text().endsWith(QString::fromStdString(problem)); },
                           10s))
        << common_data.Lbl_last_failure->text().toStdString();
    EXPECT_TRUE(wait_until([&] { return common_data.frm_main->windowTitle().endsWith(QString::fromStdString(problem)); },
                           10s))
        << common_data.frm_main->windowTitle().toStdString();
    ASSERT_TRUE(wait_until([&] { return smtp.mails().size() == 2; }, 60s)) << console.text();
    EXPECT_NE(smtp.mails()[1].body.find(problem), std::string::npos) << smtp.mails()[1].body;
    EXPECT_EQ(console.text().find("ブラウザーを準備できませんでした"), std::string::npos) << console.text();
    EXPECT_EQ(console.text().find("ブラウザーの準備に失敗"), std::string::npos) << console.text();
    press_stop();
}

// A seller away from the computer learns of the failed night by mail.
TEST_F(ScheduleTest, AFailedJobIsMailedToTheSeller) {
    testenv::SmtpServer smtp("seller@example.jp", "mail-pw");
    common_data.mail = MailSettings{smtp.server("mail-pw"), "osvenka@example.jp", "seller@example.jp", false};
    ASSERT_NO_FATAL_FAILURE(first_job_fails());
    ASSERT_TRUE(wait_until([&] { return smtp.mails().size() == 1; }, 60s)) << console.text();
    const auto mail = smtp.mails()[0];
    EXPECT_EQ(mail.subject, "Osvenka: 定期実行の再出品処理に失敗しました");
    EXPECT_TRUE(mail.body.starts_with("アカウント1: 定期実行の再出品処理に失敗しました。一覧の見出しのクリックに失敗しました\r\n"))
        << mail.body;
    // The page the night failed on, by its file, beside the history.
    const std::string named = "\r\n失敗したときの画面: ";
    const auto at = mail.body.find(named);
    ASSERT_NE(at, std::string::npos) << mail.body;
    const std::string file = mail.body.substr(at + named.size(), mail.body.find("\r\n", at + named.size()) - at - named.size());
    EXPECT_TRUE(file.starts_with((state_dir.path / "pictures").string() + "/")) << file;
    std::ifstream picture(file, std::ios::binary);
    std::string magic(4, '\0');
    picture.read(magic.data(), 4);
    EXPECT_EQ(magic, "\x89PNG") << file;
    EXPECT_TRUE(mail.tls);
    EXPECT_TRUE(wait_until([&] { return count_line("結果をメールで seller@example.jp に送りました。") == 1; }, 30s))
        << console.text();
    press_stop();
}

// Where no history can be kept (a file stands where its folder should),
// the jobs run and a failed one still shows in the window and on the desktop.
TEST_F(ScheduleTest, WithoutAHistoryAFailedJobStillShows) {
    std::ofstream(state_dir.path / "blocker") << "a file where the history's folder should be";
    common_data.history->set_file(state_dir.path / "blocker" / "history.sqlite3");
    ASSERT_NO_FATAL_FAILURE(first_job_fails());
    EXPECT_TRUE(wait_until([] { return common_data.Lbl_last_failure->isVisible(); }, 10s));
    EXPECT_TRUE(common_data.Lbl_last_failure->text().endsWith(QString::fromUtf8("一覧の見出しのクリックに失敗しました")))
        << common_data.Lbl_last_failure->text().toStdString();
    EXPECT_TRUE(wait_until(
        [] { return common_data.frm_main->windowTitle().endsWith(QString::fromUtf8("一覧の見出しのクリックに失敗しました")); },
        10s));
    int told = 0;
    for (const auto& line : console.lines()) told += line.find("履歴を記録せずに続けます") != std::string::npos;
    EXPECT_EQ(told, 1) << console.text();
    press_stop();
}

// The computer was off or asleep at the job's time: the job runs once when
// it is found due, and the line and the window say how late it began. A
// job a few minutes late (a slow poll, a computer just woken) says nothing.
TEST_F(ScheduleTest, AJobFoundLateRunsOnceAndSaysHowLate) {
    add_account(0, fake::items(2));
    press_start();
    wait_scheduled(1);
    set_now(today_at(22, 4, 0));
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント1が再出品処理を完了") == 1; }, 60s)) << console.text();
    EXPECT_EQ(count_line("遅れて始まりました。"), 0) << console.text();
    EXPECT_FALSE(common_data.Lbl_last_failure->isVisible());

    // Asleep from before the next day's 22:00 until 8:12 the morning after.
    site.set_items("seller1", fake::items(3));
    later_once_rescheduled(day_at(2, 8, 12, 0));
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント1が再出品処理を完了") == 2; }, 60s)) << console.text();
    wait_two_polls();
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), 2) << "the missed day runs once";
    EXPECT_EQ(count_line("アカウント1: 22:00 の定期実行は、パソコンが停止またはスリープしていたため、10時間12分遅れて始まりました。"),
              1)
        << console.text();
    EXPECT_EQ(site.remaining("seller1"), 0);
    char day[16];
    const std::time_t at = std::chrono::system_clock::to_time_t(day_at(2, 8, 12, 0));
    std::strftime(day, sizeof day, "%Y-%m-%d", std::localtime(&at));
    EXPECT_TRUE(wait_until([] { return common_data.Lbl_last_failure->isVisible(); }, 10s));
    EXPECT_EQ(common_data.Lbl_last_failure->text().toStdString(),
              std::string("遅れて始まった定期実行: アカウント1（予定 22:00、開始 ") + day + " 08:12、10時間12分遅れ）");
    EXPECT_EQ(status_text(), "毎日22:00に再出品処理をします");
    press_stop();
}

// Jobs of one time run one after another; a second account that waits for
// a long first pass did not start late, and says nothing of it.
TEST_F(ScheduleTest, AJobThatWaitsForTheOneBeforeIsNotLate) {
    add_account(0, fake::items(2));
    add_account(1, fake::items(2));
    press_start();
    wait_scheduled(2);
    site.hold_list(true);
    set_now(today_at(22, 0, 0));
    ASSERT_TRUE(wait_until([&] { return site.held_requests() > 0; }, 60s)) << console.text();
    set_now(today_at(22, 40, 0));  // the first pass takes forty minutes
    site.hold_list(false);
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント2が再出品処理を完了") == 1; }, 90s)) << console.text();
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), 1);
    EXPECT_EQ(count_line("遅れて始まりました。"), 0) << console.text();
    EXPECT_FALSE(common_data.Lbl_last_failure->isVisible());
    press_stop();
}

// The runs keep the computer awake while they use the browsers, and a
// wake timer two minutes ahead of the next job: set once the schedule
// waits, moved to the next day after the job, let go by Stop.
TEST_F(ScheduleTest, HoldAndWakeTimerFollowTheJobs) {
    auto uses = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    common_data.power_use = [uses, mutex](const std::string& use) {
        std::lock_guard lock(*mutex);
        uses->push_back(use);
    };
    const auto seen = [&] {
        std::lock_guard lock(*mutex);
        return *uses;
    };
    const auto wake = [](sched::TimePoint t) {
        return "wake " + format_timestamp(std::chrono::floor<std::chrono::seconds>(t));
    };
    add_account(0, fake::items(2));
    press_start();
    wait_scheduled(1);
    ASSERT_TRUE(wait_until([&] { return seen().size() >= 3; }, 10s));
    EXPECT_EQ(seen(), (std::vector<std::string>{"hold", "release", wake(today_at(21, 58, 0))}))
        << "held for the login, then the timer two minutes before the job";
    set_now(today_at(22, 0, 0));
    ASSERT_TRUE(wait_until([&] { return seen().size() >= 6; }, 60s)) << console.text();
    press_stop();
    ASSERT_TRUE(wait_until([&] { return seen().size() >= 7; }, 10s));
    EXPECT_EQ(seen(), (std::vector<std::string>{"hold", "release", wake(today_at(21, 58, 0)), "hold", "release",
                                                wake(day_at(1, 21, 58, 0)), "wake cancelled"}))
        << console.text();
    EXPECT_EQ(site.remaining("seller1"), 0);
    common_data.power_use = {};
}

// A start that fails at a later account's login takes back the jobs it
// registered for the earlier ones: a later schedule, here with nothing
// ticked, must not relist (or delete from) account 1 at the old time.
TEST_F(ScheduleTest, FailedLoginLeavesNoJobBehind) {
    add_account(0, fake::items(2));
    add_account(1, fake::items(2), {}, "wrong");
    press_start();
    ASSERT_TRUE(wait_until([&] { return !boxes->texts().empty() && all_enabled(); }, 90s)) << console.text();
    EXPECT_EQ(boxes->texts()[0], "確認|アカウント2のIDとパスワードを確認してください。");
    EXPECT_EQ(status_text(), "待機中");
    EXPECT_TRUE(wait_until([] { return common_data.schedule.size() == 0; }, 10s))
        << common_data.schedule.size() << " jobs left behind";

    const size_t pages_before = site.pages().size();
    poll_past_ten_pm();
    EXPECT_EQ(site.pages().size(), pages_before) << "a job ran: " << console.text();
    EXPECT_EQ(site.remaining("seller1"), 2);
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), 0);
    press_stop();
}

// A schedule that outlives the program: kept while it is armed with the
// box ticked, armed again at the next start, and gone after Stop.

std::vector<std::pair<int, std::string>> account_ids(const history::KeptSchedule& k) { return k.accounts; }

// Armed with the box ticked, the schedule is kept (its time, its accounts
// with their IDs, the price; no password is ever handed to the keeping) and
// the log-on entry names the tool with the log-on argument. Stop removes
// both; a start without the box replaces a kept schedule with none.
TEST_F(ScheduleTest, ATickedStartKeepsTheScheduleUntilStop) {
    common_data.argv0 = "/opt/出品 ツール/osvenka";
    common_data.inifile = ini::parse("[LOGIN]\nid1 = seller1\npassword1 = pw\nid3 = seller3\npassword3 = pw\n");
    add_account(0, fake::items(1));
    add_account(2, fake::items(1));
    common_data.Ent_price_sokketsu->setText("1200");
    common_data.Cb_resume->setChecked(true);
    press_start();
    wait_scheduled(2);
    auto kept = kept_schedule();
    ASSERT_TRUE(kept) << console.text();
    EXPECT_EQ(kept->hour, 22);
    EXPECT_EQ(kept->minute, 0);
    EXPECT_EQ(account_ids(*kept), (std::vector<std::pair<int, std::string>>{{1, "seller1"}, {3, "seller3"}}));
    EXPECT_EQ(kept->price, "1200");
    EXPECT_EQ(kept->armed, std::chrono::floor<std::chrono::seconds>(today_at(21, 0, 0)));
    const auto entry = logon_entry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, "\"/opt/出品 ツール/osvenka\" \"--at-logon\"");
    press_stop();
    EXPECT_FALSE(kept_schedule()) << "Stop ends the schedule for good";
    EXPECT_FALSE(logon_entry());

    ASSERT_TRUE(wait_until([] { return all_enabled(); }, 30s));
    press_start();
    wait_scheduled(2);
    EXPECT_TRUE(kept_schedule());
    press_stop();
    ASSERT_TRUE(wait_until([] { return all_enabled(); }, 30s));
    common_data.Cb_resume->setChecked(false);
    const std::atomic<bool> not_stopped{false};
    ASSERT_TRUE(keep_for_restart({.hour = 22, .minute = 0, .accounts = {{1, "seller1"}}, .price = "800", .armed = {}},
                                 not_stopped));
    ASSERT_TRUE(logon_entry());
    press_start();
    wait_scheduled(2);
    EXPECT_FALSE(kept_schedule()) << "a start without the box keeps nothing";
    EXPECT_FALSE(logon_entry());
    press_stop();
}

struct ResumeCase {
    const char* name;
    // When the schedule was armed, and the pass the history holds of the
    // night before (none, completed or failed), as the program starts at
    // 07:30 the next morning.
    int armed_days_ago, armed_hour;
    std::optional<history::Result> last_night;
    bool runs_at_once;
};
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class KeptScheduleTest : public ScheduleTest {
protected:
    // default.ini as the restarted program reads it.
    static void settings(const std::string& text) { common_data.inifile = ini::parse(text); }
    const std::atomic<bool> not_stopped{false};
};
class ResumedSchedule : public KeptScheduleTest, public ::testing::WithParamInterface<ResumeCase> {};

// The program starts at 07:30 with the schedule of 22:00 kept: armed again
// with default.ini's logins, without the ten minutes' margin; the job of the
// night before runs at once, late, when the computer was off at its time
// (no pass since then completed), and only once; the job of tonight runs at
// its time.
TEST_P(ResumedSchedule, ArmsAgainAndRunsTheMissedJobOnce) {
    const auto& c = GetParam();
    add_account(0, fake::items(2));
    settings("[LOGIN]\nid1 = seller1\npassword1 = pw\n");
    common_data.Cb_account[0]->setChecked(false);
    set_now(today_at(7, 30, 0));
    const auto armed = std::chrono::floor<std::chrono::seconds>(day_at(-c.armed_days_ago, c.armed_hour, 0, 0));
    ASSERT_TRUE(keep_for_restart({.hour = 22, .minute = 0, .accounts = {{1, "seller1"}}, .price = "800", .armed = armed},
                                 not_stopped));
    if (c.last_night) {
        const auto id = common_data.history->begin(history::Mode::Daily, 1, "seller1", day_at(-1, 22, 0, 0));
        common_data.history->end(id, *c.last_night, "", {}, day_at(-1, 22, 5, 0));
    }

    resume_sch(true);
    ASSERT_TRUE(wait_until([&] { return common_data.Lbl_resumed->isVisible() && worker_polling(); }, 90s))
        << console.text();
    EXPECT_EQ(count_line("前回の定期実行を再開しました（毎日 22:00、アカウント1）。"), 1) << console.text();
    EXPECT_TRUE(common_data.Cb_account[0]->isChecked());
    EXPECT_TRUE(common_data.Cb_resume->isChecked());
    EXPECT_EQ(common_data.Lbl_resumed->text().toStdString(), "前回の定期実行を再開しました（毎日 22:00、アカウント1）");
    EXPECT_EQ(site.logins().size(), 1u) << "the login is done as at a schedule's start";
    wait_two_polls();
    wait_two_polls();
    const int missed_runs = c.runs_at_once ? 1 : 0;
    EXPECT_EQ(count_line("アカウント1が再出品処理を完了"), missed_runs) << console.text();
    EXPECT_EQ(count_line("パソコンが停止またはスリープしていたため、9時間30分遅れて始まりました。"), missed_runs)
        << console.text();

    later_once_rescheduled(today_at(22, 0, 0));
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント1が再出品処理を完了") == missed_runs + 1; }, 60s))
        << console.text();
    EXPECT_TRUE(kept_schedule()) << "the schedule is still kept";
    press_stop();
    EXPECT_FALSE(common_data.Lbl_resumed->isVisible()) << "the resumed schedule's line goes with it";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResumedSchedule,
    ::testing::Values(ResumeCase{"off_at_the_job_time", 2, 12, std::nullopt, true},
                      ResumeCase{"last_nights_job_completed", 2, 12, history::Result::Completed, false},
                      ResumeCase{"last_nights_job_failed", 2, 12, history::Result::Failed, true},
                      ResumeCase{"armed_after_last_nights_job_time", 0, 7, std::nullopt, false}),
    testenv::case_name);

// Started at log-on after a restart, the resumed schedule's login fails (the
// network not up yet, the site's night maintenance): the schedule is armed
// all the same and nobody is asked anything; the console, the window and the
// desktop say so, the history keeps the failed resume, and the job logs in
// afresh at its time.
TEST_F(KeptScheduleTest, AResumeWhoseLoginFailsArmsTheScheduleAndWaitsForNobody) {
    add_account(0, fake::items(2));
    settings("[LOGIN]\nid1 = seller1\npassword1 = not-yet\n");
    common_data.Cb_account[0]->setChecked(false);
    set_now(today_at(7, 30, 0));
    ASSERT_TRUE(keep_for_restart({.hour = 22, .minute = 0, .accounts = {{1, "seller1"}}, .price = "800",
                                  .armed = std::chrono::floor<std::chrono::seconds>(today_at(7, 0, 0))},
                                 not_stopped));
    common_data.Ent_login_pass[0]->setText("not-yet");
    resume_sch(true);
    ASSERT_TRUE(wait_until([&] { return worker_polling(); }, 90s)) << console.text();
    const std::string text = "アカウント1: 前回の定期実行を再開しましたが、ログインできませんでした（サイトにログインできませんでした）。"
                             "設定時刻の処理では、ブラウザーを開き直してログインからやり直します。";
    EXPECT_EQ(console.count_ending(text), 1) << console.text();
    EXPECT_EQ(common_data.Lbl_last_failure->text().toStdString(), text);
    EXPECT_TRUE(common_data.frm_main->windowTitle().toStdString().ends_with(text)) << "the desktop notice";
    EXPECT_TRUE(boxes->texts().empty()) << "a resume never waits on a box";
    EXPECT_EQ(common_data.schedule.size(), 1u) << "armed whatever the login gave";
    EXPECT_TRUE(common_data.Lbl_resumed->isVisible());
    const auto rows = common_data.history->entries();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].mode, history::Mode::Daily);
    EXPECT_EQ(rows[0].result, history::Result::Failed);
    EXPECT_TRUE(rows[0].reason.starts_with("定期実行の再開でログインできませんでした")) << rows[0].reason;

    // By the job's time the site takes the login: the job logs in afresh.
    site.add_account("seller1", "not-yet", fake::items(2));
    const auto logins_before = site.logins().size();
    later_once_rescheduled(today_at(22, 0, 0));
    ASSERT_TRUE(wait_until([&] { return count_line("アカウント1が再出品処理を完了") == 1; }, 90s)) << console.text();
    EXPECT_EQ(site.logins().size(), logins_before + 1) << "a fresh login at the job";
    EXPECT_EQ(site.remaining("seller1"), 0);
    press_stop();
}

// IDs typed in the window but not in default.ini cannot be armed again
// after a restart: said at the start, and nothing is kept.
TEST_F(KeptScheduleTest, ABoxTickedForAnIdOnlyInTheWindowSaysSoAndKeepsNothing) {
    settings("[LOGIN]\nid1 = seller1\npassword1 = pw\n");
    add_account(0, fake::items(1));
    add_account(1, fake::items(1));
    common_data.Cb_resume->setChecked(true);
    press_start();
    wait_scheduled(2);
    const std::string text = "この定期実行は、パソコンを再起動したときには再開できません。default.ini にアカウント2のログインID"
                             "（seller2）がありません。再開させるには、default.ini にIDとパスワードを書いてから、もう一度「処理開始」を押してください。";
    ASSERT_TRUE(wait_until([&] { return console.count_ending(text) == 1; }, 10s)) << console.text();
    EXPECT_EQ(common_data.Lbl_last_failure->text().toStdString(), text);
    EXPECT_FALSE(kept_schedule());
    EXPECT_FALSE(logon_entry());
    press_stop();
}

// An entry left by the program from a folder since moved is written again
// for the program that runs now, and said.
TEST_F(KeptScheduleTest, AnEntryForAMovedProgramIsWrittenForThisOne) {
    add_account(0, fake::items(1));
    settings("[LOGIN]\nid1 = seller1\npassword1 = pw\n");
    set_now(today_at(7, 30, 0));
    common_data.argv0 = "/old/place/osvenka";
    ASSERT_TRUE(keep_for_restart({.hour = 22, .minute = 0, .accounts = {{1, "seller1"}}, .price = "800",
                                  .armed = std::chrono::floor<std::chrono::seconds>(today_at(7, 0, 0))},
                                 not_stopped));
    common_data.argv0 = "/new/place/osvenka";
    resume_sch(true);
    ASSERT_TRUE(wait_until([&] { return worker_polling(); }, 90s)) << console.text();
    EXPECT_EQ(logon_entry(), "\"/new/place/osvenka\" \"--at-logon\"");
    EXPECT_EQ(count_line("ログオンしたときに起動するプログラムを、いま動いているプログラム（/new/place/osvenka）に書き直しました。"), 1)
        << console.text();
    press_stop();
}

struct RefusedCase {
    const char* name;
    const char* settings;
    const char* why;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
class RefusedResume : public KeptScheduleTest, public ::testing::WithParamInterface<RefusedCase> {};

// default.ini no longer gives a kept account's login: nothing is armed, no
// browser is opened, and the window, the console and the desktop say which
// account and why. The schedule stays kept for a start with the file mended.
TEST_P(RefusedResume, ArmsNothingAndSaysWhichAccount) {
    add_account(1, fake::items(1));
    settings(GetParam().settings);
    ASSERT_TRUE(keep_for_restart(
        {.hour = 22, .minute = 0, .accounts = {{1, "seller1"}, {2, "seller2"}}, .price = "800", .armed = {}}, not_stopped));
    resume_sch(true);
    const std::string text = std::string("前回の定期実行を再開できませんでした。") + GetParam().why +
                             "。default.ini を確かめてから、もう一度「処理開始」を押してください。";
    EXPECT_EQ(console.count_ending(text), 1) << console.text();
    EXPECT_EQ(common_data.Lbl_last_failure->text().toStdString(), text);
    EXPECT_TRUE(common_data.frm_main->windowTitle().toStdString().ends_with(text)) << "the desktop notice";
    EXPECT_EQ(common_data.schedule.size(), 0u);
    EXPECT_FALSE(worker_polling());
    EXPECT_TRUE(site.logins().empty());
    EXPECT_TRUE(all_enabled());
    EXPECT_TRUE(kept_schedule());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedResume,
    ::testing::Values(
        RefusedCase{"no_password", "[LOGIN]\nid1 = seller1\npassword1 = pw\nid2 = seller2\npassword2 =\n",
                    "default.ini にアカウント2（seller2）のパスワードがありません"},
        RefusedCase{"another_id", "[LOGIN]\nid1 = seller9\npassword1 = pw\nid2 = seller2\npassword2 = pw\n",
                    "default.ini のアカウント1のログインIDが、前回の定期実行のとき（seller1）と違います（seller9）"},
        RefusedCase{"no_id", "[LOGIN]\nid1 = seller1\npassword1 = pw\n",
                    "default.ini にアカウント2のログインID（seller2）がありません"}),
    testenv::case_name);

// Started by the log-on entry with nothing kept (the history was set aside
// since): the entry goes, so that the tool does not start for nothing at
// every log-on. Started by hand, nothing is touched.
TEST_F(ScheduleTest, ALogOnStartWithNothingKeptRemovesTheEntry) {
    common_data.argv0 = "/opt/osvenka/osvenka";
    const std::atomic<bool> not_stopped{false};
    ASSERT_TRUE(keep_for_restart({.hour = 22, .minute = 0, .accounts = {{1, "seller1"}}, .price = "800", .armed = {}},
                                 not_stopped));
    std::filesystem::remove(common_data.kept_schedule_file);
    resume_sch(false);
    EXPECT_TRUE(logon_entry());
    resume_sch(true);
    EXPECT_FALSE(logon_entry());
    EXPECT_EQ(common_data.schedule.size(), 0u);
}

}  // namespace
