#include "platform/power.h"

namespace power {

// A desktop session inhibits sleep through its own services, which a
// program is not always allowed to reach, and waking from sleep takes the
// firmware's clock, which only root may set: the README says what a seller
// on Linux arranges instead.
StayAwake::StayAwake(const std::string&) {}
StayAwake::~StayAwake() = default;

bool WakeTimer::available() { return false; }

WakeTimer::WakeTimer() = default;
WakeTimer::~WakeTimer() = default;
bool WakeTimer::set(std::chrono::system_clock::time_point) { return false; }
void WakeTimer::cancel() {}
bool WakeTimer::wait_for(std::chrono::milliseconds) { return false; }

}  // namespace power
