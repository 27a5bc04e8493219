#include "platform/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace term {

namespace {

// A signal handler can reach nothing but what is static; this is written
// once, before any handler is installed.
int write_end = -1;

extern "C" void on_signal(int signo) {
    const int saved = errno;  // the interrupted code may be about to read it
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(write_end, &byte, 1);
    errno = saved;
}

}  // namespace

int route_termination_signals() {
    static const int read_end = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        write_end = fds[1];
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signo, &sa, nullptr);
        return fds[0];
    }();
    return read_end;
}

int take_signal(int fd) {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

int exit_status_for(int signo) { return 128 + signo; }

}  // namespace term
