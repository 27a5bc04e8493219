// One daily job of the schedule, as the scheduler runs it at its time.
#pragma once

// A daily job relists straight away, as long as the account's last job
// went well; after a failed one it starts from a fresh browser and login.
// It never shows a message box and never lets anything escape: nobody may
// be at the computer, and the schedule must go on for every account and day.
void run_daily_job(int account, int hour, int minute);
