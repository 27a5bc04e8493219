/*
 * Turns termination signals into bytes from one process-wide pipe, and into shell statuses: SIGINT
 * (2) gives 130.
 */
#include "platform/termination.h"

#include "platform/signal_pipe_posix.h"

#include <signal.h>

namespace term {

int route_termination_signals() {
    static const int read_end = sigpipe::route({SIGINT, SIGTERM, SIGHUP});
    return read_end;
}

int take_signal(int fd) { return sigpipe::take(fd); }

int exit_status_for(int signo) { return 128 + signo; }

}  // namespace term
