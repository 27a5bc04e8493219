// The two confirmed bulk actions of the list of ended, unsold auctions.
#pragma once

#include "list_page.h"
#include "round_rule.h"

#include <set>
#include <string>
#include <vector>

// What became of a bulk action, and the rows its own request carried.
struct Sent {
    Outcome outcome = Outcome::Failed;
    std::set<std::string> carried;  // with Posted: never empty
};

// Sends the bulk-relist form for the ticked rows and accepts the site's
// confirmation dialog. A failure is reported on the console.
Sent submit(wd::Session& s, const std::vector<TickedRow>& ticked);
// Deletes the ticked rows and accepts the confirmation dialog, as submit;
// a dialog that names more rows than were ticked (a select-all across
// the site) is dismissed and nothing is sent. ("delete" is reserved in C++.)
Sent delete_rows(wd::Session& s, const std::vector<TickedRow>& ticked);
