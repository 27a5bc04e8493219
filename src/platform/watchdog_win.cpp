#include "platform/watchdog.h"

#include <utility>

namespace proc {

// On Windows every child already runs in a job object that the system ends
// when this program's last handle to it closes, which happens however the
// program ends: there is nothing left for a helper process to watch.

GroupWatchdog GroupWatchdog::start() { return GroupWatchdog(); }

GroupWatchdog::~GroupWatchdog() = default;

GroupWatchdog::GroupWatchdog(GroupWatchdog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(std::exchange(other.pid_, -1)) {}

GroupWatchdog& GroupWatchdog::operator=(GroupWatchdog&& other) noexcept {
    fd_ = std::exchange(other.fd_, -1);
    pid_ = std::exchange(other.pid_, -1);
    return *this;
}

void GroupWatchdog::watch(int) noexcept {}
void GroupWatchdog::forget(int) noexcept {}
void GroupWatchdog::send(int) noexcept {}

}  // namespace proc
