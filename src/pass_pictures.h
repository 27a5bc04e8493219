// What a pass saw where it went wrong: a picture of the page and its HTML,
// with the words of that step, kept beside the run history in a folder of
// the pass's own. Old ones go as old passes leave the history, and all of
// them together stay under a size, the oldest going first. Files only: the
// pages are taken by the pass's record, which knows the browser.
#pragma once

#include "history_types.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pictures {

// All the passes' pictures together stay under this.
inline constexpr std::uintmax_t kept_at_most = 200ull * 1024 * 1024;

// A pass as its folder names it: a history file started anew hands out its
// ids from 1 again, and the time keeps an old folder from passing for a new
// pass.
struct Pass {
    long long id = 0;
    history::Seconds started{};
    auto operator<=>(const Pass&) const = default;
};

// The words of one step's page.
struct Words {
    history::Seconds at{};
    int account = 0;          // 1 to 4
    std::string step;         // what the pass was doing
    std::string problem;      // what went wrong
    std::string looked_for;   // what it looked or waited for, and did not find
    std::string address;      // the page's address
    std::string no_picture;   // why the page could not be taken; empty when it was
};

// One step's page as kept.
struct Kept {
    Words words;
    std::filesystem::path picture;  // PNG; empty where none was taken
    std::filesystem::path html;     // empty where none was taken
};

// The folder beside the history file that holds every pass's pictures;
// empty where no history is kept.
std::filesystem::path root_beside(const std::filesystem::path& history_file);
std::filesystem::path folder_of(const std::filesystem::path& root, Pass pass);

// Keeps one step's page of the pass, after those kept before: the picture
// (PNG bytes; empty: none) and the page's HTML (empty: none). Gives the
// picture's path, or the words' file where there is no picture; empty
// where nothing could be written (a full disk, a read-only folder).
std::filesystem::path keep(const std::filesystem::path& root, Pass pass, const Words& words, const std::string& png,
                           const std::string& html);
// The pass's pages, in the order they were kept.
std::vector<Kept> of_pass(const std::filesystem::path& root, Pass pass);
// The passes that have pages kept, with how many each.
std::vector<std::pair<Pass, int>> passes_with_pages(const std::filesystem::path& root);
// Drops the pages of passes that began more than history::kept_for before
// `now`, then the oldest passes' until all that is left is at most
// `at_most` bytes. What cannot be removed is left for the next time.
void prune(const std::filesystem::path& root, history::Time now, std::uintmax_t at_most = kept_at_most);

// `text` with every occurrence of `secret` taken out: what the page kept of
// a password, wherever it put it, never reaches a file. A secret that is
// empty changes nothing.
std::string without_secret(std::string text, const std::string& secret);

}  // namespace pictures
