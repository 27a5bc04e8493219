/*
 * Checks the rules of a pass that relists and deletes listed rows, with each input built as a
 * plain value. A round has two halves. decide() weighs the memory of the round before, the budget
 * spent and the present reading, and yields a branch, whether to send it, or a stop. remember()
 * then takes such a decision with the outcome and the rows carried, and updates the memory and the
 * budget that the next round is judged by. A separate table covers the number of rows that a
 * confirmation dialog's text names.
 */
#include "round_rule.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The branches by the letters the console prints for them.
constexpr Branch A = Branch::Relist, B = Branch::RelistWithoutPrice, C = Branch::Delete;

using Rows = std::set<std::string>;

// The count is derived from the text, so the two cannot disagree within a case. An absent `ticked`
// differs from an empty one: nullopt is a list read before the header click, where nothing is
// withheld yet, while Rows{} is a click that selected nothing, after which nothing may be sent.
// `strays` are ticked boxes outside the listed rows.
Reading read(const std::string& text, Rows listed, std::optional<Rows> ticked = std::nullopt, Rows strays = {},
             bool ambiguous = false) {
    return Reading{text, count_in(text), std::move(listed), ambiguous, std::move(ticked), std::move(strays)};
}

// The memory after a round whose relist was posted and carried `named`.
Memory after_relist(const std::string& text, Sokketsu flag, Rows named) {
    Memory m;
    m.count_text = text;
    m.count = count_in(text);
    m.sent = Memory::Sent::Relist;
    m.named = std::move(named);
    // With the count unchanged at 3 and the same rows listed, this flag picks the next step:
    // WithPrice leads to one more relist without the price, while WithoutPrice and None lead to
    // the delete.
    m.flag_sokketsu_prev = flag;
    return m;
}

// The memory after a round that named no rows, because it deleted or sent nothing. The next round
// then has no relist to compare with, so it does not delete even though the count stayed at 3.
// `retry` is the branch that could not be sent and is due again.
Memory after(const std::string& text, Memory::Sent sent, std::optional<Branch> retry = std::nullopt,
             int deletes_in_vain = 0) {
    Memory m;
    m.count_text = text;
    m.count = count_in(text);
    m.sent = sent;
    m.retry = retry;
    m.deletes_in_vain = deletes_in_vain;
    return m;
}

// `shortest` is the lowest count reached so far, and a round makes progress by going below it.
// Where the text has no number, `texts_seen` is used: a text already in it is no progress.
Budget spent(int rounds, int without_progress = 0, std::optional<long long> shortest = std::nullopt,
             Rows texts_seen = {}) {
    return Budget{rounds, without_progress, shortest, std::move(texts_seen)};
}

// Serves as both the rows the last relist named and the rows now listed, so a case spells out its
// rows where the two differ.
const Rows abc{"box:=1", "box:=2", "box:=3"};
// The console sentences are compared character by character, so a change of wording in the rule
// has to be repeated here.
const char* const rows_differ = "一覧の行が直前の再出品で送った行と同じではないため、削除せずに再出品します。";
const char* const unnamed_tick = "選択された行に直前の再出品で送っていない行があるため、削除しませんでした。";

// Every rule of a round, as a row: what the pass remembers, what the list
// shows (and, after the header click, what it ticked), and what follows.
struct DecideCase {
    const char* name;
    Memory memory;
    Budget budget;
    Reading reading;
    Branch branch;  // not looked at where the pass stops
    bool send = true;
    // Compared with the decision's `why` when the round is sent and with `withheld` when it is
    // not. Empty means that the console has nothing to explain.
    const char* why = "";
    const char* stop = nullptr;  // the stop's problem
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the type. A failing case is then printed by its name instead of as raw bytes.
inline void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

// The instantiation below registers these as Table/Decide, so the plain test under the name Decide
// can stand next to them.
class Decide : public ::testing::TestWithParam<DecideCase> {};

TEST_P(Decide, FollowsTheRule) {
    const auto& c = GetParam();
    // 100 is the cap on rounds. The round_cap case reaches it with spent(100), and its expected
    // text quotes the same number, so they have to change together.
    const Decision d = decide(c.memory, c.budget, c.reading, 100);
    // A stop ends the check early, since a case that stops leaves branch, send and why at values
    // that mean nothing.
    if (c.stop) {
        ASSERT_TRUE(d.stop);
        EXPECT_EQ(d.stop->problem, c.stop);
        EXPECT_FALSE(d.stop->session_may_explain) << "a fresh login does not mend a site that keeps the list";
        return;
    }
    // The streamed message is evaluated only when the assertion fails, which is just when there is
    // a stop to read the problem from.
    ASSERT_FALSE(d.stop) << d.stop->problem;
    EXPECT_EQ(d.branch, c.branch);
    EXPECT_EQ(d.send, c.send);
    // The console's line: of the branch, or of what is not sent.
    EXPECT_EQ(c.send ? d.why : d.withheld, c.why);
    // A round that is sent must not also claim something was withheld. For one that is not sent,
    // the branch's own reason is left to the next test.
    if (c.send) {
        EXPECT_EQ(d.withheld, "");
    }
}

// A branch chosen against the usual rule and ticks that allow nothing:
// the console says both, the branch's first.
TEST(Decide, SaysWhyTheBranchAndWhyNothingIsSent) {
    const Rows abc{"box:=1", "box:=2", "box:=3"};
    Memory m;
    m.count_text = "全3件";
    m.count = count_in("全3件");
    m.sent = Memory::Sent::Relist;
    m.named = abc;
    // Two objections at once: box 9 in place of box 3 turns the delete into a relist, and the
    // empty set of ticks then keeps that relist from being sent.
    const Reading r{"全3件", count_in("全3件"), {"box:=1", "box:=2", "box:=9"}, false, Rows{}, {}};
    const Decision d = decide(m, Budget{}, r, 100);
    EXPECT_EQ(d.branch, Branch::Relist);
    EXPECT_FALSE(d.send);
    EXPECT_EQ(d.why, "一覧の行が直前の再出品で送った行と同じではないため、削除せずに再出品します。");
    EXPECT_EQ(d.withheld, "一覧の見出しをクリックしても、選択された行がありません。");
}

// Totals are what is compared: 1～300件を表示（全 1,500 件） reads as 1500 and equals 全1,500件, whereas
// 1,500件中 followed by 1,200件中 has moved and relists. A delete needs an unchanged number, the same
// rows as the last relist named, and no price retry still due. The budget cases sit at the edge:
// with nine rounds already lost, a count of 3 against a shortest of 3 is the tenth and stops,
// while 3 against a shortest of 5 is progress and goes on.
INSTANTIATE_TEST_SUITE_P(
    Table, Decide,
    ::testing::Values(
        DecideCase{"first_round_relists", Memory{}, spent(0), read("全3件", abc), A},
        DecideCase{"first_round_with_an_empty_count_relists", Memory{}, spent(0), read("", abc), A},
        DecideCase{"count_moved_relists_with_the_price_again", after_relist("全5件", Sokketsu::WithoutPrice, abc), spent(0),
                   read("全3件", abc), A},
        DecideCase{"unchanged_after_the_price_retries_without_it", after_relist("全3件", Sokketsu::WithPrice, abc), spent(0),
                   read("全3件", abc), B},
        DecideCase{"unchanged_after_the_retry_deletes", after_relist("全3件", Sokketsu::WithoutPrice, abc), spent(0),
                   read("全3件", abc, abc), C},
        DecideCase{"unchanged_for_another_account_deletes", after_relist("全3件", Sokketsu::None, abc), spent(0),
                   read("全3件", abc, abc), C},
        DecideCase{"unchanged_count_without_a_number_never_deletes", after_relist("一覧", Sokketsu::None, abc), spent(0),
                   read("一覧", abc, abc), A},
        // The totals are compared, not the texts.
        DecideCase{"clock_moves_total_stays", after_relist("22:01:07現在 全3件", Sokketsu::None, abc), spent(0),
                   read("22:01:09現在 全3件", abc, abc), C},
        DecideCase{"range_and_total_name_one_total", after_relist("全1,500件", Sokketsu::None, abc), spent(0),
                   read("1～300件を表示（全 1,500 件）", abc, abc), C},
        // The page's range and a time stamp are no count of rows: 300 relisted
        // of 1,500 moved the count, whatever the range or the seconds say.
        DecideCase{"total_before_the_range_moved", after_relist("1,500件中 1～300件を表示", Sokketsu::None, abc), spent(0),
                   read("1,200件中 1～300件を表示", abc, abc), A},
        DecideCase{"stamp_after_the_count_keeps_its_seconds", after_relist("300件 (22:01:07更新)", Sokketsu::None, abc),
                   spent(0), read("290件 (22:02:07更新)", abc, abc), A},
        DecideCase{"stamp_after_the_count_moves_alone", after_relist("3件 (22:01:07更新)", Sokketsu::None, abc), spent(0),
                   read("3件 (22:01:17更新)", abc, abc), C},
        DecideCase{"full_width_total_is_the_same", after_relist("全3件", Sokketsu::None, abc), spent(0),
                   read("全３件", abc, abc), C},
        // A count that stayed says nothing of which rows are listed.
        DecideCase{"rows_changed_under_the_count", after_relist("全3件", Sokketsu::None, abc), spent(0),
                   read("全3件", {"box:=1", "box:=2", "box:=9"}), A, true, rows_differ},
        DecideCase{"no_rows_under_the_count", after_relist("全3件", Sokketsu::None, abc), spent(0), read("全3件", {}), A,
                   true, rows_differ},
        DecideCase{"rows_that_cannot_be_told_apart", after_relist("全3件", Sokketsu::None, abc), spent(0),
                   read("全3件", abc, std::nullopt, {}, true), A, true,
                   "一覧に見分けのつかない行があるため、削除せずに再出品します。"},
        // After the header click: what it ticked is what the action takes.
        DecideCase{"nothing_ticked_sends_nothing", Memory{}, spent(0), read("全3件", abc, Rows{}), A, false,
                   "一覧の見出しをクリックしても、選択された行がありません。"},
        DecideCase{"a_row_that_joined_at_the_click", after_relist("全3件", Sokketsu::None, abc), spent(0),
                   read("全3件", abc, Rows{"box:=1", "box:=2", "box:=3", "box:=4"}), C, false, unnamed_tick},
        DecideCase{"a_ticked_box_outside_the_rows", after_relist("全3件", Sokketsu::None, abc), spent(0),
                   read("全3件", abc, abc, {"box:all=on"}), C, false, unnamed_tick},
        DecideCase{"ticks_that_cannot_be_told_apart", after_relist("全3件", Sokketsu::None, abc), spent(0),
                   read("全3件", abc, abc, {}, true), A, true,
                   "一覧に見分けのつかない行があるため、削除せずに再出品します。"},
        DecideCase{"a_relist_may_take_unnamed_rows", after_relist("全4件", Sokketsu::WithPrice, abc), spent(0),
                   read("全4件", abc, Rows{"box:=1", "box:=2", "box:=3", "box:=4"}), B},
        // What could not be sent is sent again; a delete only right after a relist.
        DecideCase{"an_unsent_retry_is_tried_again", after("全3件", Memory::Sent::Nothing, B), spent(0), read("全3件", abc),
                   B},
        DecideCase{"after_an_unsent_delete_relists", after("全3件", Memory::Sent::Nothing), spent(0), read("全3件", abc), A},
        DecideCase{"after_a_delete_relists", after("全3件", Memory::Sent::Delete), spent(0), read("全3件", abc), A},
        // A pass that gets nowhere ends.
        DecideCase{"second_delete_in_vain", after("全3件", Memory::Sent::Delete, std::nullopt, 1), spent(0), read("全3件", abc), A, true,
                   "", "削除しても件数が減りません"},
        DecideCase{"round_cap", Memory{}, spent(100), read("全3件", abc), A, true, "",
                   "再出品と削除を100回繰り返しても一覧が空になりません"},
        DecideCase{"ten_rounds_without_progress", after_relist("全3件", Sokketsu::None, abc), spent(20, 9, 3),
                   read("全3件", abc), A, true, "", "再出品や削除を繰り返しても件数が減りません"},
        DecideCase{"ten_rounds_without_a_number", after_relist("一覧", Sokketsu::None, abc), spent(20, 9, {}, {"一覧"}),
                   read("一覧", abc), A, true, "", "残り件数を数字として読み取れませんでした"},
        DecideCase{"progress_on_the_tenth_goes_on", after_relist("全5件", Sokketsu::None, abc), spent(20, 9, 5),
                   read("全3件", abc), A}),
    testenv::case_name);

// What a round leaves for the next.
struct RememberCase {
    const char* name;
    Memory memory;  // before
    Branch branch;
    bool send;
    int account;
    Outcome outcome;
    // What the request took along, handed to remember() as input. `named` below is what the memory
    // should hold afterwards, which is empty for a delete although it carried rows.
    Rows carried;
    Memory::Sent sent;
    Rows named;
    Sokketsu flag;
    std::optional<Branch> retry;
    // When this is set, the memory fields from `sent` to `retry` are not compared, so those cases
    // leave them as {}.
    const char* stop = nullptr;  // the stop's step
    bool stop_may_mend = false;
};

inline void PrintTo(const RememberCase& c, std::ostream* os) { *os << c.name; }

class Remember : public ::testing::TestWithParam<RememberCase> {};

TEST_P(Remember, KeepsWhatWasSent) {
    const auto& c = GetParam();
    Memory m = c.memory;
    Budget budget;
    Decision d;
    d.branch = c.branch;
    d.send = c.send;
    // The reading is the same in each case, with all three rows ticked, so a difference in the
    // result comes from the memory, the decision, the account, the outcome or the carried rows.
    const Reading reading = read("全3件", abc, abc);
    const auto stop = remember(m, budget, reading, d, c.account, c.outcome, c.carried);
    // The round is counted and its text kept in each case, including those where nothing was sent
    // or the pass stops.
    EXPECT_EQ(budget.rounds, 1);
    EXPECT_EQ(m.count_text, "全3件");
    if (c.stop) {
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->step, c.stop);
        EXPECT_EQ(stop->session_may_explain, c.stop_may_mend);
        return;
    }
    ASSERT_FALSE(stop) << stop->problem;
    EXPECT_EQ(m.sent, c.sent);
    EXPECT_EQ(m.named, c.named);
    EXPECT_EQ(m.flag_sokketsu_prev, c.flag);
    EXPECT_EQ(m.retry, c.retry);
}

// One unsent round is already on record, so the next refusal or failure stops the pass. It need
// not be the same branch: a refused delete after an unsent relist stops too.
Memory unsent_once(Branch retry) {
    Memory m = after("全3件", Memory::Sent::Nothing, retry);
    m.unsent = 1;
    return m;
}

// The price flag is kept for account 0 alone: branch A leaves WithPrice and B leaves WithoutPrice,
// while accounts 1 and 2 leave None. A relist that did not get through leaves its branch in
// `retry`; a withheld delete leaves none, so the next round starts over with a relist. Of the
// stops, the one after Outcome::Failed lets a fresh login be tried, since a refusal is an answer
// and a failure is not.
INSTANTIATE_TEST_SUITE_P(
    Table, Remember,
    ::testing::Values(
        // Named is what the request carried, never what was ticked.
        RememberCase{"relist_names_what_it_carried", Memory{}, A, true, 0, Outcome::Posted, {"box:=1", "box:=2"},
                     Memory::Sent::Relist, {"box:=1", "box:=2"}, Sokketsu::WithPrice, std::nullopt},
        RememberCase{"other_accounts_keep_no_price", Memory{}, A, true, 2, Outcome::Posted, abc, Memory::Sent::Relist,
                     abc, Sokketsu::None, std::nullopt},
        RememberCase{"retry_without_the_price", after_relist("全3件", Sokketsu::WithPrice, abc), B, true, 0,
                     Outcome::Posted, abc, Memory::Sent::Relist, abc, Sokketsu::WithoutPrice, std::nullopt},
        RememberCase{"a_delete_names_nothing", after_relist("全3件", Sokketsu::None, abc), C, true, 1, Outcome::Posted,
                     abc, Memory::Sent::Delete, {}, Sokketsu::None, std::nullopt},
        // An answer to a request that carried no row proves nothing.
        RememberCase{"answered_but_carried_nothing", Memory{}, A, true, 1, Outcome::Posted, {}, Memory::Sent::Nothing,
                     {}, Sokketsu::None, A},
        RememberCase{"refused_relist_is_tried_again", Memory{}, B, true, 0, Outcome::Refused, {},
                     Memory::Sent::Nothing, {}, Sokketsu::None, B},
        RememberCase{"nothing_sent_for_the_ticks", after_relist("全3件", Sokketsu::None, abc), C, false, 1,
                     Outcome::Refused, {}, Memory::Sent::Nothing, {}, Sokketsu::None, std::nullopt},
        // The form said no itself: the pass ends at the first, with no fresh login.
        RememberCase{"relist_declined_by_the_form", Memory{}, A, true, 0, Outcome::Declined, {}, {}, {}, {},
                     std::nullopt, "一括再出品の送信", false},
        RememberCase{"relist_refused_twice", unsent_once(A), A, true, 1, Outcome::Refused, {}, {}, {}, {}, std::nullopt,
                     "一括再出品の送信", false},
        RememberCase{"relist_failed_twice", unsent_once(A), A, true, 1, Outcome::Failed, {}, {}, {}, {}, std::nullopt,
                     "一括再出品の送信", true},
        RememberCase{"delete_refused_after_a_relist_refused", unsent_once(A), C, true, 1, Outcome::Refused, {}, {},
                     {}, {}, std::nullopt, "削除の送信", false}),
    testenv::case_name);

// One memory and one budget live through all five rounds, because progress is measured against the
// shortest count so far and not against the round before.
TEST(RoundBudget, CountsProgressAcrossRounds) {
    Memory m;
    Budget budget;
    Decision relist;
    const auto round = [&](const std::string& text) {
        return remember(m, budget, read(text, abc, abc), relist, 1, Outcome::Posted, abc);
    };
    round("全5件");
    round("全3件");
    round("全4件");  // longer than the shortest: no progress
    // Equal to the shortest is not progress either, so this round and the one before it make two.
    round("全3件");
    EXPECT_EQ(budget.rounds, 4);
    EXPECT_EQ(budget.shortest, 3);
    EXPECT_EQ(budget.rounds_without_progress, 2);
    // 2 is below the shortest count of 3, which sets the tally back to zero instead of lowering it
    // by one.
    round("全2件");
    EXPECT_EQ(budget.rounds_without_progress, 0);
}

// The rows a confirmation dialog says it will take.
struct DialogCase {
    const char* name;
    const char* text;
    // nullopt means that the text names no number at all, which is not the same as naming zero
    // rows.
    std::optional<long long> rows;
};

inline void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class DialogRows : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogRows, NamesTheRows) { EXPECT_EQ(rows_named_in_dialog(GetParam().text), GetParam().rows); }

// A number followed by 件 wins over other numbers, so 24時間以内 with 2件 gives 2. Of two such counts
// the larger is taken, 300 over 2, which errs towards expecting more rows to be affected. A bare 7
// counts when no number has 件. Thousands separators and full-width digits are read as well: １，２００
// is 1200.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogRows,
    ::testing::Values(DialogCase{"no_number", "選択した商品を削除しますか？", std::nullopt},
                      DialogCase{"rows", "選択した3件の商品を削除しますか？", 3},
                      DialogCase{"every_row_of_the_site", "全1,500件の商品を削除しますか？", 1500},
                      DialogCase{"full_width", "全１，２００件を削除しますか？", 1200},
                      DialogCase{"rows_before_other_numbers", "24時間以内に終了した2件を削除しますか？", 2},
                      DialogCase{"the_larger_of_two_counts", "300件まで削除できます。2件を削除しますか？", 300},
                      DialogCase{"a_number_without_ken", "選択した 7 を削除しますか？", 7}),
    testenv::case_name);

}  // namespace
