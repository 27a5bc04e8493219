// The run modes' common ground: which run may still touch the window, the
// one lease on the browsers, preparing an account, and the fresh-login
// retry of a pass.
#include "run_shared.h"

#include "common_data.h"
#include "common_func.h"
#include "platform/gui_call.h"
#include "relist.h"
#include "window.h"

namespace {

const char* const waiting_for_job_status = "前回の再出品処理が終わるのを待っています";
const char* const login_failed_reason = "ログインできませんでした。IDとパスワードを確認してください";

// Stop left the controls locked for a worker that still used the
// browsers: that worker, having let go, gives them back.
void hand_back_controls() {
    if (!common_data.controls_wait_for_worker.exchange(false)) return;
    gui::call_unless_gone(gui_thread(), [] {
        set_status_label(idle_status, "black");
        switch_controls(true);
    });
}

}  // namespace

// A new run becomes the one the window shows; the run before it, long
// finished or left behind by Stop, can no longer touch the window.
RunSignal begin_run() {
    // A new run: what the title said of the last one has had its day.
    title_seen();
    if (common_data.current_run) *common_data.current_run = true;
    common_data.current_run = std::make_shared<std::atomic<bool>>(false);
    return common_data.current_run;
}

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

void run_notice(const RunSignal& run, const std::string& text) {
    gui::call(gui_thread(), [&] {
        if (is_current(run)) open_notice_box(text);
    });
}

bool ticked(int account) {
    return gui::call(gui_thread(), [account] { return common_data.BV_account[account]; });
}



void tell_power_use(const std::string& what) {
    if (common_data.power_use) common_data.power_use(what);
}

SessionUse::~SessionUse() {
    if (!lock.owns_lock()) return;
    tell_power_use("release");
    lock.unlock();
    hand_back_controls();
}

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
    tell_power_use("hold");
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

// Runs the account's pass. When it fails in a way that a stale browser or
// a login the site has ended explains, it opens a fresh browser, logs in and
// runs the pass once more; what the second try throws reaches the caller.
void relist_with_recovery(int account, PassRecord& record) {
    const PassEvents events = record.events();
    auto& tally = record.tally;
    // The second try goes on with the rounds of the first: one pass, one budget.
    Budget budget;
    try {
        relist(account, tally, budget, events);
        return;
    } catch (const PassError& e) {
        if (!e.session_may_explain || closing()) throw;
        print_line(e.what());
        print_line("アカウント" + n_of(account) + ": ブラウザーを開き直してログインし、再出品処理をもう一度行います。");
    }
    fresh_login(account);
    relist(account, tally, budget, events);
}

std::string missing_credentials(int account) {
    const bool no_id = field_text(common_data.Ent_login_id[account]).empty();
    const bool no_password = field_text(common_data.Ent_login_pass[account]).empty();
    return no_id && no_password ? "ログイン ID とパスワード" : no_id ? "ログイン ID" : no_password ? "パスワード" : "";
}

std::vector<int> accounts_without_credentials() {
    std::vector<int> out;
    for (int a = 0; a < common_data.num_account; ++a)
        if (ticked(a) && !missing_credentials(a).empty()) out.push_back(a);
    return out;
}

void tell_left_out(const RunSignal& run, const std::vector<int>& accounts) {
    if (accounts.empty()) return;
    std::string listed;
    for (const int a : accounts) {
        const std::string missing = missing_credentials(a);
        print_line("アカウント" + n_of(a) + ": " + missing + "が空欄のため、ブラウザーを開かずに飛ばしました。");
        listed += "アカウント" + n_of(a) + ": " + missing + "\n";
    }
    if (accounts.size() == 1) {
        const std::string missing = missing_credentials(accounts[0]);
        run_notice(run, "アカウント" + n_of(accounts[0]) + "の" + missing +
                            "が空欄のため、このアカウントは処理しませんでした。\n" + missing +
                            "を入力してから、もう一度お試しください。");
        return;
    }
    run_notice(run, "次のアカウントは、空欄があるため処理しませんでした。\n" + listed +
                        "空欄を入力してから、もう一度お試しください。");
}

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
        print_line("アカウント" + n_of(account) + ": " + (e.site_side ? e.problem : "ブラウザーの準備に失敗しました") + "（" +
                   e.what() + "）");
        if (why) *why = e.reason;
        quit_session(account);
        run_message(run, "アカウント" + n_of(account) + (e.site_side ? "で出品管理サイトを開けませんでした。\n"
                                                                     : "のブラウザーを準備できませんでした。\n") +
                             e.reason);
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
