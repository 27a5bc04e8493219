/*
 * Lets tests find the test child beside their own program, probe or kill a process by pid, and
 * wait for a condition, with Windows and POSIX versions behind the same signatures.
 */
#include "child_env.h"

#include "platform/system.h"

#include <fstream>
#include <random>
#include <thread>

#ifdef _WIN32
#include "platform/win_text.h"
#include <windows.h>
#else
#include <signal.h>
#include <cstdlib>
#endif

namespace childenv {

std::string test_program;

std::string child_path() {
    return sys::utf8(sys::u8path(sys::program_path(test_program.c_str())).parent_path() / OSVENKA_TEST_CHILD_NAME);
}

bool alive(long pid) {
#ifdef _WIN32
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    // Signal 0 delivers nothing; it only asks whether the pid can be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold ')' or spaces, so the last ')' is
    // sought: in "7 (a) b) Z 1" the state Z is two characters on. With no such line the process
    // counts as running.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
#endif
}

void kill_hard(long pid) {
#ifdef _WIN32
    const HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (h) {
        TerminateProcess(h, 9);
        CloseHandle(h);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(sys::widen(name).c_str(), sys::widen(value).c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // pred() is tested before the clock, so even a limit of zero tries it once.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace childenv
