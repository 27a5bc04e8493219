#include "platform/watchdog.h"

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace proc {

namespace {

// The helper's whole life. It allocates nothing: a fixed table is plenty
// for the four browsers the program keeps at a time.
[[noreturn]] void watch_until_parent_ends(int fd) {
    // Away from the terminal's Ctrl+C and hang-up, which the program answers
    // itself; and a kill meant for the program (pkill osvenka finds both)
    // must not end the one process that outlives it to clean up.
    ::setpgid(0, 0);
    for (int signo : {SIGINT, SIGHUP, SIGTERM, SIGPIPE}) ::signal(signo, SIG_IGN);
    const int null = ::open("/dev/null", O_RDWR);
    for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null, std_fd);
    ::dup2(fd, 3);
    ::close_range(4, ~0U, 0);  // nothing of the program's stays open here, its X connection least of all

    constexpr int capacity = 256;
    int groups[capacity];
    int count = 0;
    for (;;) {
        int value = 0;
        const ssize_t n = ::read(3, &value, sizeof value);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof value)) break;  // the program is gone
        if (value > 0 && count < capacity) {
            groups[count++] = value;
        } else if (value < 0) {
            for (int i = 0; i < count; ++i)
                if (groups[i] == -value) groups[i--] = groups[--count];
        }
    }

    for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGTERM);
    for (int tick = 0; tick < 100; ++tick) {  // two seconds to end by themselves
        bool alive = false;
        for (int i = 0; i < count; ++i) alive = alive || ::kill(-groups[i], 0) == 0;
        if (!alive) ::_exit(0);
        ::usleep(20000);
    }
    for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    ::_exit(0);
}

}  // namespace

GroupWatchdog GroupWatchdog::start() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw SpawnError(std::string("socketpair: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw SpawnError(std::string("fork: ") + std::strerror(err));
    }
    if (pid == 0) {
        ::close(fds[1]);
        watch_until_parent_ends(fds[0]);
    }
    ::close(fds[0]);
    GroupWatchdog w;
    w.fd_ = fds[1];
    w.pid_ = pid;
    return w;
}

GroupWatchdog::~GroupWatchdog() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, WNOHANG);
}

GroupWatchdog::GroupWatchdog(GroupWatchdog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(std::exchange(other.pid_, -1)) {}

GroupWatchdog& GroupWatchdog::operator=(GroupWatchdog&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

void GroupWatchdog::send(int value) noexcept {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || value == 0) return;
    // MSG_NOSIGNAL: a helper that died must not take the program with it.
    while (::send(fd_, &value, sizeof value, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void GroupWatchdog::watch(int pgid) noexcept {
    if (pgid > 0) send(pgid);
}

void GroupWatchdog::forget(int pgid) noexcept {
    if (pgid > 0) send(-pgid);
}

}  // namespace proc
