// The daily schedule: the start that checks the time and logs the ticked
// accounts in, the worker that polls the jobs and keeps the wake timer
// ahead of the next one, Stop, and the kept schedule armed again as the
// program starts.
#include "schedule.h"

#include "common_data.h"
#include "common_func.h"
#include "daily_job.h"
#include "kept_schedule.h"
#include "platform/gui_call.h"
#include "platform/power.h"
#include "platform/system.h"
#include "relist.h"
#include "window.h"

#include <QMessageBox>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>

std::string format_difference(long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", rest / 3600, rest / 60 % 60, rest % 60);
    if (days == 0) return clock;
    return std::to_string(days) + (days == 1 || days == -1 ? " day, " : " days, ") + clock;
}

namespace {

// The computer is woken this long before a job, to be up and online by then.
constexpr auto wake_ahead = std::chrono::minutes(2);
const char* const stopping_status = "停止しています。ブラウザーでの処理が終わるまでお待ちください";

std::string strip_suffix(std::string text, const std::string& suffix) {
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.resize(text.size() - suffix.size());
    return text;
}

}  // namespace

void start_sch() {
    dis_all();
    std::thread worker(thread_sch, begin_run(), ScheduleStart{});
    common_data.thread2 = worker.get_id();
    worker.detach();
}

namespace {

// The jobs a schedule start has registered. A start that ends before it
// polls (a failed login, Stop, closing, an error) takes them back: a job
// kept from it would run once some later schedule polls, every day at the
// old time, also for an account the seller has unticked since.
struct StartJobs {
    std::vector<int> accounts;
    bool polling = false;
    ~StartJobs() {
        if (!polling)
            for (int a : accounts) common_data.schedule.remove(a);
    }
};

// Sets the wake timer a little before the earliest job, when that moved.
// The clock may be the tests' own; the timer then wakes nobody.
void set_wake_timer(power::WakeTimer& wake, std::optional<sched::TimePoint>& woken_at) {
    const auto runs = common_data.schedule.next_runs();
    if (runs.empty()) return;
    const auto at = *std::min_element(runs.begin(), runs.end()) - wake_ahead;
    if (woken_at == at) return;
    const bool first = !woken_at;
    woken_at = at;
    tell_power_use("wake " + format_timestamp(std::chrono::floor<std::chrono::seconds>(at)));
    if (!wake.set(at) && first && power::WakeTimer::available())
        print_line("スリープからの自動復帰を設定できませんでした。設定時刻にパソコンがスリープしていると、"
                   "再出品処理は復帰したときに遅れて始まります。");
}

// The logins as default.ini gives them now; the start read the file whole,
// and a value it cannot give counts as none.
std::array<Login, 4> logins_in_settings() {
    const auto setting = [](const std::string& key) {
        try {
            return common_data.inifile.get("LOGIN", key);
        } catch (const ini::Error&) {
            return std::string();
        }
    };
    std::array<Login, 4> logins;
    for (int a = 0; a < common_data.num_account; ++a)
        logins[static_cast<std::size_t>(a)] = {setting("id" + n_of(a)), setting("password" + n_of(a))};
    return logins;
}

// A resumed schedule whose login failed is armed all the same: nobody may
// be at the computer (a restart with the network not up yet, a driver to
// fetch after a browser update, the site's night maintenance). Said on the
// console, in the window and on the desktop, never in a box; recorded in
// the history; the job logs in afresh.
void resume_login_failed(const RunSignal& run, int account, const std::string& why) {
    common_data.needs_prepare[account] = true;
    PassRecord record(history::Mode::Daily, account);
    record.failed("定期実行の再開でログインできませんでした（" + why + "）");
    const std::string text = "アカウント" + n_of(account) + ": 前回の定期実行を再開しましたが、ログインできませんでした（" +
                             why + "）。設定時刻の処理では、ブラウザーを開き直してログインからやり直します。";
    print_line(text);
    gui::call_unless_gone(gui_thread(), [&] {
        if (!is_current(run)) return;
        set_failure_label(text);
        show_notice(text, true);
    });
}

// What the schedule's start reads off the window.
struct StartFields {
    std::string hour, minute;
    bool keep = false;
    std::array<std::string, 4> ids;
    std::string price;
};

// Kept, with the log-on entry, when the box is ticked; otherwise a schedule
// kept before is replaced by this one, which is not. A schedule that
// default.ini could not arm again (IDs or passwords typed in the window
// only) is said now, not after the restart, and not kept.
void keep_or_forget(const RunSignal& run, const StartFields& fields, const std::vector<int>& accounts,
                    const ScheduleStart& how) {
    if (!fields.keep) {
        forget_for_restart();
        return;
    }
    history::KeptSchedule kept;
    kept.hour = std::stoi(fields.hour);
    kept.minute = std::stoi(fields.minute);
    for (int a : accounts) kept.accounts.emplace_back(a + 1, fields.ids[static_cast<std::size_t>(a)]);
    kept.price = fields.price;
    // Armed again, it is the same schedule: the jobs it missed count from its first start.
    kept.armed = how.resumed ? how.resumed->armed : std::chrono::floor<std::chrono::seconds>(common_data.clock());
    if (const auto why = why_not_resumable(kept, logins_in_settings())) {
        forget_for_restart();
        const std::string text = "この定期実行は、パソコンを再起動したときには再開できません。" + *why +
                                 "。再開させるには、default.ini にIDとパスワードを書いてから、もう一度「処理開始」を押してください。";
        print_line(text);
        gui::call(gui_thread(), [&] {
            if (is_current(run)) set_failure_label(text);
        });
        return;
    }
    std::string warning;
    if (keep_for_restart(kept, *run, &warning) && !warning.empty())
        gui::call(gui_thread(), [&] {
            if (is_current(run)) set_failure_label(warning);
        });
}

}  // namespace

void thread_sch(RunSignal run, ScheduleStart how) {
    StartJobs registered;
    try {
        log_line(how.resumed ? "定期実行 前回の設定で再開" : "定期実行 処理開始ボタン押下");
        const StartFields fields = gui::call(gui_thread(), [] {
            StartFields f;
            f.hour = strip_suffix(common_data.SV_hour, "時");
            f.minute = strip_suffix(common_data.SV_minute, "分");
            f.keep = common_data.Cb_resume && common_data.Cb_resume->isChecked();
            for (int a = 0; a < common_data.num_account; ++a)
                if (common_data.Ent_login_id[a]) f.ids[a] = common_data.Ent_login_id[a]->text().toStdString();
            if (common_data.Ent_price_sokketsu) f.price = common_data.Ent_price_sokketsu->text().toStdString();
            return f;
        });
        const std::string& hour = fields.hour;
        const std::string& minute = fields.minute;
        // This worker's own time: a newer schedule may set the record's.
        const std::string exetime = hour + ":" + minute;
        common_data.exetime = exetime;

        const auto now = std::chrono::floor<std::chrono::seconds>(common_data.clock());
        print_line(format_timestamp(now));
        const std::time_t tt = std::chrono::system_clock::to_time_t(now);
        std::tm at = sys::local_tm(tt);
        const long long now_of_day = at.tm_hour * 3600LL + at.tm_min * 60LL + at.tm_sec;
        at.tm_hour = std::stoi(hour);
        at.tm_min = std::stoi(minute);
        at.tm_sec = 0;
        at.tm_isdst = -1;
        const auto set_time = std::chrono::system_clock::from_time_t(std::mktime(&at));
        print_line(format_timestamp(set_time));
        // The two local times as they stand on the clock: on a day whose
        // clocks change, the hour that is skipped or repeated does not count.
        const long long difference = (std::stoll(hour) * 3600 + std::stoll(minute) * 60) - now_of_day;
        print_line(format_difference(difference));

        // A kept schedule is armed again whatever the time: its job may be
        // due in a minute, or already missed.
        if (difference < 600 && !how.resumed) {
            run_message(run, "定期実行時刻は現在時刻より10分以上先を指定してください。");
            // The start button locked the controls; the refused start leaves
            // them as they were before it.
            run_controls(run, true);
            return;
        }

        run_controls(run, false);
        gui::call(gui_thread(), [&] {
            if (is_current(run) && common_data.Btn_stop) common_data.Btn_stop->setEnabled(true);
        });
        log_line("設定時刻は" + exetime);

        bool left_out = false;  // a ticked account without its ID or password
        {
            auto sessions = use_sessions(run);
            std::vector<int> told;
            if (!how.resumed) tell_left_out(run, told = accounts_without_credentials());
            for (int a = 0; a < common_data.num_account; ++a) {
                if (closing() || *run) return;
                if (!ticked(a)) continue;
                if (!how.resumed && !missing_credentials(a).empty()) {
                    // Ticked since the start began, without its ID or password.
                    if (std::find(told.begin(), told.end(), a) == told.end()) tell_left_out(run, {a});
                    left_out = true;
                    continue;
                }
                if (how.resumed) {
                    if (!check_login(run, a)) {
                        run_status(run, "アカウント" + n_of(a) + "のログイン処理中です", "red");
                        try {
                            fresh_login(a);
                        } catch (const BrowserStartError& e) {
                            if (closing()) return;
                            resume_login_failed(run, a, e.reason);
                        } catch (const PassError&) {
                            if (closing()) return;
                            resume_login_failed(run, a, "サイトにログインできませんでした");
                        }
                    }
                } else if (!prepare_account(run, a)) {
                    return;
                }
                if (closing() || *run) return;  // Stop was pressed while this account logged in
                // Refused once Stop has set this schedule's signal, so a job
                // can never slip in after Stop emptied the registry; a start
                // retried after a failed login replaces the account's job.
                const int h = std::stoi(hour), m = std::stoi(minute);
                // The job the computer missed while the program was not
                // running is due at once, late by as much.
                std::optional<sched::TimePoint> missed;
                if (how.resumed) missed = missed_moment(*how.resumed, a + 1, common_data.clock(), *common_data.history);
                if (!common_data.schedule.set_daily(a, h, m, [a, h, m] { run_daily_job(a, h, m); }, *run, missed))
                    return;
                registered.accounts.push_back(a);
                // Said once the job is there: a Stop the seller presses on
                // seeing it always finds the job to take back.
                run_status(run, "毎日" + exetime + "に再出品処理をします", "red");
            }
        }
        // Every ticked account was left out (an empty ID or password): no
        // schedule without a job.
        if (left_out && registered.accounts.empty()) {
            run_status(run, idle_status, "black");
            run_controls(run, true);
            return;
        }
        registered.polling = true;
        keep_or_forget(run, fields, registered.accounts, how);
        if (how.resumed) {
            const std::string line = resumed_line(*how.resumed);
            print_line(line + "。");
            gui::call(gui_thread(), [&] {
                if (is_current(run)) set_resumed_label(line);
            });
        }

        // A stopped schedule's worker may still be finishing its job; only
        // one worker polls at a time.
        std::lock_guard polling(common_data.poll_mutex);
        common_data.flag_end = false;
        // Wakes a computer that went to sleep shortly before the next job;
        // let go with this worker, on Stop and at the end.
        power::WakeTimer wake;
        std::optional<sched::TimePoint> woken_at;
        struct LetGo {
            const std::optional<sched::TimePoint>& woken_at;
            ~LetGo() {
                if (woken_at) tell_power_use("wake cancelled");
            }
        } let_go{woken_at};
        while (!common_data.flag_end && !*run && !closing()) {
            common_data.schedule.run_pending();
            set_wake_timer(wake, woken_at);
            pause_for(common_data.timing.schedule_poll);
        }
    } catch (const gui::GuiGone&) {
    } catch (const std::exception& e) {
        report_worker_failure(run, std::string("定期実行を中止しました（") + e.what() + "）",
                              "定期実行を中止しました。もう一度「処理開始」を押してください。");
    }
}

void stop_sch() {
    log_line("定期実行 処理停止ボタン押下");
    common_data.flag_end = true;
    if (common_data.current_run) *common_data.current_run = true;
    common_data.current_run = nullptr;
    // After the signal: a worker keeping the schedule right now either
    // finishes first, and is forgotten here, or sees the signal and keeps nothing.
    forget_for_restart();
    set_resumed_label("");
    common_data.schedule.clear();
    // The schedule's worker may wait on a box (a failed login): the box
    // goes with the schedule.
    if (auto* box = common_data.message_box.data()) box->done(QMessageBox::Ok);
    // A worker that still uses the browsers (logging in, a job under way)
    // keeps them until it is done: the controls stay locked until then, so
    // that no start is offered that could not begin. Asked without waiting:
    // the GUI thread never waits for a worker.
    common_data.controls_wait_for_worker = true;
    std::unique_lock probe(common_data.session_mutex, std::try_to_lock);
    if (!probe.owns_lock()) {
        switch_controls(false);
        set_status_label(stopping_status, "red");
        return;
    }
    probe.unlock();
    // Taken back here unless a worker that let go meanwhile has already
    // queued the same.
    if (!common_data.controls_wait_for_worker.exchange(false)) return;
    set_status_label(idle_status, "black");
    switch_controls(true);
}

void resume_sch(bool at_logon) {
    const auto kept = kept_schedule();
    if (!kept) {
        // An entry whose schedule is gone (its keeping failed half-way, or
        // the history was set aside) would start the tool for nothing at
        // every log-on.
        if (at_logon) forget_for_restart();
        return;
    }
    if (const auto why = why_not_resumable(*kept, logins_in_settings())) {
        // Nothing is armed: the seller learns it now, not days later, also
        // from the desktop when the tool started by itself at log-on.
        const std::string text = "前回の定期実行を再開できませんでした。" + *why +
                                 "。default.ini を確かめてから、もう一度「処理開始」を押してください。";
        print_line(text);
        set_failure_label(text);
        show_notice(text, true);
        return;
    }
    // The window as the schedule was started, then the same start.
    for (int a = 0; a < common_data.num_account; ++a) {
        const bool on = std::any_of(kept->accounts.begin(), kept->accounts.end(),
                                    [a](const auto& k) { return k.first == a + 1; });
        if (common_data.Cb_account[a]) common_data.Cb_account[a]->setChecked(on);
    }
    char hour[16], minute[16];
    std::snprintf(hour, sizeof hour, "%02d時", kept->hour);
    std::snprintf(minute, sizeof minute, "%02d分", kept->minute);
    if (common_data.Opt_hour) common_data.Opt_hour->setCurrentText(QString::fromUtf8(hour));
    if (common_data.Opt_minute) common_data.Opt_minute->setCurrentText(QString::fromUtf8(minute));
    if (common_data.Ent_price_sokketsu) common_data.Ent_price_sokketsu->setText(QString::fromStdString(kept->price));
    if (common_data.Cb_resume) common_data.Cb_resume->setChecked(true);
    renew_logon_entry();
    switch_controls(false);
    std::thread worker(thread_sch, begin_run(), ScheduleStart{kept});
    common_data.thread2 = worker.get_id();
    worker.detach();
}
