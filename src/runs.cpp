// The two run modes, relist now and every day at a chosen time, with what
// they share: the run's end signal and its right to touch the window, the
// browser lease, the account preparation, Stop, and a daily job with its
// recovery. Above the browser work, below the entry; the window is reached
// only through its own functions.
#include "runs.h"

#include "common_data.h"
#include "common_func.h"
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

namespace {

const char* const waiting_for_job_status = "前回の再出品処理が終わるのを待っています";
// A job that starts later than this after its time says so.
constexpr auto late_margin = std::chrono::minutes(5);
// The computer is woken this long before a job, to be up and online by then.
constexpr auto wake_ahead = std::chrono::minutes(2);
const char* const closed_reason = "プログラムを終了したため、処理の途中で終わりました";
const char* const login_failed_reason = "ログインできませんでした。IDとパスワードを確認してください";
const char* const stopping_status = "停止しています。ブラウザーでの処理が終わるまでお待ちください";

// run's worker changes the status, the controls and shows boxes; a worker
// that Stop or a newer run has left behind finishes quietly, and can never
// unlock the controls of a run that started after it or overwrite its status.
bool is_current(const RunSignal& run) { return run && run == common_data.current_run && !*run; }

void run_status(const RunSignal& run, const std::string& status, const char* color) {
    gui::call(gui_thread(), [&] {
        if (is_current(run)) set_status_label(status, color);
    });
}

void run_controls(const RunSignal& run, bool enabled) {
    gui::call(gui_thread(), [&] {
        if (is_current(run)) switch_controls(enabled);
    });
}

void run_message(const RunSignal& run, const std::string& text) {
    gui::call(gui_thread(), [&] {
        if (is_current(run)) open_message_box(text);
    });
}

bool ticked(int account) {
    return gui::call(gui_thread(), [account] { return common_data.BV_account[account]; });
}


// Stop left the controls locked for a worker that still used the
// browsers: that worker, having let go, gives them back.
void hand_back_controls() {
    if (!common_data.controls_wait_for_worker.exchange(false)) return;
    try {
        gui::call(gui_thread(), [] {
            set_status_label(idle_status, "black");
            switch_controls(true);
        });
    } catch (const gui::GuiGone&) {
    }
}

// The right to use the browser sessions, held by one worker at a time.
// While it is held the computer does not fall asleep on its own: a pass
// cut off by sleep would leave the list half worked off until morning.
struct SessionUse {
    std::unique_lock<std::mutex> lock;
    power::StayAwake awake{"Osvenka: 出品管理サイトで再出品の処理をしています"};
    ~SessionUse() {
        if (!lock.owns_lock()) return;
        lock.unlock();
        hand_back_controls();
    }
};

// Takes the right to use the browser sessions, telling the user when an
// earlier daily job still has it. Once the wait is over the status line
// shows again what it showed before: the run goes on to its own statuses,
// and a daily job leaves the line as it found it.
SessionUse use_sessions(const RunSignal& run) {
    std::unique_lock lock(common_data.session_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        const auto before = gui::call(gui_thread(), [] { return status_label(); });
        run_status(run, waiting_for_job_status, "red");
        lock.lock();
        gui::call(gui_thread(), [&] {
            if (is_current(run)) restore_status_label(before.first, before.second);
        });
    }
    return SessionUse{std::move(lock)};
}

// The end of a worker that went wrong where it should not have: the user
// learns what happened and gets the window back.
void report_worker_failure(const RunSignal& run, const std::string& what, const std::string& user_text) {
    if (closing()) return;
    print_line(what);
    try {
        run_message(run, user_text);
        run_status(run, idle_status, "black");
        run_controls(run, true);
    } catch (const gui::GuiGone&) {
    }
}

// Quits the account's browser, opens a new one and logs in. Throws
// BrowserStartError, or PassError when the login fails; either way no
// browser of the attempt is left open.
void fresh_login(int account) {
    quit_session(account);
    bool logged_in = false;
    try {
        set_driver(account);
        logged_in = login(account);
    } catch (...) {
        quit_session(account);
        throw;
    }
    if (!logged_in) {
        quit_session(account);
        throw PassError(account, "再ログイン", "ブラウザーを開き直してログインし直そうとしましたが、ログインできませんでした",
                        "IDとパスワードが正しいか、サイトにログインできるかを確認してください", false);
    }
    log_line("ログインを完了");
}

// An account's pass in the run history and on the window's progress bar,
// from the moment the account's turn comes to its end. A pass left without
// an outcome (the window closed, something unforeseen escaped) is recorded
// as cut short.
class PassRecord {
public:
    PassRecord(history::Mode mode, int account) : account_(account) {
        const std::string login_id = field_text(common_data.Ent_login_id[account]);
        id_ = common_data.history.begin(mode, account + 1, login_id, common_data.clock());
    }
    ~PassRecord() {
        if (id_ && !ended_)
            common_data.history.end(id_, history::Result::CutShort,
                                    closing() ? closed_reason : "予期しないエラーのため、処理の途中で終わりました",
                                    tally, common_data.clock());
        if (shown_) on_gui([] { hide_progress(); });
    }
    PassRecord(const PassRecord&) = delete;
    PassRecord& operator=(const PassRecord&) = delete;

    // After each look at the list: one write, and the bar moves.
    void round(const PassTally& now) {
        tally = now;
        common_data.history.update(id_, tally);
        shown_ = true;
        on_gui([&] { set_progress(account_, tally.first, tally.remaining); });
    }
    void completed() { end(history::Result::Completed, ""); }
    void failed(const std::string& reason) { end(history::Result::Failed, reason); }

    PassTally tally;

private:
    void end(history::Result result, const std::string& reason) {
        ended_ = true;
        common_data.history.end(id_, result, reason, tally, common_data.clock());
    }
    template <class F>
    static void on_gui(F f) {
        try {
            gui::call(gui_thread(), f);
        } catch (const gui::GuiGone&) {
        }
    }
    int account_;
    long long id_ = 0;
    bool ended_ = false;
    bool shown_ = false;
};

// Runs the account's pass. When it fails in a way that a stale browser or
// a login the site has ended explains, it opens a fresh browser, logs in and
// runs the pass once more; what the second try throws reaches the caller.
void relist_with_recovery(int account, PassRecord& record) {
    const auto each_round = [&record](const PassTally& t) { record.round(t); };
    auto& tally = record.tally;
    // The second try goes on with the rounds of the first: one pass, one budget.
    Budget budget;
    try {
        relist(account, tally, budget, each_round);
        return;
    } catch (const PassError& e) {
        if (!e.session_may_explain || closing()) throw;
        print_line(e.what());
        print_line("アカウント" + n_of(account) + ": ブラウザーを開き直してログインし、再出品処理をもう一度行います。");
    }
    fresh_login(account);
    relist(account, tally, budget, each_round);
}

}  // namespace

bool check_login(const RunSignal& run, int account) {
    run_status(run, "ログイン状態をチェック中です", "red");
    try {
        const std::string handle = window_handle_of(account);
        print_line("アカウント" + n_of(account) + ":" + handle);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool prepare_account(const RunSignal& run, int account, std::string* why) {
    if (check_login(run, account)) return true;
    run_status(run, "アカウント" + n_of(account) + "のログイン処理中です", "red");
    bool logged_in = false;
    try {
        set_driver(account);
        logged_in = login(account);
    } catch (const BrowserStartError& e) {
        if (closing()) return false;
        print_line("アカウント" + n_of(account) + ": ブラウザーの準備に失敗しました（" + e.what() + "）");
        if (why) *why = e.reason;
        quit_session(account);
        run_message(run, "アカウント" + n_of(account) + "のブラウザーを準備できませんでした。\n" + e.reason);
        run_status(run, idle_status, "black");
        run_controls(run, true);
        return false;
    }
    if (!logged_in) {
        if (closing()) return false;
        if (why) *why = login_failed_reason;
        run_message(run, "アカウント" + n_of(account) + "のIDとパスワードを確認してください。");
        quit_session(account);
        run_status(run, idle_status, "black");
        run_controls(run, true);
        return false;
    }
    log_line("ログインを完了");
    return true;
}

namespace {

// A new run becomes the one the window shows; the run before it, long
// finished or left behind by Stop, can no longer touch the window.
RunSignal begin_run() {
    if (common_data.current_run) *common_data.current_run = true;
    common_data.current_run = std::make_shared<std::atomic<bool>>(false);
    return common_data.current_run;
}

}  // namespace

void start_now() {
    // Locked here, before the worker exists, so a second press cannot start
    // a second worker on the same browsers.
    dis_all();
    std::thread worker(thread_now, begin_run());
    common_data.thread1 = worker.get_id();
    worker.detach();
}

void thread_now(RunSignal run) {
    try {
        log_line("今すぐ 処理開始ボタン押下");
        run_controls(run, false);
        {
            auto sessions = use_sessions(run);
            for (int a = 0; a < common_data.num_account; ++a) {
                if (closing()) return;
                if (!ticked(a)) continue;
                PassRecord record(history::Mode::Now, a);
                std::string why;
                if (!prepare_account(run, a, &why)) {
                    if (!why.empty()) record.failed(why);
                    return;
                }
                run_status(run, "アカウント" + n_of(a) + "の再出品処理中です", "red");
                // One account's trouble must not keep the others from running.
                try {
                    relist_with_recovery(a, record);
                    record.completed();
                } catch (const PassError& e) {
                    if (closing()) return;
                    record.failed(e.problem);
                    print_line(e.what());
                    run_message(run, "アカウント" + n_of(a) + "の再出品処理を途中で中止しました。\n" + e.problem +
                                         "。ブラウザーやサイトの状態を確認してから、もう一度お試しください。");
                } catch (const BrowserStartError& e) {
                    if (closing()) return;
                    print_line("アカウント" + n_of(a) + ": ブラウザーを開き直せませんでした（" + e.what() + "）");
                    record.failed(e.reason);
                    quit_session(a);
                    run_message(run, "アカウント" + n_of(a) + "の再出品処理を途中で中止しました。\n" + e.reason);
                }
            }
        }
        if (closing()) return;
        // Once the browsers are free: a start pressed the moment the
        // controls come back begins at once.
        run_status(run, "待機中です", "black");
        run_controls(run, true);
    } catch (const gui::GuiGone&) {
        // the window is gone; nothing is left to report to
    } catch (const std::exception& e) {
        report_worker_failure(run, std::string("再出品処理を中止しました（") + e.what() + "）",
                              "再出品処理を中止しました。もう一度お試しください。");
    }
}

// ---------------------------------------------------------- daily schedule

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

std::string strip_suffix(std::string text, const std::string& suffix) {
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.resize(text.size() - suffix.size());
    return text;
}

std::string failure_line(int account, history::Seconds when, const std::string& why) {
    return "前回失敗した定期実行: アカウント" + std::to_string(account) + "（" + history::local_minute(when) + "）" + why;
}

// Shows the last daily job that failed in the window: a seller who comes
// back the next morning, or has no console to read, sees which account
// failed, when, and why. Read back from the history, which a seller can
// open for the whole story; the job's own words where no history is kept.
// Shown whichever run the window shows now.
void show_failed_job(int account, std::chrono::system_clock::time_point when, const std::string& why) {
    const std::string fallback = failure_line(account + 1, std::chrono::floor<std::chrono::seconds>(when), why);
    try {
        gui::call(gui_thread(), [&] {
            if (!show_last_failed_job()) set_failure_label(fallback);
        });
    } catch (const gui::GuiGone&) {
    }
}

// What a daily job's notice says of a pass that went through.
std::string job_done_text(int account, const history::Counts& counts) {
    const std::string who = "アカウント" + n_of(account) + ": ";
    if (counts.relisted == 0 && counts.deleted == 0) return who + "終了（未落札）の品はありませんでした";
    if (counts.deleted == 0) return who + std::to_string(counts.relisted) + "件を再出品しました";
    if (counts.relisted == 0) return who + std::to_string(counts.deleted) + "件を削除しました";
    return who + std::to_string(counts.relisted) + "件を再出品、" + std::to_string(counts.deleted) + "件を削除しました";
}

// What happened, on the desktop: nobody may have watched the window.
void tell_job_end(const std::string& text, bool failure) {
    try {
        gui::call(gui_thread(), [&] { show_notice(text, failure); });
    } catch (const gui::GuiGone&) {
    }
}

// A job found due long after its time (the computer was off or asleep)
// still runs, once: listings left unlisted until the next night sell
// nothing, and the seller learns from the line and the window that it ran
// late, and by how much. Counted from when the scheduler found it due, not
// from when it started: jobs of the same time run one after another.
void tell_if_late(int account, int hour, int minute, sched::TimePoint started) {
    const auto late = std::chrono::duration_cast<std::chrono::minutes>(common_data.schedule.lateness());
    if (late <= late_margin) return;
    const auto h = late.count() / 60, m = late.count() % 60;
    const std::string by = (h > 0 ? std::to_string(h) + "時間" : "") + std::to_string(m) + "分";
    char planned[8];
    std::snprintf(planned, sizeof planned, "%02d:%02d", hour, minute);
    print_line("アカウント" + n_of(account) + ": " + planned + " の定期実行は、パソコンが停止またはスリープしていたため、" +
               by + "遅れて始まりました。");
    std::string at = format_timestamp(std::chrono::floor<std::chrono::seconds>(started));
    at = at.substr(0, at.size() - 3);  // to the minute
    try {
        gui::call(gui_thread(), [&] {
            set_failure_label("遅れて始まった定期実行: アカウント" + n_of(account) + "（予定 " + planned + "、開始 " + at +
                              "、" + by + "遅れ）");
        });
    } catch (const gui::GuiGone&) {
    }
}

// A daily job relists straight away, as long as the account's last job
// went well; after a failed one it starts from a fresh browser and login.
// It never shows a message box and never lets anything escape: nobody may
// be at the computer, and the schedule must go on for every account and day.
void run_daily_job(int account, int hour, int minute) {
    if (closing()) return;
    auto sessions = use_sessions(nullptr);
    // Stop while this job waited for the browsers: it does not run.
    if (common_data.flag_end || closing()) return;
    const auto started = common_data.clock();
    const std::string prefix = "アカウント" + n_of(account) + ": ";
    tell_if_late(account, hour, minute, started);
    const std::string next_time = "次回の実行では、ブラウザーを開き直してログインからやり直します。";
    std::string why;
    PassRecord record(history::Mode::Daily, account);
    try {
        if (common_data.needs_prepare[account]) fresh_login(account);
        relist_with_recovery(account, record);
        record.completed();
        common_data.needs_prepare[account] = false;
        tell_job_end(job_done_text(account, record.tally), false);
        return;
    } catch (const gui::GuiGone&) {
        return;
    } catch (const BrowserStartError& e) {
        if (closing()) return;
        print_line(prefix + "ブラウザーの準備に失敗したため、今回の再出品処理を行いませんでした（" + e.what() + "）。" + next_time);
        why = "ブラウザーを準備できませんでした";
    } catch (const PassError& e) {
        if (closing()) return;
        print_line(std::string(e.what()) + "。" + next_time);
        why = e.problem;
    } catch (const std::exception& e) {
        if (closing()) return;
        print_line(prefix + "予期しないエラーのため、今回の再出品処理を中止しました（" + e.what() + "）。" + next_time);
        why = "予期しないエラーが起きました";
    } catch (...) {
        if (closing()) return;
        print_line(prefix + "予期しないエラーのため、今回の再出品処理を中止しました。" + next_time);
        why = "予期しないエラーが起きました";
    }
    common_data.needs_prepare[account] = true;
    record.failed(why);
    show_failed_job(account, started, why);
    tell_job_end(prefix + "定期実行の再出品処理に失敗しました。" + why, true);
}

}  // namespace

bool show_last_failed_job() {
    const auto e = common_data.history.last_failed_daily();
    if (e) set_failure_label(failure_line(e->account, e->started, e->reason));
    return e.has_value();
}

void start_sch() {
    dis_all();
    std::thread worker(thread_sch, begin_run());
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
    if (!wake.set(at) && first && power::WakeTimer::available())
        print_line("スリープからの自動復帰を設定できませんでした。設定時刻にパソコンがスリープしていると、"
                   "再出品処理は復帰したときに遅れて始まります。");
}

}  // namespace

void thread_sch(RunSignal run) {
    StartJobs registered;
    try {
        log_line("定期実行 処理開始ボタン押下");
        const auto [hour, minute] = gui::call(gui_thread(), [] {
            return std::pair(strip_suffix(common_data.SV_hour, "時"), strip_suffix(common_data.SV_minute, "分"));
        });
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

        if (difference < 600) {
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

        {
            auto sessions = use_sessions(run);
            for (int a = 0; a < common_data.num_account; ++a) {
                if (closing() || *run) return;
                if (!ticked(a)) continue;
                if (!prepare_account(run, a)) return;
                if (closing() || *run) return;  // Stop was pressed while this account logged in
                run_status(run, "毎日" + exetime + "に再出品処理をします", "red");
                // Refused once Stop has set this schedule's signal, so a job
                // can never slip in after Stop emptied the registry; a start
                // retried after a failed login replaces the account's job.
                const int h = std::stoi(hour), m = std::stoi(minute);
                if (!common_data.schedule.set_daily(a, h, m, [a, h, m] { run_daily_job(a, h, m); }, *run))
                    return;
                registered.accounts.push_back(a);
            }
        }
        registered.polling = true;

        // A stopped schedule's worker may still be finishing its job; only
        // one worker polls at a time.
        std::lock_guard polling(common_data.poll_mutex);
        common_data.flag_end = false;
        // Wakes a computer that went to sleep shortly before the next job;
        // let go with this worker, on Stop and at the end.
        power::WakeTimer wake;
        std::optional<sched::TimePoint> woken_at;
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
