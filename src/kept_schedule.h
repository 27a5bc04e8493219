// A daily schedule that outlives the program, when the seller asks for it:
// what is kept of it (in a small file of its own, never a password) and the
// log-on entry that starts the tool again, both made when a schedule is
// armed with the box ticked and both removed by Stop and by closing the
// window; what the next start may arm again, the job the computer missed
// meanwhile, and the lines that tell the seller. Below the schedule.
#pragma once

#include "history.h"
#include "platform/scheduler.h"

#include <array>
#include <atomic>
#include <optional>
#include <string>

// The argument the log-on entry starts the tool with.
inline constexpr const char* logon_argument = "--at-logon";

// Keeps the schedule and writes the log-on entry; false, with a line on
// the console, when either could not be done (then neither is left), and
// when `stopped` (Stop came first: nothing is kept). An entry the seller
// has switched off in the system's settings is said, and in `warning`.
bool keep_for_restart(const history::KeptSchedule& schedule, const std::atomic<bool>& stopped,
                      std::string* warning = nullptr);
// Removes both; a line on the console when the entry stays.
void forget_for_restart();
// The schedule kept for the next start, from its own file; none when
// nothing is kept, or the file cannot be read (said on the console).
std::optional<history::KeptSchedule> kept_schedule();
// The log-on entry's command line, none without one (for the tests).
std::optional<std::string> logon_entry();
// Writes the log-on entry again for the program that runs now, where it
// named another (the folder was moved); says so.
void renew_logon_entry();

// An account's login as default.ini gives it.
struct Login {
    std::string id, password;
};
// Why the kept schedule cannot be armed with these logins, in a sentence
// that names the account; none when it can.
std::optional<std::string> why_not_resumable(const history::KeptSchedule& kept, const std::array<Login, 4>& logins);
// "前回の定期実行を再開しました（毎日 22:00、アカウント1・2）"
std::string resumed_line(const history::KeptSchedule& kept);
// The moment of the account's job that passed while the program was not
// running and that must still run, once: the job's last moment, when it
// came after the schedule was armed and no daily pass of the account has
// completed since.
std::optional<sched::TimePoint> missed_moment(const history::KeptSchedule& kept, int account, sched::TimePoint now,
                                              history::Store& passes);
