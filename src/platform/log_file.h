// A log kept in files of one day each ("<name>-YYYY-MM-DD.log", local
// date) in one folder, of which only the newest few are kept.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace logfile {

class DailyLog {
public:
    // Nothing is created before the first line. `keep` files at most stay
    // in the folder, the day's own among them.
    DailyLog(std::filesystem::path folder, std::string name, int keep);
    DailyLog(const DailyLog&) = delete;
    DailyLog& operator=(const DailyLog&) = delete;

    // Appends the line to the file of the local date of `now`; written
    // through at once, so that a crash loses nothing. The folder and file
    // are the user's alone. A file that cannot be opened is skipped and
    // tried again with a line at least a minute later: the log must never
    // stop the program, and never throws.
    void write(const std::string& line, std::chrono::system_clock::time_point now) noexcept;

    // The file of the local date of `t`.
    std::filesystem::path file_for(std::chrono::system_clock::time_point t) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    void open_day(const std::string& day, std::chrono::system_clock::time_point now);
    void prune(const std::filesystem::path& in_use) const;

    std::filesystem::path folder_;
    std::string name_;
    int keep_;
    std::mutex mutex_;
    std::string day_;  // the date of the open file
    std::unique_ptr<std::FILE, Closer> file_;
    std::chrono::system_clock::time_point tried_;  // when a file was last opened, or tried
};

}  // namespace logfile
