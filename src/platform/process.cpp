#include "platform/process.h"

#include <utility>

// What a child's handle does alike on every system; starting, waiting and
// stopping are in the file of each system.

namespace proc {

ChildProcess::~ChildProcess() { stop(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    process_ = std::exchange(other.process_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        std::scoped_lock lock(mutex_, other.mutex_);
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, true);
        process_ = std::exchange(other.process_, nullptr);
        job_ = std::exchange(other.job_, nullptr);
    }
    return *this;
}

int ChildProcess::pid() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

bool ChildProcess::running() {
    std::lock_guard lock(mutex_);
    reap_locked(false);
    return pid_ > 0 && !reaped_;
}

}  // namespace proc
