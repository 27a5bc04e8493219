/*
 * Reads, creates and writes files through POSIX calls, with a size cap and regular files only for
 * reading, and owner-only permissions for what is written. Where a file is checked, the check goes
 * through the descriptor already open, so the file examined is the one then read or appended to.
 * Reading reports trouble by throwing ReadError; the other functions return false or nullptr. They
 * share no state.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace files {

std::string read_regular(const std::string& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer that never comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        // A path that runs through something other than a directory counts as missing, just like
        // an absent name.
        throw ReadError(err == ENOENT || err == ENOTDIR ? ReadError::Kind::Missing : ReadError::Kind::Unreadable,
                        "cannot open " + path + ": " + std::strerror(err));
    }
    // Closes the descriptor on each way out, the throws below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw ReadError(ReadError::Kind::Unreadable, "cannot examine " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw ReadError(ReadError::Kind::NotRegular, path + " is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > max_bytes)
        throw ReadError(ReadError::Kind::TooLarge, path + " is larger than " + std::to_string(max_bytes) + " bytes");

    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that came before any data is no failure, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ReadError(ReadError::Kind::Unreadable, "cannot read " + path + ": " + std::strerror(errno));
        if (n == 0) return text;
        // The file may grow after fstat; the limit holds all the same.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes)
            throw ReadError(ReadError::Kind::TooLarge, path + " is larger than " + std::to_string(max_bytes) + " bytes");
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Makes one level at a time: a/b/c creates a, then a/b, then a/b/c, each with mode 0700 unless it
// exists.
bool create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // mkdir also gives EEXIST for a plain file, so the finished path is examined; an empty path
    // fails here too.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A folder left readable by earlier versions becomes the user's alone;
    // one that belongs to someone else is left as it is.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(folder.c_str(), st.st_mode & 0700);
    return true;
}

std::FILE* open_private_append(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // The mode passed to open counts only for a file it creates; an existing one with 0644 is cut
    // to 0600 here.
    if ((st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0600);
    // On success the stream owns the descriptor and fclose closes it; on failure it must be closed
    // here.
    std::FILE* f = ::fdopen(fd, "ab");
    if (!f) ::close(fd);
    return f;
}

// Fills a temporary file beside the target and renames it into place, so readers find the old
// content or the new, never a part.
bool write_private_atomic(const std::filesystem::path& file, const std::string& content, std::string& error) {
    const auto temp = file.native() + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = std::string("cannot write ") + temp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    // write may take less than it is given: if 6 of 10 bytes go out, the next round sends 4 from
    // offset 6.
    while (ok && done < content.size()) {
        const auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok && ::fsync(fd) != 0) ok = false;
    const int err = errno;
    if (::close(fd) != 0 && ok) ok = false;
    if (ok && ::rename(temp.c_str(), file.c_str()) == 0) return true;
    error = std::string("cannot write ") + file.native() + ": " + std::strerror(ok ? errno : err);
    ::unlink(temp.c_str());
    return false;
}

}  // namespace files
