#include "platform/log_file.h"

#include "platform/files.h"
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

void DailyLog::open_day(const std::string& day, std::chrono::system_clock::time_point now) {
    file_.reset();
    day_ = day;
    tried_ = now;
    const auto path = folder_ / sys::u8path(name_ + "-" + day + ".log");
    if (!files::create_private_folders(folder_)) return;
    file_.reset(files::open_private_append(path));
    if (file_) prune(path);
}

namespace {

// "YYYY-MM-DD": digits where a date has them, a month and a day that can be.
bool is_date(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    const int month = std::stoi(s.substr(5, 2)), day = std::stoi(s.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

// Only this log's own files count, "<name>-YYYY-MM-DD.log", whose names
// sort by date; the file in use is kept whatever its date (after the clock
// was set back it is not the newest), and the newest others fill the rest.
void DailyLog::prune(const std::filesystem::path& in_use) const {
    std::vector<std::filesystem::path> days;
    std::error_code ec;
    const std::string prefix = name_ + "-";
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string file;
        try {
            file = sys::utf8(it->path().filename());
        } catch (const std::exception&) {
            continue;  // a name that is no text (an unpaired surrogate on Windows) is no log of ours
        }
        if (file.size() == prefix.size() + 14 && file.rfind(prefix, 0) == 0 &&
            file.compare(file.size() - 4, 4, ".log") == 0 && is_date(file.substr(prefix.size(), 10)) &&
            it->path().filename() != in_use.filename() && it->is_regular_file(ec))
            days.push_back(it->path());
    }
    const size_t others = static_cast<size_t>(keep_ - 1);
    if (days.size() <= others) return;
    std::sort(days.begin(), days.end());
    for (size_t i = 0; i + others < days.size(); ++i) std::filesystem::remove(days[i], ec);
}

void DailyLog::write(const std::string& line, std::chrono::system_clock::time_point now) noexcept {
    try {
        std::lock_guard lock(mutex_);
        const std::string day = date_of(now);
        // A folder or file that could not be opened is tried again, though
        // not for every line; a clock set back counts as a minute gone.
        if (day != day_ || (!file_ && (now - tried_ >= std::chrono::minutes(1) || now < tried_))) open_day(day, now);
        if (!file_) return;
        std::fwrite(line.data(), 1, line.size(), file_.get());
        std::fputc('\n', file_.get());
        std::fflush(file_.get());
    } catch (...) {
        // the log must never stop the program
    }
}

}  // namespace logfile
