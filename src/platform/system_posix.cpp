#include "platform/system.h"
#include "platform/sockets.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace sys {

bool runs_as_root() { return ::geteuid() == 0; }

bool sockets_ready() { return true; }

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Arguments arrive as the bytes the caller gave, so argument 0 is the path.
std::string program_path(const char* argv0) { return argv0 ? argv0 : ""; }

std::string absolute_program_path(const std::string& program) {
    const std::filesystem::path p(program);
    std::error_code failed;
    if (p.has_parent_path()) {
        const auto full = std::filesystem::absolute(p, failed);
        if (!failed) return full.lexically_normal().string();
    }
    // Found through PATH: the system knows where it is.
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    const auto full = std::filesystem::absolute(p, failed);
    return failed ? program : full.string();
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string user_cache_dir() {
#if defined(__APPLE__)
    return env("HOME") + "/Library/Caches";
#else
    const std::string xdg = env("XDG_CACHE_HOME");
    return xdg.empty() ? env("HOME") + "/.cache" : xdg;
#endif
}

std::string user_state_dir() {
    // Without HOME there is no such folder: never "/.local/state" at the
    // root of the file system.
    const std::string home = env("HOME");
#if defined(__APPLE__)
    return home.empty() ? std::string() : home + "/Library/Application Support";
#else
    const std::string xdg = env("XDG_STATE_HOME");
    if (!xdg.empty()) return xdg;
    return home.empty() ? std::string() : home + "/.local/state";
#endif
}

void ensure_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor: this very one.
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) ::close(null_fd);
    }
}

char path_list_separator() { return ':'; }

void use_utf8_console() {}  // terminals take the program's bytes as they are

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

// Programs here read the proxy variables; http::Client does so itself.
SystemProxy system_proxy() { return {}; }

std::string trusted_roots_pem() { return {}; }

}  // namespace sys
