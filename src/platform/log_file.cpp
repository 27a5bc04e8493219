#include "platform/log_file.h"

#include "platform/system.h"

#include <algorithm>
#include <vector>

namespace logfile {

namespace {

std::string date_of(std::chrono::system_clock::time_point t) {
    const std::tm tm = sys::local_tm(std::chrono::system_clock::to_time_t(t));
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

}  // namespace

DailyLog::DailyLog(std::filesystem::path folder, std::string name, int keep)
    : folder_(std::move(folder)), name_(std::move(name)), keep_(std::max(keep, 1)) {}

std::filesystem::path DailyLog::file_for(std::chrono::system_clock::time_point t) const {
    return folder_ / sys::u8path(name_ + "-" + date_of(t) + ".log");
}

void DailyLog::open_day(const std::string& day) {
    file_.reset();
    day_ = day;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const auto path = folder_ / sys::u8path(name_ + "-" + day + ".log");
#ifdef _WIN32
    file_.reset(_wfopen(path.c_str(), L"ab"));
#else
    file_.reset(std::fopen(path.c_str(), "ab"));
#endif
    prune();
}

// Only this log's own files count: "<name>-YYYY-MM-DD.log", whose names
// sort by date.
void DailyLog::prune() const {
    std::vector<std::filesystem::path> days;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = sys::utf8(it->path().filename());
        const std::string prefix = name_ + "-";
        if (file.size() == prefix.size() + 14 && file.rfind(prefix, 0) == 0 &&
            file.compare(file.size() - 4, 4, ".log") == 0 && it->is_regular_file(ec))
            days.push_back(it->path());
    }
    if (static_cast<int>(days.size()) <= keep_) return;
    std::sort(days.begin(), days.end());
    for (size_t i = 0; i + static_cast<size_t>(keep_) < days.size(); ++i) std::filesystem::remove(days[i], ec);
}

void DailyLog::write(const std::string& line, std::chrono::system_clock::time_point now) {
    std::lock_guard lock(mutex_);
    const std::string day = date_of(now);
    if (day != day_) open_day(day);
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fputc('\n', file_.get());
    std::fflush(file_.get());
}

}  // namespace logfile
