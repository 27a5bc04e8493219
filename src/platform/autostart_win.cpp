/*
 * Keeps one autostart entry per name as a string value under the current user's Run key, whose
 * command lines Windows runs at log-on. Each function opens the key for itself, asking only for
 * the right it needs, and leaves closing it to Key. Names and arguments come in as UTF-8 and are
 * widened before they reach the registry. In add and remove, registry failures become Error with
 * the system's own text, while the reading functions answer none.
 */
#include "platform/autostart.h"
#include "platform/system.h"
#include "platform/win_text.h"

#include <windows.h>

namespace autostart {

namespace {

const wchar_t* const run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Turns the conversion's exception into Error, the one type the header promises to callers.
std::wstring value_name(const std::string& name) {
    try {
        return sys::widen(name);
    } catch (const std::invalid_argument&) {
        throw Error("the entry's name is not UTF-8");
    }
}

// Closes the handle on every way out, also when an Error is thrown. A handle that was never opened
// stays null and is skipped. Do not copy a Key: both copies would close the same handle.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

}  // namespace

void add(const std::string& name, const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::wstring> args{program.wstring()};
    try {
        for (const auto& a : arguments) args.push_back(sys::widen(a));
    } catch (const std::invalid_argument&) {
        throw Error("an argument is not UTF-8");
    }
    // The program is quoted even without a space: Windows reads an
    // unquoted path up to its first space, and a folder may be renamed.
    std::wstring line = L"\"" + args[0] + L"\"";
    // The program is already in the line, quoted by hand, so only the remaining arguments go to
    // command_line.
    args.erase(args.begin());
    if (!args.empty()) line += L" " + sys::command_line(args);
    Key key;
    // Opens the key when it exists and creates it otherwise, so a profile without a Run key works
    // too.
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key.h, nullptr);
    if (rc != ERROR_SUCCESS) throw Error("cannot open HKCU\\" + sys::narrow(run_key) + ": " + sys::error_text(rc));
    // The size is in bytes and counts the closing null: a line of 10 characters is stored as 22
    // bytes.
    rc = RegSetValueExW(key.h, value_name(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                        static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) throw Error("cannot write " + place(name) + ": " + sys::error_text(rc));
}

void remove(const std::string& name) {
    Key key;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &key.h);
    // Without a Run key there is no entry, which counts as removed, just like a missing value
    // below.
    if (rc == ERROR_FILE_NOT_FOUND) return;
    if (rc != ERROR_SUCCESS) throw Error("cannot open HKCU\\" + sys::narrow(run_key) + ": " + sys::error_text(rc));
    rc = RegDeleteValueW(key.h, value_name(name).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        throw Error("cannot remove " + place(name) + ": " + sys::error_text(rc));
}

std::optional<std::string> command(const std::string& name) {
    Key key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_QUERY_VALUE, &key.h) != ERROR_SUCCESS) return std::nullopt;
    const std::wstring value = value_name(name);
    DWORD type = 0, size = 0;
    // This first call passes no buffer and only asks for the type and the size in bytes.
    if (RegQueryValueExW(key.h, value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    // The entry exists but holds no text: an empty command line, not none.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::string();
    // The registry does not promise a closing null, so one more zeroed character is added: 20
    // bytes give a buffer of 11. The resize below then cuts the text at its first null.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key.h, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    text.resize(wcsnlen(text.c_str(), text.size()));
    return sys::narrow(text);
}

std::optional<std::string> switched_off(const std::string& name) {
    // Explorer keeps what Task Manager's Startup tab says beside the Run
    // key: 12 bytes a value, the first even while on, odd once switched off.
    Key key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", 0,
                      KEY_QUERY_VALUE, &key.h) != ERROR_SUCCESS)
        return std::nullopt;
    BYTE state[16] = {};
    DWORD type = 0, size = sizeof state;
    // A value that is missing, of another type or too long for the buffer counts as switched on. A
    // first byte of 2 has its lowest bit clear and means on; 3 has it set and means off.
    if (RegQueryValueExW(key.h, value_name(name).c_str(), nullptr, &type, state, &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size == 0 || (state[0] & 1) == 0)
        return std::nullopt;
    return "タスク マネージャーを開き（Ctrl＋Shift＋Esc）、「スタートアップ アプリ」で " + name +
           " を右クリックして「有効にする」を選んでください。";
}

std::string place(const std::string& name) {
    return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run (" + name + ")";
}

}  // namespace autostart
