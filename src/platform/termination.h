// Requests from outside to end the program (Ctrl+C, a terminal that went
// away, a polite kill) turned into something an event loop can watch: the
// signal handler writes the signal's number into a pipe and does nothing
// else, so all the real work happens on the loop's own thread.
#pragma once

namespace term {

// Routes SIGINT, SIGTERM and SIGHUP into a pipe, once per process. Returns
// the pipe's read end (non-blocking), or -1 when no pipe could be made.
int route_termination_signals();

// The number of a signal waiting in the pipe, or 0 when none is.
int take_signal(int fd);

// The exit status a shell reports for a program ended by `signo`.
int exit_status_for(int signo);

}  // namespace term
