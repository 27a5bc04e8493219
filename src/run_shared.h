// What both run modes share: a run's end signal and its right to touch the
// window, the lease on the browser sessions (with the hold against sleep),
// the account preparation, and a pass with its one retry in a fresh
// browser. Below the two run modes, above the browser work.
#pragma once

#include "pass_record.h"

#include "platform/power.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A run's end signal, which also tells its worker whether the window still
// shows that run (see common_data.current_run).
using RunSignal = std::shared_ptr<std::atomic<bool>>;

// A new run becomes the one the window shows; the run before it, long
// finished or left behind by Stop, can no longer touch the window.
RunSignal begin_run();
// The run's worker may still change the window: Stop or a newer run has not
// left it behind.
bool is_current(const RunSignal& run);
void run_status(const RunSignal& run, const std::string& status, const char* color);
void run_controls(const RunSignal& run, bool enabled);
void run_message(const RunSignal& run, const std::string& text);
// The same box, which the run does not wait for.
void run_notice(const RunSignal& run, const std::string& text);
// The account's check box, read on the GUI thread.
bool ticked(int account);

// The right to use the browser sessions, held by one worker at a time.
// While it is held the computer does not fall asleep on its own: a pass
// cut off by sleep would leave the list half worked off until morning.
struct SessionUse {
    std::unique_lock<std::mutex> lock;
    power::StayAwake awake{"Osvenka: 出品管理サイトで再出品の処理をしています"};
    ~SessionUse();
};
// Takes the right to use the browser sessions, telling the user when an
// earlier daily job still has it.
SessionUse use_sessions(const RunSignal& run);
// Tells common_data.power_use, where one listens, of a use of the power layer.
void tell_power_use(const std::string& what);

// The end of a worker that went wrong where it should not have: the user
// learns what happened and gets the window back.
void report_worker_failure(const RunSignal& run, const std::string& what, const std::string& user_text);

// What of the account's login is empty ("ログイン ID", "パスワード", both,
// or "" when both are filled): nothing could log it in, and no browser is
// opened for it.
std::string missing_credentials(int account);
// The ticked accounts whose ID or password is empty.
std::vector<int> accounts_without_credentials();
// Tells the seller which accounts are left out and why: a console line
// each, and one box for them all that the run does not wait for, so that
// the accounts that can run start at once.
void tell_left_out(const RunSignal& run, const std::vector<int>& accounts);
bool check_login(const RunSignal& run, int account);
// Makes sure the account has a logged-in browser. On failure it tells the
// user, restores the controls and returns false: the worker must end. `why`
// then gets the failure in one line, unless the window was closing.
bool prepare_account(const RunSignal& run, int account, std::string* why = nullptr);
// Quits the account's browser, opens a new one and logs in. Throws
// BrowserStartError, or PassError when the login fails; either way no
// browser of the attempt is left open.
void fresh_login(int account);
// Runs the account's pass; once more in a fresh browser after a new login
// when its failure is one a stale browser or an ended login explains.
void relist_with_recovery(int account, PassRecord& record);
