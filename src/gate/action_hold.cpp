/*
 * Decides for each request of the held tab whether it may go, and keeps the tally that the click
 * loop polls. The state sits in a Record shared between the ActionHold and the hooks given to the
 * network layer, whose thread asks for verdicts while the tool's own thread reads the tally or
 * swaps the facts; one mutex covers both sides. The facts must be in the record before hold()
 * opens the connection. judge() raises the count of requests under way, and answered() lowers it
 * again.
 */
#include "gate/action_hold.h"

#include "platform/devtools_hold.h"

#include <algorithm>
#include <mutex>
#include <optional>

// At most one of deleting and relisting is set. With neither, the record must be a rehearsal,
// since judge() reads deleting unchecked once the other cases are ruled out.
struct ActionHold::Record {
    std::optional<DeleteFacts> deleting;
    std::optional<RelistFacts> relisting;
    mutable std::mutex mutex;
    HoldLook seen;
    std::string tab;       // the tab's target id, its main frame's id
    bool leaving = false;  // see leave()
    bool rehearsing = false;
    int refused_total = 0;  // of a rehearsal, over all its actions

    static OutgoingRequest outgoing(const devtools::Request& r) {
        return {r.method, r.url, r.resource_type, r.content_type, r.body, r.body_known};
    }

    // The tool's own loading of the page anew.
    bool own_reload(const devtools::Request& r) const {
        // All four tests must hold: a frame's document has another frame_id and a POST fails the
        // method test, so both are still judged after leave().
        return leaving && r.method == "GET" && r.resource_type == "Document" && r.frame_id == tab;
    }

    // Under the lock throughout: a rehearsal's facts change between its
    // actions, and judging is quick.
    devtools::Verdict judge(const devtools::Request& r) {
        std::lock_guard lock(mutex);
        // A rehearsal not yet told its action has no rows to compare with, so nothing is noted as
        // carried, only counted.
        if (rehearsing && !relisting && !deleting) {
            if (own_reload(r) || !judged_request(outgoing(r))) return devtools::Verdict::Go;
            ++seen.refused;
            ++refused_total;
            return devtools::Verdict::Stop;
        }
        if (relisting) {
            // Outside a rehearsal a relist is never stopped. A request without the rows, or with
            // other form values, goes unwatched and leaves no trace in the tally.
            const auto rows = relist_rows_carried(outgoing(r), *relisting);
            if (rehearsing) {
                // Whatever writes or carries a query stays in the browser.
                if (own_reload(r) || !judged_request(outgoing(r))) return devtools::Verdict::Go;
                seen.carried.insert(rows.begin(), rows.end());
                ++seen.refused;
                ++refused_total;
                return devtools::Verdict::Stop;
            }
            if (rows.empty()) return devtools::Verdict::Go;
            seen.carried.insert(rows.begin(), rows.end());
            ++seen.going;
            return devtools::Verdict::Watch;
        }
        const Judgement j = judge_delete_request(outgoing(r), *deleting);
        if (own_reload(r)) return devtools::Verdict::Go;
        if (j.kind == Judgement::Kind::Aside) return devtools::Verdict::Go;
        // Counted before the verdict is split, because a rehearsal refuses the delete that would
        // have gone as well as the one that would not.
        if (rehearsing) {
            ++seen.refused;
            ++refused_total;
        }
        if (j.kind == Judgement::Kind::Go) {
            // One bad request closes the round even to a delete that would pass by itself; only
            // judge_as() starts a clean tally.
            if (seen.poisoned) return devtools::Verdict::Stop;
            if (rehearsing) {
                seen.carried.insert(j.rows.begin(), j.rows.end());
                return devtools::Verdict::Stop;
            }
            seen.carried.insert(j.rows.begin(), j.rows.end());
            ++seen.going;
            return devtools::Verdict::Watch;
        }
        // The first reason is kept, but NoRows gives way to a graver one: NoRows, then Unnamed,
        // then Extra leaves Unnamed.
        if (seen.stopped == StopReason::None || seen.stopped == StopReason::NoRows) {
            seen.stopped = j.why;
            seen.key = j.key;
        }
        // A request of the page's own that names no row (a keep-alive) is
        // kept from the site, and the delete may still go; one that carries
        // a row it may not ends the round's sending.
        if (j.why != StopReason::NoRows) seen.poisoned = true;
        return devtools::Verdict::Stop;
    }

    void answered(int answer) {
        std::lock_guard lock(mutex);
        // The count never falls below zero. An answer of 0 means none came, and the highest status
        // wins: 200 followed by 500 leaves 500.
        seen.going = std::max(0, seen.going - 1);
        if (answer == 0) seen.unanswered = true;
        seen.status = std::max(seen.status, answer);
    }
};

ActionHold::ActionHold(const std::string& socket_url, const std::string& tab, DeleteFacts facts,
                       std::chrono::milliseconds timeout, Mode mode)
    : record_(std::make_shared<Record>()) {
    record_->deleting = std::move(facts);
    record_->tab = tab;
    record_->rehearsing = mode == Mode::Rehearse;
    // Comes last, since requests may be judged as soon as the hold exists and need the facts, the
    // tab and the mode by then.
    hold(socket_url, tab, timeout);
}

ActionHold::ActionHold(const std::string& socket_url, const std::string& tab, RelistFacts facts,
                       std::chrono::milliseconds timeout, Mode mode)
    : record_(std::make_shared<Record>()) {
    record_->relisting = std::move(facts);
    record_->tab = tab;
    record_->seen.relisting = true;
    record_->rehearsing = mode == Mode::Rehearse;
    hold(socket_url, tab, timeout);
}

ActionHold::ActionHold(const std::string& socket_url, const std::string& tab, std::chrono::milliseconds timeout)
    : record_(std::make_shared<Record>()) {
    record_->tab = tab;
    record_->rehearsing = true;
    hold(socket_url, tab, timeout);
}

// Defaulted here because the header only declares RequestHold, and destroying the unique_ptr needs
// the complete type.
ActionHold::~ActionHold() = default;

int ActionHold::refused_total() const {
    std::lock_guard lock(record_->mutex);
    return record_->refused_total;
}

// Facts and tally change under one lock, so no request is judged by the new facts and noted in the
// old tally. The pass that leave() gave ends here, while refused_total runs on across actions.
void ActionHold::judge_as(RelistFacts facts) {
    std::lock_guard lock(record_->mutex);
    record_->deleting.reset();
    record_->relisting = std::move(facts);
    record_->seen = HoldLook{};
    record_->seen.relisting = true;
    record_->leaving = false;
}

void ActionHold::judge_as(DeleteFacts facts) {
    std::lock_guard lock(record_->mutex);
    record_->relisting.reset();
    record_->deleting = std::move(facts);
    record_->seen = HoldLook{};
    record_->leaving = false;
}

void ActionHold::leave() {
    std::lock_guard lock(record_->mutex);
    record_->leaving = true;
}

// Returns a copy, so the caller can weigh one consistent state while further requests are judged.
HoldLook ActionHold::look() const {
    std::lock_guard lock(record_->mutex);
    return record_->seen;
}

void ActionHold::hold(const std::string& socket_url, const std::string& tab, std::chrono::milliseconds timeout) {
    // Each hook keeps its own share of the record, so a late call from the network thread still
    // finds it alive.
    auto record = record_;
    devtools::HoldHooks hooks;
    hooks.judge = [record](const devtools::Request& r) { return record->judge(r); };
    hooks.answered = [record](const devtools::Request&, int status) { record->answered(status); };
    hold_ = std::make_unique<devtools::RequestHold>(socket_url, tab, std::move(hooks), timeout);
}
