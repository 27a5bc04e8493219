/*
 * Starts programs with posix_spawn, each as the leader of a new process group, then stops them or
 * captures their output. spawn() and run_capture() both go through spawn_child(), which sets up
 * group, signals and descriptors; stop() signals the negated pid and so depends on that group.
 * Under mutex_, reaped_ records that waitpid has nothing more to collect, and a pid_ of -1 that
 * nothing is left to signal.
 */
#include "platform/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace proc {

namespace {

struct SpawnAttr {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttr() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttr() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The pointers borrow from argv, which must outlive the result; the null ends the list for exec.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

int spawn_child(const std::vector<std::string>& argv, int stdout_fd, bool search_path) {
    if (argv.empty()) throw SpawnError("no program given");
    SpawnAttr sa;
    // Group 0 means the child's own pid becomes its group id, which is what lets stop() use
    // kill(-pid_).
    posix_spawnattr_setpgroup(&sa.attr, 0);
    // Ignored signals and the signal mask survive exec, so without these resets a child could
    // start deaf to the SIGTERM that stop() sends.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&sa.actions, stdout_fd, 1);
    else posix_spawn_file_actions_addopen(&sa.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
    auto args = c_argv(argv);
    pid_t pid = -1;
    // Both calls return the error number instead of setting errno, hence strerror(rc).
    const int rc = search_path ? posix_spawnp(&pid, args[0], &sa.actions, &sa.attr, args.data(), environ)
                               : posix_spawn(&pid, args[0], &sa.actions, &sa.attr, args.data(), environ);
    if (rc != 0) throw SpawnError("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

}  // namespace

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv) {
    ChildProcess child(spawn_child(argv, -1, false));
    // The constructor leaves reaped_ true, which would turn reap_locked() into a no-op.
    child.reaped_ = false;
    return child;
}

// The caller holds mutex_. ECHILD means there is no such child left to wait for, so it counts as
// reaped; pid_ stays, because the group may still need a signal.
void ChildProcess::reap_locked(bool block) {
    if (reaped_ || pid_ < 0) return;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    std::lock_guard lock(mutex_);
    if (pid_ < 0) return;
    // The group outlives its leader when the leader's children are still
    // running, so it is signalled even after the leader has been reaped.
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        // Reaping comes before the group check: an unreaped leader still counts as a member, and
        // kill with signal 0 would go on succeeding.
        reap_locked(false);
        const bool group_alive = ::kill(-pid_, 0) == 0;
        if (reaped_ && !group_alive) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            reap_locked(true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    reaped_ = true;
}

RunResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(std::string("pipe: ") + std::strerror(errno));
    Fd read_end{fds[0]};
    Fd write_end{fds[1]};
    ChildProcess child(spawn_child(argv, write_end.fd, argv[0].find('/') == std::string::npos));
    child.reaped_ = false;
    ::close(write_end.fd);
    // While this end stayed open, read() would never report end of file; -1 keeps ~Fd from closing
    // the number a second time.
    write_end.fd = -1;

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            child.stop(std::chrono::milliseconds(0));
            return result;
        }
        pollfd p{read_end.fd, POLLIN, 0};
        const int pr = ::poll(&p, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) continue;
        const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the cap, output is still read but dropped, so the child never blocks on a full
        // pipe. The size is checked before appending: 1048575 bytes plus a full buffer gives
        // 1052671.
        if (result.output.size() < 1024 * 1024) result.output.append(buf, static_cast<size_t>(n));
    }
    std::lock_guard lock(child.mutex_);
    int status = 0;
    // End of output can come before the exit, so the rest of the timeout is spent polling for the
    // status. If it runs out, the lock is released before child is destroyed, and stop() can take
    // it.
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = ::waitpid(child.pid_, &status, WNOHANG);
        if (r == child.pid_) {
            child.reaped_ = true;
            child.pid_ = -1;
            result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result;  // the destructor kills it
}

int free_loopback_port() {
    Fd s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) throw SpawnError(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname() then reads the choice back.
    addr.sin_port = 0;
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw SpawnError(std::string("bind: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

}  // namespace proc
