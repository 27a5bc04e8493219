// Relisting every day at a chosen time: the schedule's start and stop
// buttons, its polling worker, and the kept schedule armed again.
#pragma once

#include "history.h"
#include "run_shared.h"

#include <optional>
#include <string>

void start_sch();
// A schedule that is armed again as the program starts: the kept one.
struct ScheduleStart {
    std::optional<history::KeptSchedule> resumed;
};
// The scheduling worker; `run` is this schedule's own stop signal, so that
// a stopped worker ends even when a new schedule has started meanwhile.
void thread_sch(RunSignal run, ScheduleStart how = {});
// Stop: the schedule ends, and is not armed again after a restart.
void stop_sch();
// As the program starts (GUI thread): arms the kept schedule again, as its
// start did, without the ten minutes' margin, or says why it cannot. A
// start by the log-on entry with nothing kept removes that entry.
void resume_sch(bool at_logon);
// The line printed for a difference of seconds: "H:MM:SS", or
// "-1 day, H:MM:SS" when negative.
std::string format_difference(long long seconds);
