// A small program for the process tests, started by them in one of these
// modes:
//   args A B ...        prints each argument as hex, one a line; on Windows
//                       also checks that the system's own splitter agrees
//   exit N              ends with status N
//   sleep               sleeps for a minute
//   where               prints the program's path and the user's cache folder
//   grandchild FILE     starts "sleep" the plain way, writes its pid to FILE
//   parent FILE         starts "sleep" as the program does its drivers (with
//                       a watchdog where one is needed), writes its pid to FILE
//   --version           prints a version unlike the one in its resources
#include "platform/process.h"
#include "platform/system.h"
#include "platform/watchdog.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win_text.h"
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void write_pid(const std::string& file, long pid) {
    const std::string tmp = file + ".tmp";
    std::ofstream(sys::u8path(tmp)) << pid;
    std::filesystem::rename(sys::u8path(tmp), sys::u8path(file));  // the reader never sees half a number
}

[[noreturn]] void sleep_a_minute() {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::exit(0);
}

// Starts this program in "sleep" mode without a group of its own: it stays
// in whatever group or job this one is in.
long start_plain(const std::string& self) {
#ifdef _WIN32
    std::wstring line = L"\"" + sys::widen(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(sys::widen(self).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(pi.dwProcessId);
#else
    std::string mode = "sleep";
    char* args[] = {const_cast<char*>(self.c_str()), mode.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, environ) != 0) return -1;
    return pid;
#endif
}

int run(const std::vector<std::string>& args) {
    const std::string self = sys::program_path(args[0].c_str());
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "args") {
        for (size_t i = 2; i < args.size(); ++i) std::printf("%s\n", hex(args[i]).c_str());
#ifdef _WIN32
        int n = 0;
        LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &n);
        bool same = split && static_cast<size_t>(n) == args.size();
        for (int i = 1; same && i < n; ++i) same = sys::narrow(split[i]) == args[static_cast<size_t>(i)];
        LocalFree(split);
        if (!same) std::printf("the system splits the command line otherwise\n");
#endif
        return 0;
    }
    if (mode == "exit" && args.size() > 2) return std::stoi(args[2]);
    if (mode == "sleep") sleep_a_minute();
    if (mode == "where") {
        // What a narrow main() is given: argument 0 in the ANSI code page.
        std::string argv0 = args[0];
#ifdef _WIN32
        const std::wstring wide = sys::widen(args[0]);
        const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::vector<char> ansi(static_cast<size_t>(n > 0 ? n : 1));
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), n, nullptr, nullptr);
        argv0 = ansi.data();
#endif
        std::printf("%s\n%s\n", sys::program_path(argv0.c_str()).c_str(), sys::user_cache_dir().c_str());
        return 0;
    }
    if (mode == "--version") {
        std::printf("TestChild 1.2.3.4\n");
        return 0;
    }
    if (mode == "grandchild" && args.size() > 2) {
        const long pid = start_plain(self);
        if (pid < 0) return 2;
        write_pid(args[2], pid);
        sleep_a_minute();
    }
    if (mode == "parent" && args.size() > 2) {
        auto watchdog = proc::GroupWatchdog::start();
        auto child = proc::ChildProcess::spawn({self, "sleep"});
        watchdog.watch(child.pid());
        write_pid(args[2], child.pid());
        sleep_a_minute();
    }
    return 64;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(sys::narrow(argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
