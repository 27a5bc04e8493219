#include "platform/instance.h"

#include "platform/files.h"

#include <windows.h>

#include <string>
#include <utility>

namespace instance {

namespace {

HANDLE as_handle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

// The process's own top-level window that a user sees.
struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || GetWindow(window, GW_OWNER) != nullptr || !IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

Lock Lock::take(const std::filesystem::path& folder) {
    Lock lock;
    if (!files::create_private_folders(folder)) return lock;
    // Shared for reading and writing, so that a later copy can open it to
    // read the holder's number; the lock is a byte range of its own.
    HANDLE file = CreateFileW((folder / L"instance.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lock;
    lock.file_ = reinterpret_cast<std::intptr_t>(file);
    // The lock covers a byte far past the number, which stays readable.
    OVERLAPPED at{};
    at.Offset = 0x7fffffff;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        if (GetLastError() != ERROR_LOCK_VIOLATION) return lock;
        lock.state_ = State::Taken;
        char text[32] = {0};
        DWORD n = 0;
        OVERLAPPED start{};
        if (ReadFile(file, text, sizeof text - 1, &n, &start) && n > 0) lock.holder_ = std::strtol(text, nullptr, 10);
        return lock;
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
    DWORD written = 0;
    OVERLAPPED start{};
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, &start);
    lock.state_ = State::Held;
    return lock;
}

Lock::~Lock() {
    if (file_ != -1) CloseHandle(as_handle(file_));
}

Lock::Lock(Lock&& other) noexcept
    : state_(other.state_), file_(std::exchange(other.file_, -1)), requests_(std::exchange(other.requests_, -1)),
      holder_(other.holder_) {}

Lock& Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        if (file_ != -1) CloseHandle(as_handle(file_));
        state_ = other.state_;
        file_ = std::exchange(other.file_, -1);
        requests_ = std::exchange(other.requests_, -1);
        holder_ = other.holder_;
    }
    return *this;
}

void Lock::take_requests() {}

bool Lock::call_forward() const {
    // The copy the user just started may hand the foreground to another
    // process's window; the first copy could not take it on its own.
    if (state_ != State::Taken || holder_ <= 0) return false;
    Search search{static_cast<DWORD>(holder_), nullptr};
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return false;
    if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
    // Above the windows that cover it, also where the system gives the
    // foreground without restacking (Wine without a window manager).
    BringWindowToTop(search.found);
    return SetForegroundWindow(search.found) != 0;
}

}  // namespace instance
