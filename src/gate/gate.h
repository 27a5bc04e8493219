// The gate: sending the two confirmed bulk actions, knowing whether they
// were really sent and for which rows, and letting a delete leave the
// browser only when it deletes what the relist before it carried. "Sent"
// is what every delete rests on; it is read from the action's own request
// as it leaves, never from the button or from whatever else the page sends.
//
// The folder, each part on its own:
//   request_pairs — what a request carries (query, form, multipart, JSON);
//   judge         — whether a request is the relist, whether a delete may go;
//   page_note     — the page's note of the click (src/page/watch_posts.js);
//   action_hold   — the hold on the tab's requests at the network layer;
//   settle        — how a click settles, from the note, the hold and the time;
//   click.cpp     — the click, its dialog and the loop that asks settle.
//
// Every check a delete passes before it may leave, in order:
//   1. The round's rule (round_rule's decide) chose a delete: the relist
//      before carried rows, the rows the header control ticked are among
//      them, no two rows share an identity and no box outside the rows is
//      ticked.
//   2. The endpoint gives the browser's network layer (a DevTools socket):
//      else NoDeleteGate, before anything is clicked.
//   3. The page's watch is armed, and the hold on every request of the tab
//      (its frames, workers and the windows it opens) is in place: else
//      nothing is clicked.
//   4. The confirmation dialog names no more rows than were ticked: else
//      it is dismissed.
//   5. At the network layer, each request of the tab: an image, style,
//      script or font, or a page fetched without a query, goes unjudged;
//      the tool's own reload of the page after a delete that came to
//      nothing goes (ActionHold::leave); every other request goes only when
//      its body can be read, it names at least one row, every row it names
//      is one the relist carried, and it carries nothing else but what the
//      page's forms held at the click (judge_delete_request).
//   6. Once one request carried a row it may not, nothing more of the
//      round goes, and a request whose judging fails is stopped.
#pragma once

#include "gate/settle.h"
#include "list_page.h"

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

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
// Deletes the ticked rows and accepts the confirmation dialog, as submit,
// through the checks above; `named` are the rows the relist before
// carried, `listed` the page's rows, by which a post's rows are known.
// Throws NoDeleteGate, before anything is clicked, where the browser
// cannot be held. ("delete" is reserved in C++.)
Sent delete_rows(wd::Session& s, const std::vector<TickedRow>& ticked, const std::vector<TickedRow>& listed,
                 const std::set<std::string>& named);

// The two bulk actions rehearsed, for the site check. From the moment it
// is made until it ends, every request of the tab that writes or carries a
// query is held at the network layer and refused there: the site receives
// nothing. Each action is clicked as a pass clicks it, its confirmation
// accepted, its requests judged as the action's own would be, and the
// page then loaded anew. Throws NoDeleteGate where the endpoint gives no
// network layer; the actions throw wd::Error where a step fails.
struct Rehearsal {
    std::optional<std::string> dialog;  // the confirmation; nullopt: none came
    // What would have left: a relist's rows carried with the form's
    // values; a delete's rows, or why it would have been stopped; how many
    // requests were kept from the site.
    HoldLook seen;
};
class ActionHold;
class Rehearsing {
public:
    explicit Rehearsing(wd::Session& s);
    ~Rehearsing();
    Rehearsing(const Rehearsing&) = delete;
    Rehearsing& operator=(const Rehearsing&) = delete;
    Rehearsal relist(const std::vector<TickedRow>& ticked);
    Rehearsal remove(const std::vector<TickedRow>& listed, const std::set<std::string>& named);
    // Requests kept from the site since the hold began.
    int refused() const;

private:
    Rehearsal click(const char* css);
    wd::Session& s_;
    std::unique_ptr<ActionHold> hold_;
};
