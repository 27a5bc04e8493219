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
        throw ReadError(err == ENOENT || err == ENOTDIR ? ReadError::Kind::Missing : ReadError::Kind::Unreadable,
                        "cannot open " + path + ": " + std::strerror(err));
    }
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ReadError(ReadError::Kind::Unreadable, "cannot read " + path + ": " + std::strerror(errno));
        if (n == 0) return text;
        // The file may grow after fstat; the limit holds all the same.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes)
            throw ReadError(ReadError::Kind::TooLarge, path + " is larger than " + std::to_string(max_bytes) + " bytes");
        text.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace files
