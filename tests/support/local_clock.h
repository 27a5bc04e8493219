// Local dates and times for tests, and a time zone with summer time to put
// day arithmetic to the test. Needs nothing but the C++ library.
#pragma once

#include <chrono>
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testenv {

// A local date and time as a time point.
inline std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                        int second = 0, int micros = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

// The local time `days_ago` days before today, at hour:minute, to the whole
// second as the history keeps times: the day as the seller's clock shows it,
// whatever zone the tests run in (in Tokyo, a day begun at UTC midnight would
// put 08:59 on the day before). Noon unless told: far from either midnight.
inline std::chrono::system_clock::time_point local_day(int days_ago, int hour = 12, int minute = 0) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    tm.tm_mday -= days_ago;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Central European time for the C library of this process: summer time
// from the last Sunday of March, 02:00, to the last Sunday of October, 03:00.
// False when the system cannot give this process that zone.
inline bool use_berlin_time() {
#ifdef _WIN32
    // The C library's TZ knows only the United States' rules for summer
    // time; the system's zone has the real ones. The test's runner sets it
    // (Wine takes it from the host's TZ), and the library is told to use it.
    _putenv_s("TZ", "");
    _tzset();
    TIME_ZONE_INFORMATION zone{};
    return GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID && zone.Bias == -60 && zone.DaylightBias == -60;
#else
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // A zone the system does not know reads as UTC, silently: check that
    // winter and summer noon UTC show as 13:00 and 14:00.
    for (const auto& [utc, hour] : {std::pair<std::time_t, int>{1799928000, 13}, {1815652800, 14}}) {
        std::tm tm{};
        localtime_r(&utc, &tm);
        if (tm.tm_hour != hour) return false;
    }
    return true;
#endif
}

}  // namespace testenv
