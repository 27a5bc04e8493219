// Preloaded into the real program by a test that waits for a time of day:
// moves the program's wall clock ahead by OSVENKA_CLOCK_AHEAD seconds, so
// that the time comes soon, and only the program's. A process of another
// name (the launcher that starts the program) keeps the real clock and
// passes the variables on; the program takes them out of its environment
// as it loads, so that the driver and the browser it starts keep the real
// clock. Clocks that time waits (CLOCK_MONOTONIC and the like) are never
// touched.
#include <dlfcn.h>
#include <errno.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long ahead = 0;

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void take_offset() {
    const char* a = std::getenv("OSVENKA_CLOCK_AHEAD");
    const char* name = std::getenv("OSVENKA_CLOCK_AHEAD_OF");
    if (!a || !name || std::strcmp(program_invocation_short_name, name) != 0) return;
    ahead = std::atoll(a);
    unsetenv("OSVENKA_CLOCK_AHEAD");
    unsetenv("OSVENKA_CLOCK_AHEAD_OF");
    unsetenv("LD_PRELOAD");
}

bool wall(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, struct timespec* ts) {
    static const auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    const int r = real(id, ts);
    if (r == 0 && wall(id)) ts->tv_sec += ahead;
    return r;
}

int gettimeofday(struct timeval* tv, void* tz) {
    static const auto real = next<int (*)(struct timeval*, void*)>("gettimeofday");
    const int r = real(tv, tz);
    if (r == 0) tv->tv_sec += ahead;
    return r;
}

time_t time(time_t* out) {
    static const auto real = next<time_t (*)(time_t*)>("time");
    const time_t t = real(nullptr) + ahead;
    if (out) *out = t;
    return t;
}

}  // extern "C"
