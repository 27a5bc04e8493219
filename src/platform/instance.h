// One running copy of the program per user. The first copy takes a lock
// on a file in the user's own folder, which the system lets go when the
// copy ends, however it ends; a later copy finds it taken, asks the first
// to bring its window forward, and ends.
#pragma once

#include <cstdint>
#include <filesystem>

namespace instance {

class Lock {
public:
    enum class State {
        Held,         // this copy is the one
        Taken,        // another copy of this user holds it
        Unavailable,  // no lock could be taken there: every copy runs
    };

    // Tries to take the lock in `folder`, made when missing.
    static Lock take(const std::filesystem::path& folder);

    Lock() = default;
    ~Lock();
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    State state() const { return state_; }

    // Held: a descriptor that becomes readable when a later copy asks this
    // one to come forward, for an event loop to watch; -1 where the later
    // copy brings the window forward itself (Windows).
    int requests() const { return requests_; }
    // Reads away the requests that arrived.
    void take_requests();

    // Taken: asks the copy that holds the lock to come forward. False when
    // it could not be asked.
    bool call_forward() const;

private:
    State state_ = State::Unavailable;
    std::intptr_t file_ = -1;  // the locked file: a descriptor, or a HANDLE on Windows
    int requests_ = -1;
    long holder_ = 0;     // Taken: the process that holds the lock
};

}  // namespace instance
