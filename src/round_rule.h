// What one round of the relisting pass does next — relist with the price,
// relist without it, delete, or nothing — decided from what the pass
// remembers of the rounds before and what the list shows now. No browser
// here: every rule that keeps a seller's listings safe stands in this one
// place, where it can be read and tried case by case.
#pragma once

#include <optional>
#include <set>
#include <string>

// How the last bulk relist of a pass was sent.
enum class Sokketsu { None, WithPrice, WithoutPrice };

// What a round sends: the relist (with the price for account 1), the
// relist without the price, or the delete.
enum class Branch { Relist, RelistWithoutPrice, Delete };
// The letter the console prints for a round's branch: A, B or C.
char branch_letter(Branch branch);
// Whether the branch's relist carries the buy-it-now price: account 1's
// (index 0) relist on the usual branch only.
constexpr bool carries_price(Branch branch, int account) { return branch == Branch::Relist && account == 0; }

// The total that a count text of the list names, if it names a number:
// the number after 全 where there is one ("1～300件を表示（全1,500件）" and
// "22:01現在 全1,500件" give 1500), else the largest number of rows (a
// number before 件: "1,500件中 1～300件を表示" gives 1500), else the last
// number that is no part of a time of day; full-width digits and
// separators count as well.
std::optional<long long> count_in(const std::string& text);

// The largest number of rows a confirmation dialog names ("全1,500件の商品を
// 削除しますか？"): a number before 件 where there is one, else any number.
std::optional<long long> rows_named_in_dialog(const std::string& text);

// What the list showed in one round.
struct Reading {
    std::string count_text;
    std::optional<long long> count;  // count_in(count_text)
    std::set<std::string> listed;    // the rows, by identity
    // Two rows of the page share one identity: which of them a post
    // carried cannot be told.
    bool ambiguous = false;
    // After the header click: the rows it ticked, and ticked boxes outside
    // the rows that the delete would post as well. Unknown before the click.
    std::optional<std::set<std::string>> ticked;
    std::set<std::string> stray_ticks;
};

// What a bulk action that was tried came to.
enum class Outcome {
    Posted,   // its own request went out and was answered below 400
    Refused,  // the page or the site did not take it (the site's own rules)
    // The relist form said no with a dialog of its own ("nothing
    // selected"): the same form gets the same answer, and the pass ends.
    Declined,
    Failed,   // no button, no dialog, no answer, or the browser failed
};

// A pass that cannot go on: the step, the sentence for the user, the
// technical cause, and whether a fresh browser and login may mend it.
struct Stop {
    std::string step;
    std::string problem;
    std::string cause;
    bool session_may_explain = false;
};

// The rounds a pass may take, shared by a pass and its second try in a
// fresh browser: a retry goes on counting, it does not start afresh.
struct Budget {
    int rounds = 0;                   // rounds that reached a decision
    int rounds_without_progress = 0;  // in a row, the list no shorter than before
    std::optional<long long> shortest;
    std::set<std::string> texts_seen;  // count texts without a number
};

// What a pass remembers from the round before.
struct Memory {
    std::optional<std::string> count_text;  // nothing read yet before the first
    std::optional<long long> count;
    enum class Sent { Nothing, Relist, Delete } sent = Sent::Nothing;
    // The rows the relist of the round before carried in its own request:
    // the only rows a delete may take.
    std::set<std::string> named;
    Sokketsu flag_sokketsu_prev = Sokketsu::None;
    std::optional<Branch> retry;  // the branch of a relist that could not be sent, tried again
    int unsent = 0;           // bulk actions in a row that could not be sent
    int deletes_in_vain = 0;  // sent deletes that left the count as it was
};

struct Decision {
    Branch branch = Branch::Relist;
    // False when the ticks do not allow the branch: nothing is sent.
    bool send = true;
    // What the console says of a branch chosen against the usual rule;
    // empty otherwise.
    std::string why;
    // With send false: why nothing is sent.
    std::string withheld;
    std::optional<Stop> stop;  // the pass ends instead
};

// The next action; `max_rounds` caps the rounds of a pass. Asked once a
// round, after the header click: the branch from the list and the memory,
// and whether what the click ticked allows it (reading.ticked unknown:
// the branch alone).
Decision decide(const Memory& memory, const Budget& budget, const Reading& reading, int max_rounds);

// The memory and budget after a round that decided `decision` and whose
// action came to `outcome` with `carried` (the rows its request carried);
// `account` is the index: account 1 (index 0) alone relists with the price.
// Returns the stop when actions could not be sent twice in a row.
std::optional<Stop> remember(Memory& memory, Budget& budget, const Reading& reading, const Decision& decision,
                             int account, Outcome outcome, const std::set<std::string>& carried);
