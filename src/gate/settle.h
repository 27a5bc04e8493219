// How a bulk action's click settles: from what the page noted, what the
// browser's network layer saw leave and the time waited, the outcome and
// the one line that tells the seller why. Pure: the click's loop feeds it
// a look at each turn until it answers.
#pragma once

#include "gate/judge.h"
#include "gate/page_note.h"
#include "round_rule.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

// What became of a bulk action, and the rows its own request carried.
struct Sent {
    Outcome outcome = Outcome::Failed;
    std::set<std::string> carried;  // with Posted: never empty
};

// What the network layer has seen of the action's requests so far.
struct HoldLook {
    bool relisting = false;
    std::set<std::string> carried;  // rows of the requests that went
    int going = 0;                  // of those, not answered yet
    int status = 0;                 // the worst answer
    bool unanswered = false;        // one of them failed on its way
    StopReason stopped = StopReason::None;  // why the first request was stopped
    std::string key;                        // with Extra: the field no form held
    bool poisoned = false;  // a request carried a row it may not: nothing more of the round goes
    int refused = 0;        // of a rehearsal: the requests kept from the site
};

// What the page shows at one look after the dialog was accepted.
struct PageLook {
    bool gone = false;              // the clicked button's page has gone
    std::optional<PageNote> note;   // nullopt while a dialog of the page is in the way
};

struct Waits {
    std::chrono::milliseconds waited{0};         // since the dialog was accepted
    std::chrono::milliseconds page_load{0};      // the bound on any answer
    std::chrono::milliseconds implicit_wait{0};  // the bound on a click's handling
};

// Why a click settled as it did: one console line each.
enum class Because {
    Posted,              // sent and answered: no line
    DeleteStopped,       // the hold kept the delete from the site (`stopped`)
    DeleteUnanswered,    // the delete went; its answer never came
    DeleteRefused,       // the delete went; the site answered with an error (`status`)
    NoAnswer,            // nothing answered within the page-load bound
    DialogsKeepOpening,  // the page kept opening dialogs until the bound
    NotSent,             // the page sent nothing
    PageSaidNo,          // the page refused with a dialog of its own
    SiteRefused,         // the site answered the action with an error (`status`; 0: it failed on its way)
    PageRefused,         // the next page came with an error (`status`)
    PageUnknown,         // the next page came without a status
    FormAgain,           // the site showed the relist form again (`again`)
    ReloadedUnsent,      // the page was loaded anew, and nothing shows it was sent
    RowsNeverLeft,       // the page said sent, but nothing carrying the rows left the browser
};

struct Settled {
    Sent sent;
    Because because = Because::Posted;
    StopReason stopped = StopReason::None;  // with DeleteStopped
    std::string key;                        // with DeleteStopped and Extra
    int status = 0;                         // with the refusals
    std::string again;                      // with FormAgain
};

// nullopt: look again. `hold` is null where the click is not held (a
// relist on an endpoint without the browser's network layer).
std::optional<Settled> settle(const PageLook& page, const HoldLook* hold, bool relist, const Waits& waits);

// The console line for a settled click, naming the confirmation `dialog`
// the tool accepted; empty for Posted.
std::string settled_line(const Settled& s, const std::string& dialog);
