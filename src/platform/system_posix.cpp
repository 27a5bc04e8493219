#include "platform/system.h"

#include <cstdlib>

namespace sys {

std::tm local_tm(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Arguments arrive as the bytes the caller gave, so argument 0 is the path.
std::string program_path(const char* argv0) { return argv0 ? argv0 : ""; }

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

char path_list_separator() { return ':'; }

void use_utf8_console() {}  // terminals take the program's bytes as they are

}  // namespace sys
