// The site check from the window: 「サイトの確認」 beside 「処理開始」 checks
// the ticked accounts, the controls locked as during a run, and shows
// what it found in a window of its own.
#pragma once

#include "run_shared.h"

void start_check();
void thread_check(RunSignal run);
