// What the list of ended, unsold auctions shows.
#pragma once

#include "platform/webdriver.h"

#include <optional>
#include <set>
#include <string>

// The rows of the list by their identities: the value of a row's checkbox,
// or its text where it has none.
struct ListRows {
    std::set<std::string> listed;
    std::set<std::string> ticked;  // rows a bulk action would take now
};

// The list's rows, read in one script call; nullopt when the list header
// control stands outside any table, so that rows cannot be told.
std::optional<ListRows> read_rows(wd::Session& s);
// The list page shows an empty list: no rows now, and none within the
// implicit wait.
bool shows_empty_list(wd::Session& s);
// The total that a count text of the list names, if it names a number.
std::optional<long long> count_in(const std::string& text);
