// Child processes started from an argument vector, never through a shell.
// Each child is put, with everything it starts, into a group of its own (a
// process group; on Windows a Job Object that ends with the program), so
// that stopping it also stops whatever it started (a driver's browser, for
// one).
#pragma once

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace proc {

struct SpawnError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts argv[0] (a path) with its output discarded.
    static ChildProcess spawn(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    int pid() const;
    bool running();
    // Asks the whole group to end, waits up to `grace`, then kills it. (A
    // windowless child on Windows cannot be asked: its job ends at once.)
    // Safe to call from any thread, any number of times.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    friend struct RunResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);
    explicit ChildProcess(int pid) : pid_(pid) {}
    void reap_locked(bool block);
    mutable std::mutex mutex_;
    int pid_ = -1;
    bool reaped_ = true;
    // Windows only (null elsewhere): the process's handle and its job's.
    void* process_ = nullptr;
    void* job_ = nullptr;
};

struct RunResult {
    int exit_code = -1;   // -1 when killed or timed out
    std::string output;   // standard output
};

// Runs a program to its end and returns what it printed. Looks the program
// up on PATH when it has no folder part. Throws SpawnError when it cannot
// start.
RunResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

}  // namespace proc
