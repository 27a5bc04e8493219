#include "platform/browser_places.h"
#include "platform/driver_installer.h"
#include "platform/system.h"
#include "platform/win_text.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace drv {

namespace {

// The App Paths entry that Chrome's installer writes, for the user or for
// the whole machine: its default value is the path of chrome.exe, plain or
// with %VARIABLES% (REG_EXPAND_SZ, expanded here), perhaps in quotes.
// `view` picks the 64-bit or the 32-bit registry of the machine, where a
// 32-bit installer may have written it.
std::string registered_chrome(HKEY root, DWORD view) {
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
    const DWORD flags = RRF_RT_REG_SZ | view;  // a REG_EXPAND_SZ comes back expanded as REG_SZ
    DWORD bytes = 0;
    if (RegGetValueW(root, key, nullptr, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0) return {};
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key, nullptr, flags, nullptr, buf.data(), &bytes) != ERROR_SUCCESS) return {};
    std::wstring path(buf.data());
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
    try {
        return sys::narrow(path);
    } catch (const std::invalid_argument&) {
        return {};  // not a name this program can pass on unchanged
    }
}

// The version Windows shows in a file's properties, "a.b.c.d".
std::string resource_version(const std::string& program) {
    std::wstring path;
    try {
        path = sys::widen(program);
    } catch (const std::invalid_argument&) {
        return {};
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
        return {};
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace

UsualPlaces usual_places() {
    UsualPlaces p;
    const std::pair<HKEY, DWORD> entries[] = {{HKEY_CURRENT_USER, 0},
                                              {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY},
                                              {HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY}};
    for (const auto& [root, view] : entries)
        if (std::string path = registered_chrome(root, view);
            !path.empty() && std::find(p.browser_candidates.begin(), p.browser_candidates.end(), path) ==
                                 p.browser_candidates.end())
            p.browser_candidates.push_back(path);
    for (const char* folder : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"})
        if (std::string base = sys::env(folder); !base.empty())
            p.browser_candidates.push_back(sys::utf8(sys::u8path(base) / "Google" / "Chrome" / "Application" / "chrome.exe"));
    p.driver_candidates = {"chromedriver.exe"};
    p.platform = sizeof(void*) == 8 ? "win64" : "win32";
    return p;
}

const char* driver_file_name() { return "chromedriver.exe"; }

// chrome.exe --version opens a browser window instead of printing; the
// version resource tells without starting anything. A driver without one
// is asked.
std::string program_version(const std::string& program) {
    if (std::string v = resource_version(program); !v.empty()) return v;
    return version_by_running(program);
}

}  // namespace drv
