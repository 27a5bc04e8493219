// What the platform tests share: the test child beside the test program, a
// look at whether a process still runs, a hard kill, the environment, and a
// folder of their own.
#pragma once

#include "temp_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace childenv {

// Set by the tests' main from its argument 0.
extern std::string test_program;

// The path of the test child, as UTF-8.
std::string child_path();

// True while the process runs (a zombie does not run).
bool alive(long pid);

// Ends the process alone, at once, without letting it clean up.
void kill_hard(long pid);

// Sets an environment variable of this process (and of the children it starts).
void set_env(const std::string& name, const std::string& value);

// Polls pred() until it holds or the time is up.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit);

using testenv::TempDir;

}  // namespace childenv
