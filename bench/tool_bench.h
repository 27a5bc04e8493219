// What the benchmarks that drive the tool itself share: its window on the
// offscreen platform with a silent console, and the pauses at zero.
#pragma once

#include "common_data.h"
#include "main.h"
#include "platform/http.h"

#include <cstdlib>

namespace bench {

// Before the QApplication: offscreen, unless another platform is asked for.
inline void prepare_tool() {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    http::global_init();
}

// Once the QApplication exists.
inline void open_tool_window() {
    build_window();
    common_data.console = [](const std::string&) {};
}

// Every pause at zero but the implicit wait: a lookup right after a click
// may come before the page it leads to; a found element costs no waiting,
// the missing count at the end of a pass one second.
inline Timings zero_pauses() {
    Timings zero;
    zero.step_pause = zero.round_pause = zero.dialog_poll = std::chrono::milliseconds(0);
    zero.implicit_wait = std::chrono::milliseconds(1000);
    return zero;
}

}  // namespace bench
