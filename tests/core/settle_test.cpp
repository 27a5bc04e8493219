// How a bulk action's click settles, case by case: what the page noted,
// what the network layer saw leave, and the time waited.
#include "gate/settle.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace std::chrono_literals;
using Rows = std::set<std::string>;

// `pending` counts requests still on their way, and one is enough to keep an Answered note from
// settling. `status` belongs to the request's answer, `page_status` to the page itself; the latter
// starts at 200 so that a case has to ask for a bad page.
PageNote note(ClickState state, Rows carried = {}, int pending = 0, int status = 0) {
    PageNote n;
    n.state = state;
    n.carried = std::move(carried);
    n.pending = pending;
    n.status = status;
    n.page_status = 200;
    return n;
}

// `gone` together with a Nothing note is a page that reloaded without having sent anything.
PageLook on_page(PageNote n, bool gone = false) { return PageLook{gone, std::move(n)}; }
// The note taken before the click's navigation, joined by what the new page shows. A status of 200
// is not enough for success: when `again` holds a message, the form came back and the send counts
// as refused. A status of 0 leaves the result unknown and counts as failed.
PageLook navigated(PageNote n, int page_status, std::optional<std::string> again = std::nullopt) {
    n.page_status = page_status;
    n.again = std::move(again);
    return PageLook{true, std::move(n)};
}
// The click has been fully dealt with, so a note of Nothing settles at once instead of after the
// ten seconds.
PageLook handled(PageNote n) {
    n.handled = true;
    return PageLook{false, std::move(n)};
}
// No note at all, as opposed to a note of Nothing. The page gives no evidence here, so the case
// rests on the hold or on the time waited.
const PageLook dialog_in_the_way{false, std::nullopt};

// For a relist the hold lists the rows seen leaving, and these are intersected with the rows the
// page noted. An empty set therefore means that nothing left, whatever the page says.
HoldLook relist_hold(Rows carried) {
    HoldLook h;
    h.relisting = true;
    h.carried = std::move(carried);
    return h;
}
// `going` counts delete requests not yet answered. `status` stays 0 until an answer is known, and
// `unanswered` marks a request that ended without one.
HoldLook delete_went(Rows carried, int going, int status, bool unanswered = false) {
    HoldLook h;
    h.carried = std::move(carried);
    h.going = going;
    h.status = status;
    h.unanswered = unanswered;
    return h;
}
// `poisoned` makes the stop final at once, even at 0s with nothing noted. Without it the page may
// still send something else, so a note of Nothing waits until the click is handled. `key` names
// the field that caused the stop.
HoldLook delete_stopped(StopReason why, bool poisoned, std::string key = {}) {
    HoldLook h;
    h.stopped = why;
    h.key = std::move(key);
    h.poisoned = poisoned;
    return h;
}

struct SettleCase {
    const char* name;
    PageLook page;
    // nullopt is passed to settle() as a null pointer: the action ran with no hold on its
    // requests.
    std::optional<HoldLook> hold;
    bool relist;
    std::chrono::milliseconds waited;
    std::optional<Outcome> outcome;  // nullopt: not settled yet
    Because because = Because::Posted;
    // Rows are expected with Posted alone. A refused or failed send reports none, even where the
    // page had noted some.
    Rows carried = {};
    int status = 0;
};

inline void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class Settle : public ::testing::TestWithParam<SettleCase> {};

TEST_P(Settle, FromTheNoteTheHoldAndTheTime) {
    const SettleCase& c = GetParam();
    // The time waited, then the bound of 30s for the whole wait, then the 10s after which a click
    // that led to nothing counts as not sent.
    const Waits waits{c.waited, 30s, 10s};
    const auto got = settle(c.page, c.hold ? &*c.hold : nullptr, c.relist, waits);
    // Whether it settled is compared before anything else, so that neither optional is read while
    // empty. The message shows the reason as a number, or -1 when nothing settled.
    ASSERT_EQ(got.has_value(), c.outcome.has_value()) << (got ? static_cast<int>(got->because) : -1);
    if (!got) return;
    EXPECT_EQ(got->sent.outcome, *c.outcome);
    EXPECT_EQ(got->because, c.because);
    EXPECT_EQ(got->sent.carried, c.carried);
    EXPECT_EQ(got->status, c.status);
    // Holds for each posted case regardless of its row in the table: remember() treats an answer
    // to a request without rows as nothing sent.
    if (got->sent.outcome == Outcome::Posted) {
        EXPECT_FALSE(got->sent.carried.empty()) << "posted carries rows";
    }
}

constexpr auto P = Outcome::Posted, R = Outcome::Refused, F = Outcome::Failed;

// The limits are tested from both sides: a Nothing note is open at 9s and settled at 10s, and
// dialogs in the way are open at 29s and failed at 30s. With a hold, the page's r1 and r2 against
// the r2 and r3 that left give r2 alone. An alert here is Declined, which ends the pass at the
// first, unlike a refusal, which may be tried once more.
INSTANTIATE_TEST_SUITE_P(
    Relist, Settle,
    ::testing::Values(
        SettleCase{"answered", on_page(note(ClickState::Answered, {"r1"})), {}, true, 1s, P, Because::Posted, {"r1"}},
        SettleCase{"answered_one_still_on_its_way", on_page(note(ClickState::Answered, {"r1"}, 1)), {}, true, 1s, {}},
        // The form's own answer: the same form gets the same one.
        SettleCase{"the_pages_own_alert", on_page(note(ClickState::Alert)), {}, true, 1s, Outcome::Declined,
                   Because::PageSaidNo},
        SettleCase{"the_site_answered_500", on_page(note(ClickState::Refused, {}, 0, 500)), {}, true, 1s, R,
                   Because::SiteRefused, {}, 500},
        SettleCase{"lost_on_its_way", on_page(note(ClickState::Failed)), {}, true, 1s, R, Because::SiteRefused},
        SettleCase{"navigates_the_page_not_gone_yet", on_page(note(ClickState::Navigates, {"r1"})), {}, true, 1s, {}},
        SettleCase{"navigates_answered_500", navigated(note(ClickState::Navigates, {"r1"}), 500), {}, true, 1s, R,
                   Because::PageRefused, {}, 500},
        SettleCase{"navigates_without_a_status", navigated(note(ClickState::Navigates, {"r1"}), 0), {}, true, 1s, F,
                   Because::PageUnknown},
        SettleCase{"navigates_to_the_form_again", navigated(note(ClickState::Navigates, {"r1"}), 200, "入力エラー"), {},
                   true, 1s, R, Because::FormAgain},
        SettleCase{"navigates_answered", navigated(note(ClickState::Navigates, {"r1", "r2"}), 200), {}, true, 1s, P,
                   Because::Posted, {"r1", "r2"}},
        SettleCase{"nothing_and_the_page_reloaded", on_page(note(ClickState::Nothing), true), {}, true, 1s, R,
                   Because::ReloadedUnsent},
        SettleCase{"nothing_once_the_click_is_handled", handled(note(ClickState::Nothing)), {}, true, 1s, R,
                   Because::NotSent},
        SettleCase{"nothing_yet_within_the_clicks_handling", on_page(note(ClickState::Nothing)), {}, true, 9s, {}},
        SettleCase{"nothing_after_the_implicit_wait", on_page(note(ClickState::Nothing)), {}, true, 10s, R,
                   Because::NotSent},
        SettleCase{"dialogs_in_the_way_before_the_bound", dialog_in_the_way, {}, true, 29s, {}},
        SettleCase{"dialogs_in_the_way_at_the_bound", dialog_in_the_way, {}, true, 30s, F,
                   Because::DialogsKeepOpening},
        SettleCase{"no_answer_at_the_bound", on_page(note(ClickState::Answered, {"r1"}, 1)), {}, true, 30s, F,
                   Because::NoAnswer},
        // Held: only the rows that also left the browser count.
        SettleCase{"held_rows_that_left", on_page(note(ClickState::Answered, {"r1", "r2"})), relist_hold({"r2", "r3"}),
                   true, 1s, P, Because::Posted, {"r2"}},
        SettleCase{"held_the_page_says_sent_but_nothing_left", on_page(note(ClickState::Answered, {"r1"})),
                   relist_hold({}), true, 1s, R, Because::RowsNeverLeft}),
    testenv::case_name);

// Rows come from the hold here, as the page's note carries none. An answer known to either side
// settles it: the page's Answered is enough while the hold still counts one going, and a 200 in
// the hold outweighs an alert, or dialogs in the way at 30s. Silence does not count as an answer,
// so a request that ended without one is Failed. An alert with nothing gone is Refused, not
// Declined as for a relist.
INSTANTIATE_TEST_SUITE_P(
    Delete, Settle,
    ::testing::Values(
        SettleCase{"a_row_it_may_not_carry_ends_it_at_once", on_page(note(ClickState::Nothing)),
                   delete_stopped(StopReason::Unnamed, true), false, 0s, R, Because::DeleteStopped},
        SettleCase{"a_keep_alive_stopped_is_final_only_once_the_page_is_done", on_page(note(ClickState::Nothing)),
                   delete_stopped(StopReason::NoRows, false), false, 1s, {}},
        SettleCase{"a_select_all_stopped_and_the_page_done", handled(note(ClickState::Nothing)),
                   delete_stopped(StopReason::NoRows, false), false, 1s, R, Because::DeleteStopped},
        SettleCase{"a_navigation_kept_from_the_site", on_page(note(ClickState::Navigates)),
                   delete_stopped(StopReason::Extra, false, "all"), false, 1s, R, Because::DeleteStopped},
        SettleCase{"went_and_still_on_its_way", on_page(note(ClickState::Nothing, {}, 1)), delete_went({"r1"}, 1, 0),
                   false, 1s, {}},
        // The page's own answer is the answer, before the network layer tells it.
        SettleCase{"went_and_the_page_has_its_answer", on_page(note(ClickState::Answered)), delete_went({"r1"}, 1, 0),
                   false, 1s, P, Because::Posted, {"r1"}},
        SettleCase{"went_and_answered", on_page(note(ClickState::Answered)), delete_went({"r1"}, 0, 200), false, 1s,
                   P, Because::Posted, {"r1"}},
        SettleCase{"went_and_never_answered", on_page(note(ClickState::Answered)), delete_went({"r1"}, 0, 0, true),
                   false, 1s, F, Because::DeleteUnanswered},
        SettleCase{"went_and_refused", on_page(note(ClickState::Answered)), delete_went({"r1"}, 0, 403), false, 1s, R,
                   Because::DeleteRefused, {}, 403},
        // The network layer's word comes first: what left is what was sent.
        SettleCase{"went_though_the_page_saw_an_alert", on_page(note(ClickState::Alert)), delete_went({"r1"}, 0, 200),
                   false, 1s, P, Because::Posted, {"r1"}},
        SettleCase{"went_answered_at_the_bound", dialog_in_the_way, delete_went({"r1"}, 0, 200), false, 30s, P,
                   Because::Posted, {"r1"}},
        SettleCase{"went_unanswered_at_the_bound", on_page(note(ClickState::Nothing, {}, 1)), delete_went({"r1"}, 1, 0),
                   false, 30s, F, Because::NoAnswer},
        SettleCase{"the_pages_own_alert_and_nothing_left", on_page(note(ClickState::Alert)), delete_went({}, 0, 0),
                   false, 1s, R, Because::PageSaidNo},
        SettleCase{"nothing_left_and_nothing_noted", handled(note(ClickState::Nothing)), delete_went({}, 0, 0), false,
                   1s, R, Because::NotSent}),
    testenv::case_name);

TEST(SettledLine, SaysWhatHappenedInTheSellersWords) {
    // Fills in just the fields the sentence depends on. The second argument of settled_line() is
    // the dialog's text, which the NotSent sentence quotes.
    const auto line = [](Because because, StopReason stopped = StopReason::None, std::string key = {}, int status = 0) {
        Settled s;
        s.because = because;
        s.stopped = stopped;
        s.key = std::move(key);
        s.status = status;
        return settled_line(s, "再出品しますか？");
    };
    EXPECT_EQ(line(Because::Posted), "");
    EXPECT_EQ(line(Because::NotSent), "ダイアログ「再出品しますか？」を閉じましたが、ページは送信されませんでした。");
    EXPECT_EQ(line(Because::SiteRefused, StopReason::None, {}, 500), "サイトが送信を受け付けませんでした（HTTP 500）。");
    // The same reason as above but with status 0: no answer came, so the sentence speaks of a lost
    // connection instead of an HTTP code.
    EXPECT_EQ(line(Because::SiteRefused), "送信がサイトに届きませんでした（通信が途中で切れました）。");
    EXPECT_EQ(line(Because::DeleteStopped, StopReason::Extra, "filter"),
              "削除の送信に、一覧のフォームになかった指定（filter）が含まれていたため、送信を止めました。");
    // An alert by the page adds no wording of its own; both cases tell the seller that the dialog
    // was closed and nothing was sent.
    EXPECT_EQ(line(Because::PageSaidNo), line(Because::NotSent));
    // The wording of these is left open, but none may be silent, since an empty line is what
    // Posted gives. They run with no stop reason, key or status, so the sentences must not depend
    // on those being filled.
    for (const auto because : {Because::DeleteStopped, Because::DeleteUnanswered, Because::DeleteRefused,
                               Because::NoAnswer, Because::DialogsKeepOpening, Because::PageRefused,
                               Because::PageUnknown, Because::FormAgain, Because::ReloadedUnsent,
                               Because::RowsNeverLeft})
        EXPECT_NE(line(because), "") << static_cast<int>(because);
}

}  // namespace
