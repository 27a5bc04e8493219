// A small helper process that ends the process groups handed to it as soon
// as the program that started it is gone, however it went: a crash or a
// SIGKILL leaves no driver or browser behind. The helper holds one end of a
// socket pair whose other end lives only in the program; the kernel closes
// that end when the program dies, whatever the cause, and the helper reads
// the end of its input.
#pragma once

#include <mutex>

namespace proc {

class GroupWatchdog {
public:
    GroupWatchdog() = default;  // not running: watch() and forget() do nothing
    // Forks the helper. Call it before any thread starts: a forked child
    // keeps only the thread that forked. Throws SpawnError.
    static GroupWatchdog start();
    // Closing our end tells the helper to end what it still watches.
    ~GroupWatchdog();
    GroupWatchdog(const GroupWatchdog&) = delete;
    GroupWatchdog& operator=(const GroupWatchdog&) = delete;
    GroupWatchdog(GroupWatchdog&& other) noexcept;
    GroupWatchdog& operator=(GroupWatchdog&& other) noexcept;

    // The group led by `pgid` is ended when the program ends.
    void watch(int pgid) noexcept;
    // The group has ended: its number may be reused and must be left alone.
    void forget(int pgid) noexcept;
    int pid() const { return pid_; }

private:
    void send(int value) noexcept;
    std::mutex mutex_;
    int fd_ = -1;
    int pid_ = -1;
};

}  // namespace proc
