// The relisting pass over an account's ended, unsold auctions, in the
// browser that account_browser opened and logged in.
#pragma once

#include "account_browser.h"
#include "history.h"
#include "round_rule.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The relisting pass could not finish. what() is the console line, naming
// the account, the problem and its technical cause.
struct PassError : std::runtime_error {
    int account;          // index
    std::string step;     // what was being done, in Japanese
    std::string problem;  // what went wrong, a sentence for the user without its 。
    std::string cause;    // its technical cause: what was looked for and not found
    // A fresh browser and a new login may mend it (a page that lost its
    // login, a link that is missing, a browser or driver that died); not so
    // when the site keeps refusing what it was sent.
    bool session_may_explain;
    // A step that failed: problem is "<step>に失敗しました".
    PassError(int account_index, std::string step_name, const std::string& cause);
    PassError(int account_index, std::string step_name, std::string problem_text, const std::string& cause,
              bool fresh_session_may_help);
    // A stop the round's rule decided.
    PassError(int account_index, const Stop& stop);
};

// What a pass has done to the list, as the list page showed it.
using PassTally = history::Counts;

// What a pass tells of itself as it goes, for its record; each may be empty.
struct PassEvents {
    // After each look at the list. `stayed` are the auctions of the
    // action of `round` (0: none since the last look) that the site
    // answered and the list still shows.
    std::function<void(const PassTally&, int round, const std::vector<history::Auction>& stayed)> looked;
    // A bulk action of `rows` rows is about to be sent.
    std::function<void(history::Action, long long rows)> sending;
    // The site answered it: the auctions its own request carried, already
    // counted in the tally.
    std::function<void(const PassTally&, int round, history::Action, const std::vector<history::Auction>&)> taken;
    // It came to nothing the site took.
    std::function<void()> not_taken;
    // A step went wrong, the page still as it was: a bulk action that came
    // to nothing, or the pass failing. What was being done, what went
    // wrong, what was looked or waited for.
    std::function<void(const std::string& step, const std::string& problem, const std::string& looked_for)> failing;
};

// Works off the account's list of ended, unsold auctions until the list is
// shown empty. Throws PassError when a step it cannot do without fails, when
// a bulk action cannot be sent twice in a row, when the site keeps the list
// as it is whatever is sent, and when the page shows no count without
// showing an empty list.
void relist(int account);
// The same, adding to `tally` what it did and telling `events` as it goes.
// The rows an answered action carried count at once; those the next look
// still shows are taken back. The rounds it takes count against `budget`,
// which a second try of the same pass goes on with.
void relist(int account, PassTally& tally, Budget& budget, const PassEvents& events);
// Switches the list to 300 rows; a failure is reported and passed over.
void set_display_300(int account);
// Opens the bulk-relist form and fills it; failures reach the caller.
void set_relist(int account);
