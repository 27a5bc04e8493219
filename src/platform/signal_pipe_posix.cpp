#include "platform/signal_pipe_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sigpipe {

namespace {

// A signal handler can reach nothing but what is static: the write end of
// each signal's pipe, set before its handler is installed.
std::atomic<int> write_ends[NSIG];

extern "C" void on_signal(int signo) {
    const int saved = errno;  // the interrupted code may be about to read it
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (signo > 0 && signo < NSIG) {
        [[maybe_unused]] const ssize_t n = ::write(write_ends[signo].load(), &byte, 1);
    }
    errno = saved;
}

}  // namespace

int route(std::initializer_list<int> signals) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : signals) {
        if (signo <= 0 || signo >= NSIG) continue;
        write_ends[signo].store(fds[1]);
        ::sigaction(signo, &sa, nullptr);
    }
    return fds[0];
}

int take(int fd) {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) return byte;
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

}  // namespace sigpipe
