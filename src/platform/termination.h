// Requests from outside to end the program (Ctrl+C, a terminal that went
// away, a polite kill; on Windows Ctrl+C, Ctrl+Break, a closed console
// window, a logoff) turned into something an event loop can watch: the
// handler writes a signal's number into a pipe (a loopback socket on
// Windows) and does nothing else, so all the real work happens on the
// loop's own thread.
#pragma once

namespace term {

// Routes SIGINT, SIGTERM and SIGHUP (the console's events on Windows) into
// a pipe, once per process. Returns the read end (non-blocking) for a
// socket notifier, or -1 when none could be made.
int route_termination_signals();

// The number of a signal waiting in the pipe, or 0 when none is.
int take_signal(int fd);

// The exit status a shell reports for a program ended by `signo`
// (Windows: the status of a console program ended by Ctrl+C).
int exit_status_for(int signo);

}  // namespace term
