#include "platform/process.h"
#include "platform/system.h"
#include "platform/win_socket.h"
#include "platform/win_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

namespace proc {

namespace {

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE release() { return std::exchange(h, nullptr); }
};

std::wstring widen_argument(const std::string& arg) {
    try {
        return sys::widen(arg);
    } catch (const std::invalid_argument&) {
        throw SpawnError("cannot start a program with an argument that is not UTF-8");
    }
}

// A bare program name is looked up in PATH only: CreateProcess's own search
// would also try the current folder first. In each folder the name as
// given comes first, then with ".exe" when it has no extension; a folder
// may be written in quotes.
std::wstring find_program(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path wanted = sys::u8path(name);
    std::vector<fs::path> names{wanted};
    if (!wanted.has_extension()) names.push_back(wanted.wstring() + L".exe");
    const std::string path = sys::env("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(sys::path_list_separator(), start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        std::error_code ec;
        for (const fs::path& n : names)
            if (const fs::path candidate = sys::u8path(dir) / n; fs::is_regular_file(candidate, ec))
                return candidate.wstring();
    }
    throw SpawnError("cannot start " + name + ": not found in PATH");
}

// CreateProcess hands a batch file to cmd.exe, whose own parsing of the
// arguments no quoting here can make safe: such a file is never run.
bool is_batch_file(const std::wstring& program) {
    const std::wstring ext = std::filesystem::path(program).extension().wstring();
    return _wcsicmp(ext.c_str(), L".bat") == 0 || _wcsicmp(ext.c_str(), L".cmd") == 0;
}

struct Started {
    HANDLE process;
    HANDLE job;
    DWORD pid;
};

// Starts the program suspended, puts it into a job of its own that ends
// everything in it when its last handle closes (when this program ends,
// however it ends), and only then lets it run, so that nothing it starts can
// escape the job. The child inherits exactly the handles it is given.
Started start_child(const std::vector<std::string>& argv, HANDLE stdout_handle, bool search_path) {
    if (argv.empty()) throw SpawnError("no program given");
    const std::wstring program = search_path ? find_program(argv[0]) : widen_argument(argv[0]);
    if (is_batch_file(program)) throw SpawnError("cannot start " + argv[0] + ": batch files are not run");
    std::vector<std::wstring> args;
    for (const auto& a : argv) args.push_back(widen_argument(a));
    args[0] = program;
    std::wstring line = sys::command_line(args);
    if (line.size() >= 32767) throw SpawnError("cannot start " + argv[0] + ": the command line is too long");

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nul_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                              0, nullptr));
    Handle nul_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr));
    if (!nul_in.h || !nul_out.h) throw SpawnError("cannot open NUL: " + sys::error_text(GetLastError()));
    const HANDLE out = stdout_handle ? stdout_handle : nul_out.h;

    HANDLE inherit[3] = {nul_in.h, nul_out.h, out};
    const size_t inherit_count = out == nul_out.h ? 2 : 3;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attribute_buffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        throw SpawnError("cannot prepare a child's handles: " + sys::error_text(GetLastError()));
    struct AttributeList {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeList() { DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                   inherit_count * sizeof(HANDLE), nullptr, nullptr))
        throw SpawnError("cannot prepare a child's handles: " + sys::error_text(GetLastError()));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul_in.h;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = nul_out.h;
    si.lpAttributeList = attributes;

    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.h) throw SpawnError("cannot create a job object: " + sys::error_text(GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        throw SpawnError("cannot set up a job object: " + sys::error_text(GetLastError()));

    // No console of its own and none shared: Ctrl+C and a closed console
    // window reach the program, which then ends the child in order.
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &si.StartupInfo, &pi))
        throw SpawnError("cannot start " + argv[0] + ": " + sys::error_text(GetLastError()));
    Handle thread(pi.hThread);
    Handle process(pi.hProcess);
    // Inside a job that allows no job of its own (an older Windows, some
    // launchers and remote sessions) the child runs without one: stop()
    // then ends the tree of processes it started instead.
    if (!AssignProcessToJobObject(job.h, pi.hProcess)) {
        CloseHandle(job.h);
        job.h = nullptr;
    }
    if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
        const DWORD err = GetLastError();
        if (job.h) TerminateJobObject(job.h, 1);
        TerminateProcess(pi.hProcess, 1);
        throw SpawnError("cannot start " + argv[0] + ": " + sys::error_text(err));
    }
    return Started{process.release(), job.release(), pi.dwProcessId};
}

unsigned long long creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The processes started by `root` and by those, as open handles. A parent
// id may be one that Windows has handed out again: a process counts only
// when it was created after the parent it names.
std::vector<HANDLE> process_tree(DWORD root, HANDLE root_handle) {
    std::vector<std::pair<DWORD, DWORD>> links;  // child, parent
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        links.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    CloseHandle(snapshot);

    std::vector<std::pair<DWORD, unsigned long long>> parents{{root, creation_time(root_handle)}};
    std::vector<HANDLE> tree;
    for (size_t i = 0; i < parents.size(); ++i) {
        for (const auto& [child, parent] : links) {
            if (parent != parents[i].first || child == root) continue;
            const HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child);
            if (!h) continue;
            const unsigned long long created = creation_time(h);
            if (created < parents[i].second) {
                CloseHandle(h);
                continue;
            }
            tree.push_back(h);
            parents.emplace_back(child, created);
        }
    }
    return tree;
}

}  // namespace

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv) {
    const Started s = start_child(argv, nullptr, false);
    ChildProcess child(static_cast<int>(s.pid));
    child.process_ = s.process;
    child.job_ = s.job;
    child.reaped_ = false;
    return child;
}

void ChildProcess::reap_locked(bool block) {
    if (reaped_ || !process_) return;
    if (WaitForSingleObject(static_cast<HANDLE>(process_), block ? INFINITE : 0) == WAIT_OBJECT_0) reaped_ = true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    std::lock_guard lock(mutex_);
    if (pid_ < 0) return;
    // What the child started (a driver's browser, told to quit just before)
    // gets the grace period to end by itself, so that it can remove its
    // profile from %TEMP%; the child itself has no polite way to be asked.
    // The job outlives the child when the child's own children still run,
    // so it is ended even after the child has gone.
    if (job_) {
        const auto deadline = std::chrono::steady_clock::now() + grace;
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        while (std::chrono::steady_clock::now() < deadline &&
               QueryInformationJobObject(static_cast<HANDLE>(job_), JobObjectBasicAccountingInformation, &info,
                                         sizeof info, nullptr) &&
               info.ActiveProcesses > 1)
            Sleep(20);
        TerminateJobObject(static_cast<HANDLE>(job_), 1);
    } else if (process_) {
        const auto tree = process_tree(static_cast<DWORD>(pid_), static_cast<HANDLE>(process_));
        const auto deadline = std::chrono::steady_clock::now() + grace;
        for (HANDLE h : tree) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            WaitForSingleObject(h, static_cast<DWORD>(std::max<long long>(left.count(), 0)));
        }
        TerminateProcess(static_cast<HANDLE>(process_), 1);
        for (HANDLE h : tree) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
    }
    if (process_) {
        const auto ms = std::max<long long>(grace.count(), 100);
        WaitForSingleObject(static_cast<HANDLE>(process_), static_cast<DWORD>(ms));
        CloseHandle(static_cast<HANDLE>(process_));
    }
    if (job_) CloseHandle(static_cast<HANDLE>(job_));
    process_ = job_ = nullptr;
    pid_ = -1;
    reaped_ = true;
}

RunResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_raw = nullptr, write_raw = nullptr;
    if (!CreatePipe(&read_raw, &write_raw, &inheritable, 0))
        throw SpawnError("cannot create a pipe: " + sys::error_text(GetLastError()));
    Handle read_end(read_raw);
    Handle write_end(write_raw);
    SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);  // only the child's end goes to the child

    const bool bare_name = !argv.empty() && argv[0].find_first_of("/\\") == std::string::npos;
    const Started s = start_child(argv, write_end.h, bare_name);
    ChildProcess child(static_cast<int>(s.pid));
    child.process_ = s.process;
    child.job_ = s.job;
    child.reaped_ = false;
    CloseHandle(write_end.release());  // the pipe ends when the child's copy closes

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            child.stop(std::chrono::milliseconds(0));
            return result;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(read_end.h, nullptr, 0, nullptr, &available, nullptr)) break;  // every writer is gone
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        DWORD n = 0;
        if (!ReadFile(read_end.h, buf, available < sizeof buf ? available : sizeof buf, &n, nullptr) || n == 0) break;
        if (result.output.size() < 1024 * 1024) result.output.append(buf, n);
    }
    std::lock_guard lock(child.mutex_);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (WaitForSingleObject(static_cast<HANDLE>(child.process_), static_cast<DWORD>(left > 0 ? left : 0)) ==
        WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(static_cast<HANDLE>(child.process_), &code)) result.exit_code = static_cast<int>(code);
    }
    return result;  // the destructor ends whatever is left of the job
}

int free_loopback_port() {
    sockaddr_in addr{};
    try {
        const sys::SocketCloser socket{sys::loopback_socket(addr)};
        return ntohs(addr.sin_port);
    } catch (const std::runtime_error& e) {
        throw SpawnError(e.what());
    }
}

}  // namespace proc

namespace sys {

namespace {

// Quotes one argument so that the child's C runtime, which splits its
// command line by the rules of CommandLineToArgvW, reads it back unchanged:
// backslashes count only before a quote, where they are doubled.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');  // the closing quote follows
    out += L'"';
    return out;
}

}  // namespace

std::wstring command_line(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const auto& a : args) {
        if (!line.empty()) line += L' ';
        line += quote_argument(a);
    }
    return line;
}

}  // namespace sys
