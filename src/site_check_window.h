// The site check's result in a window of its own: every line as the
// console showed it, and a button that opens the report.
#pragma once

#include "site_check.h"

// GUI thread only; the window closes itself and goes with the main one.
void show_site_check(const SiteCheckResult& result);
