// What keeps a computer from sleeping through work it was left to do: a
// hold that keeps it awake while it lives, and a timer that wakes it from
// sleep at a moment. Where the system offers neither to a program (Linux
// leaves it to the session and the firmware), both do nothing and say so.
#pragma once

#include <chrono>
#include <string>

namespace power {

// Keeps the system from sleeping on its own while this object lives; the
// display may still turn off. Taken and let go on any thread.
class StayAwake {
public:
    // `reason` is what the system shows to whoever asks why it stays on.
    explicit StayAwake(const std::string& reason);
    ~StayAwake();
    StayAwake(const StayAwake&) = delete;
    StayAwake& operator=(const StayAwake&) = delete;
    // False when the system keeps no such hold for this program.
    bool held() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

// Wakes the system from sleep at a moment, once; set again for the next.
// Cancelled when set anew and when the object goes.
class WakeTimer {
public:
    WakeTimer();
    ~WakeTimer();
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;
    // Whether this system has such timers for a program at all.
    static bool available();
    // False when this system has no such timer or refused it.
    bool set(std::chrono::system_clock::time_point at);
    void cancel();
    // Waits up to `limit` for the moment to come; true once it has.
    bool wait_for(std::chrono::milliseconds limit);

private:
    void* handle_ = nullptr;
};

}  // namespace power
