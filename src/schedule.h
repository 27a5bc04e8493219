// Relisting every day at a chosen time: the schedule's start and stop
// buttons, its polling worker, and each daily job with its late start and
// its notice.
#pragma once

#include "run_shared.h"

#include <string>

void start_sch();
// The scheduling worker; `run` is this schedule's own stop signal, so that
// a stopped worker ends even when a new schedule has started meanwhile.
void thread_sch(RunSignal run);
void stop_sch();
// The line printed for a difference of seconds: "H:MM:SS", or
// "-1 day, H:MM:SS" when negative.
std::string format_difference(long long seconds);
