// Relisting now: the start button of 「今すぐ再出品する」 and its worker,
// which goes through the ticked accounts in order.
#pragma once

#include "run_shared.h"

void start_now();
void thread_now(RunSignal run);
