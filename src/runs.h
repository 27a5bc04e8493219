// The two run modes: relist now, or every day at a chosen time until stopped.
#pragma once

#include <atomic>
#include <memory>
#include <string>

// A run's end signal, which also tells its worker whether the window still
// shows that run (see common_data.current_run).
using RunSignal = std::shared_ptr<std::atomic<bool>>;

void start_now();
void thread_now(RunSignal run);
bool check_login(const RunSignal& run, int account);
// Makes sure the account has a logged-in browser. On failure it tells the
// user, restores the controls and returns false: the worker must end. `why`
// then gets the failure in one line, unless the window was closing.
bool prepare_account(const RunSignal& run, int account, std::string* why = nullptr);

void start_sch();
// The scheduling worker; `run` is this schedule's own stop signal, so that
// a stopped worker ends even when a new schedule has started meanwhile.
void thread_sch(RunSignal run);
void stop_sch();
// Shows the last daily job that failed, as the history has it, in the
// window's line for it; false when the history has none to show (or is not
// kept). GUI thread only.
bool show_last_failed_job();
// The line printed for a difference of seconds: "H:MM:SS", or
// "-1 day, H:MM:SS" when negative.
std::string format_difference(long long seconds);
