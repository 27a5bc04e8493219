// Before the first night on a seller's own site: every element and fact of
// the site that a pass relies on, checked in the order a pass meets them,
// and the relist and the delete rehearsed with nothing sent. The login is
// the one request the site may act on; the history is untouched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* check_site_argument = "--check-site";

// The accounts `--check-site=2,4` names (indices), in order, each once;
// nullopt for anything else than numbers 1 to 4 separated by commas. An
// empty text: every account.
std::optional<std::vector<int>> accounts_to_check(const std::string& text);

struct SiteCheckResult {
    // 0 when every check of every account held, 1 when any failed, 2 when
    // no check could run.
    int status = 2;
    std::vector<std::string> lines;  // as the console showed them
    std::filesystem::path report;    // empty: none was written
};

// Checks the accounts (indices; those without an ID are passed over where
// `all` is set, else named as such), one console line per check, a last
// line per account, and writes a report with a picture of each step into
// `report_folder`. Worker thread only: the window's fields are read
// through the GUI thread.
SiteCheckResult check_site(const std::vector<int>& accounts, bool all, const std::filesystem::path& report_folder);

// Where a check started now keeps its report: a folder of its own beside
// the history; empty where the system names no state folder.
std::filesystem::path site_check_folder();
