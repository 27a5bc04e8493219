// The site check's report: one HTML file with every check, its mark and
// what was found, and a picture of the page at each step beside it. No
// file of it holds a password: the pictures are the browser's own, where a
// password shows as dots, and no page's HTML is kept.
#pragma once

#include "platform/webdriver.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// One check as the report keeps it.
struct CheckEntry {
    int account;
    bool ok;
    std::string line;     // as the console shows it
    std::string picture;  // the file beside the report; empty: none could be taken
};

// The report: one HTML file, its pictures beside it. Written anew after
// every account, so that a check cut short still leaves what it saw.
class CheckReport {
public:
    explicit CheckReport(std::filesystem::path folder);
    std::filesystem::path file() const { return folder_ / "report.html"; }
    bool usable() const { return usable_; }

    // The page as the browser shows it, beside the report: the file's
    // name, or empty where none could be taken.
    std::string picture(wd::Session& s);
    void add(CheckEntry e) {
        if (on_line) on_line(e.line);
        entries_.push_back(std::move(e));
    }
    std::function<void(const std::string&)> on_line;  // told each line as it is added
    void write(const std::string& started) const;

private:
    std::filesystem::path folder_;
    bool usable_ = false;
    int pictures_ = 0;
    std::vector<CheckEntry> entries_;
};
