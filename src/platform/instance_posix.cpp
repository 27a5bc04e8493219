#include "platform/instance.h"

#include "platform/files.h"
#include "platform/signal_pipe_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace instance {

namespace {

// A later copy asks with SIGUSR1, whose default would end this one: the
// handler is in place before this copy's number is written where a later
// copy reads it.
int route_requests() {
    static const int read_end = sigpipe::route({SIGUSR1});
    return read_end;
}

}  // namespace

Lock Lock::take(const std::filesystem::path& folder) {
    Lock lock;
    if (!files::create_private_folders(folder)) return lock;
    const int fd = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lock;
    lock.file_ = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return lock;
        lock.state_ = State::Taken;
        char text[32] = {0};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n > 0) lock.holder_ = std::strtol(text, nullptr, 10);
        return lock;
    }
    lock.requests_ = route_requests();
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        lock.holder_ = 0;  // a later copy then cannot call this one forward, but still ends
    lock.state_ = State::Held;
    return lock;
}

Lock::~Lock() {
    if (file_ >= 0) ::close(static_cast<int>(file_));
}

Lock::Lock(Lock&& other) noexcept
    : state_(other.state_), file_(std::exchange(other.file_, -1)), requests_(std::exchange(other.requests_, -1)),
      holder_(other.holder_) {}

Lock& Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        if (file_ >= 0) ::close(static_cast<int>(file_));
        state_ = other.state_;
        file_ = std::exchange(other.file_, -1);
        requests_ = std::exchange(other.requests_, -1);
        holder_ = other.holder_;
    }
    return *this;
}

void Lock::take_requests() {
    if (requests_ < 0) return;
    while (sigpipe::take(requests_) != 0) {
    }
}

bool Lock::call_forward() const {
    // The number was written by the copy that holds the lock now: the
    // lock is let go only when that process ends.
    return state_ == State::Taken && holder_ > 1 && ::kill(static_cast<pid_t>(holder_), SIGUSR1) == 0;
}

}  // namespace instance
