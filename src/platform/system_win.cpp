#include "platform/system.h"
#include "platform/win_text.h"

#include <windows.h>
#include <wincrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>
#include <vector>

namespace sys {

bool runs_as_root() { return false; }


std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) throw std::invalid_argument("text is not UTF-8");
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    // A lone surrogate would otherwise become U+FFFD: another name.
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) throw std::invalid_argument("text is not valid UTF-16");
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string error_text(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    try {
        out = n ? narrow(std::wstring_view(text, n)) : std::string();
    } catch (const std::invalid_argument&) {
    }
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out.empty() ? "error " + std::to_string(code) : out;
}

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);  // Microsoft's order: the result first
    return tm;
}

// Arguments reach main() in the ANSI code page, which cannot hold every
// folder name (a Japanese one on a Western system); the module's own path
// can.
std::string program_path(const char* argv0) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return argv0 ? argv0 : "";
        if (n < buf.size()) {
            try {
                return narrow(std::wstring_view(buf.data(), n));
            } catch (const std::invalid_argument&) {
                return argv0 ? argv0 : "";
            }
        }
        if (buf.size() >= 32768) return argv0 ? argv0 : "";
        buf.resize(buf.size() * 2);
    }
}

std::string absolute_program_path(const std::string& program) {
    // program_path gives the module's own full path already.
    std::error_code failed;
    const auto full = std::filesystem::absolute(u8path(program), failed);
    return failed ? program : utf8(full);
}

std::string env(const char* name) {
    std::wstring wname;
    try {
        wname = widen(name);
    } catch (const std::invalid_argument&) {
        return {};
    }
    std::vector<wchar_t> buf(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            try {
                return narrow(std::wstring_view(buf.data(), n));
            } catch (const std::invalid_argument&) {
                return {};  // not text: as good as unset
            }
        }
        buf.resize(n);  // n is the size needed, with the terminator
    }
}

std::string user_cache_dir() {
    // The variable first, as every Windows program sees it; the known
    // folder when it is missing.
    if (std::string local = env("LOCALAPPDATA"); !local.empty()) return local;
    PWSTR path = nullptr;
    std::string out;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path) == S_OK) {
        try {
            out = narrow(path);
        } catch (const std::invalid_argument&) {
        }
    }
    CoTaskMemFree(path);
    return out;
}

std::string user_state_dir() { return user_cache_dir(); }

// A Windows program without a console has no standard handles, and a
// handle the program opens later never takes their place.
void ensure_standard_streams() {}

char path_list_separator() { return ';'; }

void use_utf8_console() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

void ignore_broken_pipe() {}

namespace {

// A text value of the user's Internet settings; empty when it is not there.
std::wstring internet_setting(const wchar_t* name) {
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0)
        return {};
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buf.data(), &bytes) != ERROR_SUCCESS) return {};
    return buf.data();
}

}  // namespace

// The manual proxy of Settings > Network & Internet > Proxy, which Windows
// keeps in these values; an automatic configuration script is not read.
SystemProxy system_proxy() {
    DWORD enabled = 0;
    DWORD bytes = sizeof enabled;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                     L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &bytes) != ERROR_SUCCESS ||
        enabled == 0)
        return {};
    try {
        return proxy_from_windows_settings(narrow(internet_setting(L"ProxyServer")),
                                           narrow(internet_setting(L"ProxyOverride")));
    } catch (const std::invalid_argument&) {
        return {};
    }
}

std::string trusted_roots_pem() {
    // The logical store: the user's trusted roots and the computer's,
    // those that group policy and company software added among them.
    const HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return {};
    std::string pem;
    const CERT_CONTEXT* cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        DWORD size = 0;
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr, &size))
            continue;
        std::string one(size, '\0');
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, one.data(), &size))
            continue;
        one.resize(size);
        pem += one;
    }
    CertCloseStore(store, 0);
    return pem;
}

}  // namespace sys
