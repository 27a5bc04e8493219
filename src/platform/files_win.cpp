/*
 * Does the same file work through the Windows API: capped reading of disk files, creating folders,
 * appending, and replacing a file in one step. Names arrive as UTF-8 or as native wide paths, and
 * the wide-character calls are used throughout. Reading throws ReadError, while the other
 * functions return false or nullptr. Access rights are not set here but come from the folder a
 * file lies in.
 */
#include "platform/files.h"
#include "platform/win_text.h"

#include <windows.h>

#include <stdexcept>

namespace files {

std::string read_regular(const std::string& path, std::size_t max_bytes) {
    std::wstring wide;
    try {
        wide = sys::widen(path);
    } catch (const std::invalid_argument&) {
        // A name that cannot be converted cannot belong to a file that this function could open,
        // so it is reported as missing.
        throw ReadError(ReadError::Kind::Missing, "cannot open " + path + ": the name is not UTF-8");
    }
    // Directories are sorted out before opening, because CreateFileW refuses them with an access
    // error when no backup flag is given, and they would then be reported as unreadable.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // The code is fetched before the message is built, since later calls may overwrite it.
        const DWORD err = GetLastError();
        throw ReadError(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ReadError::Kind::Missing
                                                                                    : ReadError::Kind::Unreadable,
                        "cannot open " + path + ": " + sys::error_text(err));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw ReadError(ReadError::Kind::NotRegular, path + " is not a regular file");

    // Full sharing lets other programs go on writing, renaming or deleting the file meanwhile;
    // without write sharing, a file that someone holds open for writing could not be opened at
    // all.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The file may have vanished since its attributes were read, so missing is told apart once
        // more.
        const DWORD err = GetLastError();
        throw ReadError(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ReadError::Kind::Missing
                                                                                    : ReadError::Kind::Unreadable,
                        "cannot open " + path + ": " + sys::error_text(err));
    }
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{h};

    // A pipe or a device (NUL, CON, COM1) would block or never end.
    if (GetFileType(h) != FILE_TYPE_DISK) throw ReadError(ReadError::Kind::NotRegular, path + " is not a regular file");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size))
        throw ReadError(ReadError::Kind::Unreadable, "cannot examine " + path + ": " + sys::error_text(GetLastError()));
    // Refuses a file that is too large before any of it is read.
    if (static_cast<unsigned long long>(size.QuadPart) > max_bytes)
        throw ReadError(ReadError::Kind::TooLarge, path + " is larger than " + std::to_string(max_bytes) + " bytes");

    std::string text;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr))
            throw ReadError(ReadError::Kind::Unreadable, "cannot read " + path + ": " + sys::error_text(GetLastError()));
        // A successful read of zero bytes marks the end of the file.
        if (n == 0) return text;
        // The file may grow after its size was read; the limit holds all the same.
        if (text.size() + n > max_bytes)
            throw ReadError(ReadError::Kind::TooLarge, path + " is larger than " + std::to_string(max_bytes) + " bytes");
        text.append(buf, n);
    }
}

bool create_private_folders(const std::filesystem::path& folder) {
    // Under %LOCALAPPDATA% the folders inherit the profile's access list,
    // which gives them to the user (and the system) alone.
    std::error_code ec;
    // The outcome is judged by the next line alone, so folders that already exist count as
    // success.
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

// Binary mode keeps "\n" from being turned into "\r\n". The caller closes the stream; nullptr
// means that it could not be opened.
std::FILE* open_private_append(const std::filesystem::path& file) { return _wfopen(file.c_str(), L"ab"); }

bool write_private_atomic(const std::filesystem::path& file, const std::string& content, std::string& error) {
    const std::wstring temp = file.native() + L".new";
    // Share mode 0 keeps everyone else out while the file is being written, and CREATE_ALWAYS
    // empties one left over from an interrupted run.
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot write " + sys::narrow(temp) + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD written = 0;
    // The chain stops at the first step that fails, so the flush happens only after a complete
    // write.
    bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
              written == content.size() && FlushFileBuffers(h);
    // Taken before CloseHandle, which may change the last error.
    DWORD err = GetLastError();
    // The handle must be closed before the move: it shares nothing, so renaming the file while it
    // is open would fail.
    CloseHandle(h);
    if (ok && MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    // Here writing went well and the move failed, so its error replaces the earlier one.
    if (ok) err = GetLastError();
    error = "cannot write " + sys::narrow(file.native()) + " (error " + std::to_string(err) + ")";
    DeleteFileW(temp.c_str());
    return false;
}

}  // namespace files
