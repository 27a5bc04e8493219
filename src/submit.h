// The two confirmed bulk actions of the list of ended, unsold auctions.
#pragma once

#include "list_page.h"
#include "round_rule.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// What became of a bulk action, and the rows its own request carried.
struct Sent {
    Outcome outcome = Outcome::Failed;
    std::set<std::string> carried;  // with Posted: never empty
};

// The browser gives no way to hold the delete's requests where they leave
// it (an endpoint that tells no DevTools address): nothing is deleted.
struct NoDeleteGate : std::runtime_error {
    NoDeleteGate();
};

// Has the page's watch of the tool's clicks put into every page the
// session opens from now on, before the page's own scripts run, where the
// endpoint takes it; elsewhere it goes in as the tool is about to click.
void watch_from_page_start(wd::Session& s);

// Sends the bulk-relist form for the ticked rows and accepts the site's
// confirmation dialog. Sent only when a request the tool's own click caused
// carried the ticked rows and the form's values as the tool set them, and
// the site judged it (an answer that shows the form again is a refusal).
// A failure is reported on the console.
Sent submit(wd::Session& s, const std::vector<TickedRow>& ticked);
// Deletes the ticked rows and accepts the confirmation dialog, as submit.
// The delete's request leaves only when every row it carries is one of
// `named` (the rows the relist before carried), its body can be read and
// it carries nothing else but what the page's forms held at the click:
// judged at the browser's network layer, where no page script reaches. Throws NoDeleteGate, before anything is clicked, where
// the browser cannot be held so;
// `listed` are the page's rows, by which a post's rows are known. A dialog
// that names more rows than were ticked (a select-all across the site) is
// dismissed and nothing is sent. ("delete" is reserved in C++.)
Sent delete_rows(wd::Session& s, const std::vector<TickedRow>& ticked, const std::vector<TickedRow>& listed,
                 const std::set<std::string>& named);
