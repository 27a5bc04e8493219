// What the list of ended, unsold auctions shows.
#pragma once

#include "history.h"
#include "platform/webdriver.h"
#include "round_rule.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A ticked row as its checkbox would be posted: by name and value, or by
// its value alone where the value tells the rows of the page apart.
struct TickedRow {
    std::string id;
    std::string name;
    std::string value;
    bool value_tells = false;
    // The auction id the row shows, where no other row shows it: pages
    // post that too, in place of the box.
    std::string shown;
    // Ids the row keeps in data- attributes, of the row or of its box, that
    // no other row keeps: pages whose boxes carry nothing post those.
    std::vector<std::string> tagged;
};

// What tells a row of the list from the others: its checkbox's name and
// value with the row's text (a row whose box is the same but whose auction
// changed is a new row), or the row's text where it has no checkbox.
struct RowIdentity {
    std::string text;
    bool has_box = false;
    std::string name, value;  // of its box
};
// The identity as the record keeps it: one key a row.
std::string row_key(const RowIdentity& row);

// The rows of the list by their identities: a row's checkbox by name and
// value with the row's text (a row whose box is the same but whose auction
// changed is a new row), or the row's text where it has no checkbox.
struct ListRows {
    std::set<std::string> listed;
    std::set<std::string> ticked;  // rows with a ticked checkbox
    // Ticked rows whose request can be told from the others'.
    std::vector<TickedRow> postable;
    // Every row whose checkbox is posted unlike any other's, ticked or not:
    // what a post can be seen to carry.
    std::vector<TickedRow> boxes;
    // Ticked boxes outside the rows that the delete would post too, as
    // "name=value".
    std::set<std::string> stray_ticks;
    bool ambiguous = false;  // two rows share one identity
    // What each row with a checkbox shows of its auction, by identity.
    std::map<std::string, history::Auction> auctions;
    // A list drawn as a grid that says how many rows it has: that number,
    // and how many distinct rows were read (scrolling its viewport where
    // it draws only those in view).
    struct GridRead {
        long long said = 0, read = 0;
    };
    std::optional<GridRead> grid;
    // Rows the grid has that could not be read: nothing may be decided on
    // what was read.
    bool rows_missing() const { return grid && grid->said >= 0 && grid->read != grid->said; }
};

// The list's rows, read in one script call, or, where the list is a grid
// that draws only the rows in view, by scrolling its viewport from top to
// bottom and back; nullopt when the list header control stands outside
// any table or grid, so that rows cannot be told.
std::optional<ListRows> read_rows(wd::Session& s);

// One look at the list page: the count and the rows, waited for together.
struct ListView {
    enum class Shows { Count, Empty, Unreadable } shows = Shows::Unreadable;
    std::optional<std::string> count_text;  // the count element's text, where there is one
    std::optional<ListRows> rows;           // nullopt when rows cannot be told
};
// Waits at most the implicit wait for a count that names more than 0, and
// takes the page as empty only when, once that wait is over, it is the list
// page with no rows and no count or a count of 0.
ListView look_at_list(wd::Session& s);
