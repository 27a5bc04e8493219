// POSIX only: signals turned into bytes in a pipe, for an event loop to
// watch. The handler writes the signal's number and does nothing else, so
// all real work happens on the loop's own thread.
#pragma once

#include <initializer_list>

namespace sigpipe {

// Installs a handler for each of `signals` that writes the signal's number
// into a new pipe; returns the pipe's read end (non-blocking, closed on
// exec), or -1 when none could be made. A signal belongs to one pipe: the
// last call that names it.
int route(std::initializer_list<int> signals);

// The number of a signal waiting in the pipe, or 0 when none is.
int take(int fd);

}  // namespace sigpipe
