#include "platform/power.h"
#include "platform/win_text.h"

#include <windows.h>

#include <stdexcept>

namespace power {

StayAwake::StayAwake(const std::string& reason) {
    // A power request, not SetThreadExecutionState: it belongs to a handle,
    // not to the thread that took it, and powercfg /requests names it.
    std::wstring text;
    try {
        text = sys::widen(reason);
    } catch (const std::invalid_argument&) {
        text = L"Osvenka";
    }
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = text.data();
    HANDLE request = PowerCreateRequest(&context);
    if (request == INVALID_HANDLE_VALUE || request == nullptr) return;
    if (!PowerSetRequest(request, PowerRequestSystemRequired)) {
        CloseHandle(request);
        return;
    }
    handle_ = request;
}

StayAwake::~StayAwake() {
    if (!handle_) return;
    PowerClearRequest(static_cast<HANDLE>(handle_), PowerRequestSystemRequired);
    CloseHandle(static_cast<HANDLE>(handle_));
}

bool WakeTimer::available() { return true; }

WakeTimer::WakeTimer() : handle_(CreateWaitableTimerW(nullptr, TRUE, nullptr)) {}

WakeTimer::~WakeTimer() {
    if (!handle_) return;
    CancelWaitableTimer(static_cast<HANDLE>(handle_));
    CloseHandle(static_cast<HANDLE>(handle_));
}

bool WakeTimer::set(std::chrono::system_clock::time_point at) {
    if (!handle_) return false;
    // An absolute due time in 100 ns steps since 1601-01-01 UTC.
    constexpr long long unix_epoch_in_filetime = 116444736000000000LL;
    const auto since_unix = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    LARGE_INTEGER due;
    due.QuadPart = unix_epoch_in_filetime + since_unix * 10;
    // The last argument asks the system to resume from sleep for it; where
    // the power plan allows no wake timers, the call still succeeds and
    // GetLastError says so.
    return SetWaitableTimer(static_cast<HANDLE>(handle_), &due, 0, nullptr, nullptr, TRUE) != 0;
}

void WakeTimer::cancel() {
    if (handle_) CancelWaitableTimer(static_cast<HANDLE>(handle_));
}

bool WakeTimer::wait_for(std::chrono::milliseconds limit) {
    if (!handle_) return false;
    return WaitForSingleObject(static_cast<HANDLE>(handle_), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

}  // namespace power
