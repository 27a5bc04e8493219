#include "relist.h"
#include "test_env.h"
#include "case_name.h"

#include <ostream>
#include <regex>

namespace {

using fake::ItemKind;

class RelistTest : public testenv::SiteTest {
protected:
    // Logs account index a in as "seller<a+1>" with the given items.
    void ready(int a, std::vector<ItemKind> items, fake::Faults faults = {}) {
        add_account(a, std::move(items), faults);
        set_driver(a);
        ASSERT_TRUE(login(a)) << console.text();
    }
    std::vector<std::string> branches() const { return console.only({"A", "B", "C"}); }
    static std::string seller(int a) { return "seller" + std::to_string(a + 1); }
    int completion_lines() const {
        int n = 0;
        for (int a = 0; a < 4; ++a) n += console.completions(a);
        return n;
    }
    int untried_deletes() const { return site.untried_deletes(); }
    // Account a's pass to its end: how it failed, or nullopt once it completed.
    static std::optional<PassError> pass(int a) {
        try {
            relist(a);
            return std::nullopt;
        } catch (const PassError& e) {
            return e;
        }
    }
    // The last page the browser asked for, its icon aside.
    std::string last_page() const {
        const auto pages = site.pages();
        for (auto it = pages.rbegin(); it != pages.rend(); ++it)
            if (*it != "GET /favicon.ico") return *it;
        return "";
    }
    void expect_form_values(const std::string& seller) const {
        for (const auto& r : site.relists()) {
            EXPECT_EQ(r.account, seller);
            EXPECT_EQ(r.closing_date, fake::Site::first_closing_date());
            EXPECT_EQ(r.closing_time, "21時から22時");
            EXPECT_EQ(r.start_price, "");
        }
    }
    std::vector<std::string> bids() const {
        std::vector<std::string> out;
        for (const auto& r : site.relists()) out.push_back(r.bid_or_buy_price);
        return out;
    }
};

// The order of the branches, side by side: account 1 tries the price
// first, retries without it when the count stays, and deletes when that
// leaves it too; a change of the count brings the price back; the other
// accounts never use the price and delete as soon as a relist leaves the
// count as it was.
struct BranchCase {
    const char* name;
    int account;
    std::vector<ItemKind> items;
    std::vector<std::string> branches;
    std::vector<std::string> bids;   // the buy-it-now price of each relist post
    std::vector<int> deleted_rows;  // rows of each delete post
};

inline void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }

class BranchOrder : public RelistTest, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(BranchOrder, FollowsThePriceAndTheCount) {
    const auto& c = GetParam();
    ready(c.account, c.items);
    relist(c.account);
    EXPECT_EQ(branches(), c.branches) << console.text();
    EXPECT_EQ(bids(), c.bids);
    expect_form_values(seller(c.account));
    std::vector<int> deleted;
    for (const auto& d : site.deletes()) deleted.push_back(d.rows);
    EXPECT_EQ(deleted, c.deleted_rows);
    EXPECT_EQ(untried_deletes(), 0);
    EXPECT_EQ(site.remaining(seller(c.account)), 0);
    EXPECT_EQ(last_page(), "GET /") << "the pass ends on the top page";
    EXPECT_NE(console.lines().back().find("アカウント" + std::to_string(c.account + 1) + "が再出品処理を完了"),
              std::string::npos);
    const std::string first_count = "全" + std::to_string(c.items.size()) + "件";
    EXPECT_TRUE(console.has_line("num_remaining = " + first_count)) << console.text();
    EXPECT_TRUE(console.has_line("num_remaining_prev = ")) << "the first round has no count before it";
    ASSERT_FALSE(site.relists().empty());
    EXPECT_EQ(site.relists()[0].rows, static_cast<int>(c.items.size())) << "the first relist takes every row";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BranchOrder,
    ::testing::Values(
        BranchCase{"account_1_with_price_then_without_then_delete", 0, fake::items(2, ItemKind::Unrelistable),
                   {"A", "B", "C"}, {"800", ""}, {2}},
        // 5 -> 2 with the price; unchanged with the price again; then without it.
        BranchCase{"a_changed_count_brings_the_price_back", 0, fake::items(3) + fake::items(2, ItemKind::NoBuyItNow),
                   {"A", "A", "B"}, {"800", "800", ""}, {}},
        // Without the price two go, then the one left refuses both ways.
        BranchCase{"account_1_returns_to_the_price_after_a_retry",
                   0, fake::items(2, ItemKind::NoBuyItNow) + fake::items(1, ItemKind::Unrelistable),
                   {"A", "B", "A", "B", "C"}, {"800", "", "800", ""}, {1}},
        BranchCase{"other_accounts_never_use_the_price_and_delete_at_once", 2, fake::items(2, ItemKind::Unrelistable),
                   {"A", "C"}, {""}, {2}}),
    testenv::case_name);

TEST_F(RelistTest, EmptyCountTextStillRelistsFirst) {
    ready(0, fake::items(2), fake::Faults{.count = {.empty = true}});
    relist(0);
    EXPECT_EQ(branches(), (std::vector<std::string>{"A"})) << "nothing may be deleted before a relist was tried";
    EXPECT_TRUE(console.has_line("num_remaining = "));
    EXPECT_TRUE(site.deletes().empty());
    EXPECT_EQ(site.remaining("seller1"), 0);
}

// A page without the count proves an empty list only when it is a
// logged-in page without list rows.
struct UnreadableCase {
    const char* name;
    fake::Faults faults;
    bool end_login;
};

inline void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableList : public RelistTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableList, IsAFailureNeverAnEmptyList) {
    const auto& c = GetParam();
    ready(2, fake::items(4), c.faults);
    if (c.end_login) site.end_sessions();
    const auto failure = pass(2);
    ASSERT_TRUE(failure) << "the pass went on";
    const PassError& e = *failure;
    EXPECT_EQ(e.step, "一覧の読み取り");
    EXPECT_TRUE(e.session_may_explain);
    EXPECT_FALSE(console.has_line("終了（未落札）の品はありません")) << console.text();
    EXPECT_EQ(completion_lines(), 0);
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
    EXPECT_EQ(site.remaining("seller3"), 4);
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableList,
                         ::testing::Values(UnreadableCase{"count_moved", {.count = {.moved = true}}, false},
                                           UnreadableCase{"login_ended_at_the_site", {}, true},
                                           UnreadableCase{"maintenance_page", {.page = {.maintenance = true}}, false},
                                           // The rows sit in a table apart from the header's.
                                           UnreadableCase{"count_moved_fixed_header",
                                                          {.page = {.fixed_header = true}, .count = {.moved = true}},
                                                          false},
                                           UnreadableCase{"list_answers_with_an_error",
                                                          {.page = {.error = true}}, false}),
                         testenv::case_name);

// However the site draws an empty list, a list worked off to the end, or
// empty from the start, completes the pass.
struct EmptyShapeCase {
    const char* name;
    fake::Faults faults;
    int items;
};

inline void PrintTo(const EmptyShapeCase& c, std::ostream* os) { *os << c.name; }

using fake::EmptyList;

class EmptyShape : public RelistTest, public ::testing::WithParamInterface<EmptyShapeCase> {};

TEST_P(EmptyShape, CompletesThePass) {
    const auto& c = GetParam();
    ready(1, fake::items(c.items), c.faults);
    relist(1);
    EXPECT_EQ(branches(), std::vector<std::string>(c.items ? 1u : 0u, "A")) << console.text();
    EXPECT_TRUE(console.has_line("終了（未落札）の品はありません")) << console.text();
    EXPECT_EQ(completion_lines(), 1);
    EXPECT_TRUE(site.deletes().empty());
    EXPECT_EQ(site.remaining("seller2"), 0);
    EXPECT_EQ(last_page(), "GET /") << "the pass ends on the top page";
    if (c.items == 0) {
        // A list empty from the start: nothing is sent, and the notice and
        // the completion are all that is said, after the count where the
        // page shows one.
        const auto lines = console.lines();
        const size_t count_lines = c.faults.page.empty == EmptyList::ZeroCount ? 2 : 0;
        ASSERT_EQ(lines.size(), count_lines + 2) << console.text();
        EXPECT_EQ(lines[count_lines], "終了（未落札）の品はありません");
        EXPECT_TRUE(std::regex_match(lines[count_lines + 1], std::regex(R"(\[[-0-9: .]+\] アカウント2が再出品処理を完了)"))) << lines[1];
        EXPECT_TRUE(site.relists().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmptyShape,
    ::testing::Values(EmptyShapeCase{"notice_from_the_start", {}, 0},
                      EmptyShapeCase{"notice_row_from_the_start", {.page = {.empty = EmptyList::NoticeRow}}, 0},
                      EmptyShapeCase{"notice_row_worked_off", {.page = {.empty = EmptyList::NoticeRow}}, 3},
                      EmptyShapeCase{"header_only_from_the_start", {.page = {.empty = EmptyList::HeaderOnly}}, 0},
                      EmptyShapeCase{"header_only_worked_off", {.page = {.empty = EmptyList::HeaderOnly}}, 3},
                      EmptyShapeCase{"table_gone_from_the_start", {.page = {.empty = EmptyList::TableGone}}, 0},
                      EmptyShapeCase{"table_gone_worked_off", {.page = {.empty = EmptyList::TableGone}}, 3},
                      // The count stays and reads 0.
                      EmptyShapeCase{"zero_count_from_the_start", {.page = {.empty = EmptyList::ZeroCount}}, 0},
                      EmptyShapeCase{"zero_count_worked_off", {.page = {.empty = EmptyList::ZeroCount}}, 3},
                      // A select-all checkbox in the header cell is no row of the list.
                      EmptyShapeCase{"header_checkbox_worked_off",
                                     {.page = {.empty = EmptyList::HeaderOnly, .header_checkbox = true}}, 3},
                      EmptyShapeCase{"header_checkbox_zero_count",
                                     {.page = {.empty = EmptyList::ZeroCount, .header_checkbox = true}}, 0},
                      // The header in a table of its own, the rows in another.
                      EmptyShapeCase{"fixed_header_worked_off",
                                     {.page = {.empty = EmptyList::HeaderOnly, .fixed_header = true}}, 3},
                      // Count and rows drawn by a script within the wait for the count.
                      EmptyShapeCase{"drawn_late_within_the_wait", {.page = {.delay_ms = 600}}, 3}),
    testenv::case_name);

// Sites that answer otherwise than the tool hopes: whatever happens, no
// row is ever deleted that no relist was sent for, and the pass completes
// only when the site's list is empty.
struct UntriedCase {
    const char* name;
    int account;
    std::vector<ItemKind> items;
    fake::Faults faults;
    const char* failed_step;  // nullptr: the pass completes
    std::vector<int> relisted_rows;
    const char* console_line = nullptr;  // a line the pass must print
};

inline void PrintTo(const UntriedCase& c, std::ostream* os) { *os << c.name; }

class NoUntriedDelete : public RelistTest, public ::testing::WithParamInterface<UntriedCase> {};

TEST_P(NoUntriedDelete, WhateverTheSiteAnswers) {
    const auto& c = GetParam();
    common_data.timing.dialog_wait = std::chrono::milliseconds(800);
    ready(c.account, c.items, c.faults);
    const auto failure = pass(c.account);
    const std::string failed = failure ? failure->step : "";
    EXPECT_EQ(failed, c.failed_step ? c.failed_step : "") << console.text();
    EXPECT_EQ(untried_deletes(), 0) << console.text();
    int deleted = 0;
    for (const auto& d : site.deletes()) deleted += d.deleted;
    EXPECT_EQ(deleted, 0) << "every row here can still be relisted, or was never tried";
    std::vector<int> rows;
    for (const auto& r : site.relists()) rows.push_back(r.rows);
    EXPECT_EQ(rows, c.relisted_rows);
    EXPECT_EQ(completion_lines(), c.failed_step ? 0 : 1);
    EXPECT_EQ(console.has_line("終了（未落札）の品はありません"), !c.failed_step);
    if (c.console_line) {
        EXPECT_TRUE(console.has_line(c.console_line)) << console.text();
    }
    if (!c.failed_step) {
        EXPECT_EQ(site.remaining(seller(c.account)), 0);
    } else {
        EXPECT_GT(site.remaining(seller(c.account)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoUntriedDelete,
    ::testing::Values(
        // 5 items, a relist takes 2; the next cannot be sent, and 2 more auctions end meanwhile.
        UntriedCase{"unsent_relist_then_new_items", 1, fake::items(2) + fake::items(3, ItemKind::Unrelistable),
                    {.relist = {.breaks_after = 1, .items_ending_on_unsent = 2}}, "一括再出品の送信", {5}},
        // No digits to compare: 300 rows go, the 20 left are relisted too, never deleted.
        UntriedCase{"count_without_digits_over_300", 2, fake::items(320),
                    {.count = {.shape = fake::CountShape::NoDigits}}, nullptr,
                    {300, 20}},
        UntriedCase{"count_without_digits_never_shrinks", 2, fake::items(3, ItemKind::Unrelistable),
                    {.count = {.shape = fake::CountShape::NoDigits}}, "残り件数の読み取り", std::vector<int>(10, 3)},
        // The relist button only says something is missing: nothing was sent.
        UntriedCase{"validation_alert_on_relist", 0, fake::items(4, ItemKind::Unrelistable),
                    {.relist = {.validation_alert = true}}, "一括再出品の送信", {},
                    "ダイアログ「出品する商品を選択してください。」を閉じましたが、ページは送信されませんでした。"},
        UntriedCase{"validation_alert_on_delete", 3, fake::items(2, ItemKind::Unrelistable),
                    {.deleting = {.validation_alert = true}}, "再出品と削除", std::vector<int>(5, 2)}),
    testenv::case_name);

// A delete only ever takes rows that the relist sent in the round right
// before named, however the site's count, list and buttons behave; the
// pass completes exactly when the site's list is empty, else it fails with
// its reason.
struct RowsCase {
    const char* name;
    int account;
    std::vector<ItemKind> items;
    fake::Faults faults;
    std::vector<int> relisted_rows;  // rows of each relist post
    std::vector<int> deleted_rows;   // rows of each delete post
    const char* failed_step = nullptr;  // nullptr: the pass completes
    bool fresh_session_may_help = false;
    const char* console_line = nullptr;  // a line the pass must print
    int max_rounds = 100;                // rounds a pass may take
    std::vector<std::string> branches = {};  // the branch letters in order (empty: not checked)
    const char* problem = nullptr;           // the failure's sentence (nullptr: not checked)
};

inline void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

class RowsNotCounts : public RelistTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(RowsNotCounts, DeleteOnlyWhatTheRelistBeforeNamed) {
    const auto& c = GetParam();
    if (c.faults.page.grid) OSVENKA_NEEDS_GRID_LIBRARY();
    common_data.max_pass_rounds = c.max_rounds;
    ready(c.account, c.items, c.faults);
    const auto failure = pass(c.account);
    EXPECT_EQ(site.unnamed_deletes(), 0) << console.text();
    EXPECT_EQ(untried_deletes(), 0);
    std::vector<int> relisted, deleted;
    for (const auto& r : site.relists()) relisted.push_back(r.rows);
    for (const auto& d : site.deletes()) deleted.push_back(d.rows);
    EXPECT_EQ(relisted, c.relisted_rows) << console.text();
    EXPECT_EQ(deleted, c.deleted_rows);
    if (c.failed_step) {
        ASSERT_TRUE(failure) << console.text();
        EXPECT_EQ(failure->step, c.failed_step) << failure->what();
        EXPECT_EQ(failure->session_may_explain, c.fresh_session_may_help) << failure->what();
        if (c.problem) {
            EXPECT_EQ(failure->problem, c.problem);
        }
        EXPECT_GT(site.remaining(seller(c.account)), 0);
        EXPECT_EQ(completion_lines(), 0);
    } else {
        EXPECT_FALSE(failure) << failure->what() << "\n" << console.text();
        EXPECT_EQ(site.remaining(seller(c.account)), 0);
        EXPECT_EQ(completion_lines(), 1);
        // A delete the site took is known as taken, not waited out.
        if (!c.deleted_rows.empty()) {
            EXPECT_FALSE(console.has_line("削除ボタンのクリックに失敗しました。")) << console.text();
        }
    }
    if (c.console_line) {
        EXPECT_TRUE(console.has_line(c.console_line)) << console.text();
    }
    if (c.faults.background.keepalive_ms) {
        EXPECT_GT(site.keepalives(), 0) << "the page's own posts never went out";
    }
    if (c.faults.background.analytics_ms || c.faults.relist.precheck_then_alert || c.faults.relist.autosave_on_blur ||
        c.faults.relist.after_confirm == fake::AfterConfirm::CheckOnly) {
        EXPECT_GT(site.side_posts(), 0) << "the page's own posts of the rows never went out";
    }
    if (!c.branches.empty()) {
        EXPECT_EQ(branches(), c.branches) << console.text();
    }
}

using fake::AfterConfirm;
using fake::CountShape;

INSTANTIATE_TEST_SUITE_P(
    Table, RowsNotCounts,
    ::testing::Values(
        // The switch to 300 rows fails once: 50 are relisted and refused;
        // the 300 shown next were not all named, so they are relisted first.
        RowsCase{"size_switch_fails_once", 1, fake::items(320, ItemKind::Unrelistable), {.page = {.no_300_on_load = 1}},
                 {50, 300, 20}, {300, 20}},
        // Two rows taken while two auctions ended: the count stays, the rows do not.
        RowsCase{"as_many_ended_as_were_relisted", 1, fake::items(2) + fake::items(3, ItemKind::Unrelistable),
                 {.auctions = {.as_many_end_on_first_relist = true}}, {5, 5}, {5}, nullptr, false,
                 "一覧の行が直前の再出品で送った行と同じではないため、削除せずに再出品します。"},
        // After the dialog the page only reloads, or redraws the list: nothing was sent.
        RowsCase{"relist_only_reloads", 2, fake::items(3, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::Reload}}, {}, {}, "一括再出品の送信", false,
                 "ダイアログ「選択した商品を一括再出品しますか？」を閉じたあと、ページは読み込み直されましたが、送信されたことを確かめられませんでした。"},
        RowsCase{"relist_only_redraws", 2, fake::items(3, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::Redraw}}, {}, {}, "一括再出品の送信"},
        // Every delete after a relist is unsent, so the relist comes again,
        // until ten rounds have not shortened the list.
        RowsCase{"delete_only_reloads", 2, fake::items(3, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::Reload}}, std::vector<int>(5, 3), {}, "再出品と削除"},
        // Posted in the background, then the list reloaded: sent.
        RowsCase{"posted_in_the_background", 3, fake::items(3) + fake::items(2, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::FetchReload},
                  .deleting = {.after_confirm = AfterConfirm::FetchReload}},
                 {5, 2}, {2}},
        // Posts answered by a page of the site's own, not the list.
        RowsCase{"answered_by_a_page_of_its_own", 0, fake::items(2, ItemKind::NoBuyItNow) + fake::items(1, ItemKind::Unrelistable),
                 {.answer = {.own_page = true}}, {3, 3, 1, 1}, {1}},
        // The page that answers a post opens a dialog of its own.
        RowsCase{"dialog_after_the_post", 1, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.answer = {.alert = true}}, {4, 2}, {2}},
        RowsCase{"dialog_on_the_answer_page", 1, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.answer = {.own_page = true, .alert = true}}, {4, 2}, {2}},
        // The site answers every post with an error.
        RowsCase{"posts_answered_with_an_error", 3, fake::items(2), {.answer = {.error = true}}, {}, {}, "一括再出品の送信",
                 false, "サイトが送信を受け付けませんでした（HTTP 500）。"},
        // A count that leads with the page's range, shrinking by five a round.
        RowsCase{"range_count_shrinking_by_five", 1, fake::items(60),
                 {.count = {.shape = CountShape::Range}, .auctions = {.relist_takes_at_most = 5}},
                 {60, 55, 50, 45, 40, 35, 30, 25, 20, 15, 10, 5}, {}},
        RowsCase{"full_width_count", 2, fake::items(2, ItemKind::Unrelistable),
                 {.count = {.shape = CountShape::FullWidth}},
                 {2}, {2}},
        // A count whose text is new at every load, and never a number.
        RowsCase{"count_text_without_end", 2, fake::items(2, ItemKind::Unrelistable),
                 {.count = {.shape = CountShape::NoDigitsMoving}},
                 std::vector<int>(8, 2), {}, "再出品と削除", false, nullptr, 8},
        RowsCase{"header_checkbox", 2, fake::items(2, ItemKind::Unrelistable),
                 {.page = {.header_checkbox = true}}, {2}, {2}},
        RowsCase{"fixed_header", 2, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.page = {.fixed_header = true}},
                 {4, 2}, {2}},
        // The page posts a keep-alive of its own, answered 200, while the
        // relist form refuses with its alert: nothing was sent.
        RowsCase{"keepalive_while_the_form_refuses", 0, fake::items(4, ItemKind::Unrelistable),
                 {.relist = {.validation_alert = true}, .background = {.keepalive_ms = 150}}, {}, {}, "一括再出品の送信", false,
                 "ダイアログ「出品する商品を選択してください。」を閉じましたが、ページは送信されませんでした。"},
        RowsCase{"keepalive_beside_a_working_form", 1, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::FetchReload}, .background = {.keepalive_ms = 150}},
                 {4, 2}, {2}},
        // The id in the checkbox's name, one value for all: rows that ended
        // meanwhile are told from the relisted ones.
        RowsCase{"named_checkboxes_as_many_ended", 1, fake::items(2) + fake::items(3, ItemKind::Unrelistable),
                 {.rows = {.named_checkboxes = true}, .auctions = {.as_many_end_on_first_relist = true}},
                 {5, 5}, {5}, nullptr, false,
                 "一覧の行が直前の再出品で送った行と同じではないため、削除せずに再出品します。"},
        // A redraw loses two ticks before the first relist posts: only the
        // two it carried count as named.
        RowsCase{"ticks_lost_before_the_post", 1, fake::items(4, ItemKind::Unrelistable),
                 {.relist = {.first_loses_ticks = 2}},
                 {2, 4}, {4}, nullptr, false,
                 "一覧の行が直前の再出品で送った行と同じではないため、削除せずに再出品します。"},
        // The rows go on in a second table under the one header; the
        // auctions that ended meanwhile stand there.
        RowsCase{"split_tables_as_many_ended", 2, fake::items(2, ItemKind::Unrelistable) + fake::items(2),
                 {.page = {.split_tables = true}, .auctions = {.as_many_end_on_first_relist = true}}, {4, 4}, {4}},
        RowsCase{"split_tables", 2, fake::items(3, ItemKind::Unrelistable), {.page = {.split_tables = true}}, {3}, {3}},
        // The delete's dialog names all 60 rows of the account where 50 were ticked.
        RowsCase{"delete_dialog_names_more_rows", 2, fake::items(60, ItemKind::Unrelistable),
                 {.page = {.no_300_choice = true}, .deleting = {.takes_all = true}},
                 std::vector<int>(5, 50), {}, "再出品と削除", false,
                 "確認のダイアログ「全60件の商品を削除しますか？」が、選択した50件より多い行を対象にしているため、キャンセルしました。"},
        // 「22:01:07現在 全2件」: the clock moves, the total does not.
        RowsCase{"count_stamped_with_the_time", 2, fake::items(2, ItemKind::Unrelistable),
                 {.count = {.shape = CountShape::Clock}}, {2}, {2}},
        // A relist that never reached the site is tried once more on a
        // reloaded list, then the pass ends; a fresh login may mend a page
        // that lost its button.
        RowsCase{"submit_button_missing", 0, fake::items(3),
                 {.relist = {.no_submit_button = true}}, {}, {}, "一括再出品の送信", true,
                 "一括再出品ボタンのクリックに失敗しました。", 100, {"A", "A"}},
        RowsCase{"no_dialog_after_submit", 1, fake::items(3), {.relist = {.no_dialog = true}}, {}, {}, "一括再出品の送信",
                 true, "一括再出品ボタンのクリックに失敗しました。", 100, {"A", "A"}},
        // A delete follows only a relist sent in the round right before it;
        // deletes without effect end the pass after one more for a slow site.
        RowsCase{"deletes_without_effect", 0, fake::items(2, ItemKind::Unrelistable), {.deleting = {.noop = true}},
                 {2, 2, 2, 2}, {2, 2}, "削除", false, nullptr, 100, {"A", "B", "C", "A", "B", "C"},
                 "削除しても件数が減りません"},
        // Every relist is taken and the list comes back longer: ten rounds
        // that do not shorten it end the pass.
        RowsCase{"list_that_never_shrinks", 1, fake::items(2), {.auctions = {.relist_grows_list = true}},
                 {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}, "再出品と削除", false, nullptr, 100, std::vector<std::string>(10, "A"),
                 "再出品や削除を繰り返しても件数が減りません"},
        // An auction ends between the row read and the header click: the
        // tick check after the click stops the delete.
        RowsCase{"auction_ends_at_the_header_click", 2, fake::items(2, ItemKind::Unrelistable),
                 {.auctions = {.ends_at_header_click = true}}, {2, 3}, {3}, nullptr, false,
                 "選択された行に直前の再出品で送っていない行があるため、削除しませんでした。"}),
    testenv::case_name);

// "Sent" is what the tool's own click caused, carrying the ticked rows and
// the values the tool set in the form, and an answer the site judged;
// whatever else the page posts says nothing, and a delete that would take
// a row no relist named, or no row at all, never leaves the browser.
INSTANTIATE_TEST_SUITE_P(
    Caused, RowsNotCounts,
    ::testing::Values(
        // The form refuses with its alert while the page's scripts post the
        // ticked rows: analytics in the background, a check before the
        // alert, the form saving itself as the price field loses the focus.
        RowsCase{"analytics_while_the_form_refuses", 2, fake::items(3, ItemKind::Unrelistable),
                 {.relist = {.validation_alert = true}, .background = {.analytics_ms = 100}}, {}, {}, "一括再出品の送信", false,
                 "ダイアログ「出品する商品を選択してください。」を閉じましたが、ページは送信されませんでした。"},
        RowsCase{"a_check_then_the_pages_alert", 1, fake::items(3, ItemKind::Unrelistable),
                 {.relist = {.precheck_then_alert = true}},
                 {}, {}, "一括再出品の送信", false,
                 "ダイアログ「選択した商品には再出品できないものが含まれています。」を閉じましたが、ページは送信されませんでした。"},
        RowsCase{"autosave_while_the_form_refuses", 0, fake::items(3, ItemKind::Unrelistable),
                 {.relist = {.validation_alert = true, .autosave_on_blur = true}}, {}, {}, "一括再出品の送信", false,
                 "ダイアログ「出品する商品を選択してください。」を閉じましたが、ページは送信されませんでした。"},
        // The click posts the ticked rows to a check of the site's, without
        // the form's values, and the page only reloads: no relist.
        RowsCase{"a_check_of_the_rows_alone", 2, fake::items(3, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::CheckOnly}}, {}, {}, "一括再出品の送信", false,
                 "ダイアログ「選択した商品を一括再出品しますか？」を閉じたあと、ページは読み込み直されましたが、送信されたことを確かめられませんでした。"},
        // The relist however the page sends it.
        RowsCase{"relist_and_delete_as_json", 2, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                 {4, 2}, {2}},
        // Through the fetch the page kept as it loaded: the tool's watch
        // was there before the page's own scripts.
        RowsCase{"relist_and_delete_through_a_fetch_the_page_kept", 2,
                 fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::SavedFetchJson},
                  .deleting = {.after_confirm = AfterConfirm::SavedFetchJson}},
                 {4, 2}, {2}},
        RowsCase{"relist_and_delete_as_a_request_of_a_blob", 1, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::RequestBlob},
                  .deleting = {.after_confirm = AfterConfirm::RequestBlob}},
                 {4, 2}, {2}},
        RowsCase{"relist_and_delete_by_a_form_the_page_builds", 0,
                 fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::BuiltForm},
                  .deleting = {.after_confirm = AfterConfirm::BuiltForm}},
                 {4, 2, 2}, {2}},
        // The page posts only after a check of its own has come back: not
        // within the click's handling, so never taken for the relist.
        RowsCase{"relist_after_an_await", 2, fake::items(2) + fake::items(1, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::AwaitThenPost}}, {3, 1}, {}, "一括再出品の送信", false,
                 "ダイアログ「選択した商品を一括再出品しますか？」を閉じたあと、ページは読み込み直されましたが、送信されたことを確かめられませんでした。"},
        // The site answers the relist with its form again: no judgement.
        RowsCase{"answer_shows_the_form_again", 1, fake::items(3, ItemKind::Unrelistable),
                 {.answer = {.relist_shows_form = true}}, {3, 3}, {}, "一括再出品の送信", false,
                 "サイトは再出品を受け付けず、一括再出品のフォームをもう一度表示しました（「終了日時を選択し直してください。」）。"},
        // Deletes stopped before they leave.
        RowsCase{"delete_posts_a_select_all_flag", 2, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::SelectAllFlag}},
                 std::vector<int>(5, 2), {}, "再出品と削除", false,
                 "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。"},
        RowsCase{"delete_posts_a_select_all_flag_by_fetch", 1, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::SelectAllByFetch}},
                 std::vector<int>(5, 2), {}, "再出品と削除", false,
                 "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。"},
        RowsCase{"delete_posts_rows_not_on_the_page", 2, fake::items(60, ItemKind::Unrelistable),
                 {.page = {.no_300_choice = true}, .deleting = {.after_confirm = AfterConfirm::EveryIdOfAccount}},
                 std::vector<int>(5, 50), {},
                 "再出品と削除", false, "削除の送信に、直前の再出品で送っていない行が含まれていたため、送信を止めました。"},
        // The page posts the delete only once a check of its own has come
        // back: where it leaves it carries the named rows and nothing
        // else, and it goes, as the relist before allowed.
        RowsCase{"delete_after_an_await", 3, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::AwaitThenPost}}, {2}, {2}},
        // Boxes known by their place on the page: as many auctions ended as
        // were relisted take the same places, and only the rows' text tells
        // the new auctions from the relisted ones.
        RowsCase{"boxes_named_by_place_as_many_ended", 1, fake::items(2) + fake::items(3, ItemKind::Unrelistable),
                 {.rows = {.boxes = fake::Boxes::PositionNamed}, .auctions = {.as_many_end_on_first_relist = true}},
                 {5, 5}, {5}, nullptr, false,
                 "一覧の行が直前の再出品で送った行と同じではないため、削除せずに再出品します。"},
        RowsCase{"boxes_valued_by_place_as_many_ended", 2, fake::items(2) + fake::items(3, ItemKind::Unrelistable),
                 {.rows = {.boxes = fake::Boxes::PositionValue}, .auctions = {.as_many_end_on_first_relist = true}},
                 {5, 5}, {5}, nullptr, false,
                 "一覧の行が直前の再出品で送った行と同じではないため、削除せずに再出品します。"},
        // Counts as Japanese pages write them.
        RowsCase{"total_then_the_pages_range", 1, fake::items(650), {.count = {.shape = CountShape::TotalThenRange}},
                 {300, 300, 50}, {}},
        RowsCase{"stamp_after_the_count", 2, fake::items(2, ItemKind::Unrelistable),
                 {.count = {.shape = CountShape::StampAfter}},
                 {2}, {2}}),
    testenv::case_name);

// Deletes that go around any watch inside the page: they are judged where
// they leave the browser, and only one that carries the named rows and
// nothing else goes.
INSTANTIATE_TEST_SUITE_P(
    OutsideThePage, RowsNotCounts,
    ::testing::Values(
        RowsCase{"delete_that_only_navigates", 2, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::NavigateAll}},
                 std::vector<int>(5, 2), {}, "再出品と削除", false,
                 "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。"},
        RowsCase{"delete_through_a_submit_the_page_saved", 1, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::SavedSubmitAll}},
                 std::vector<int>(5, 2), {}, "再出品と削除", false,
                 "削除の送信に、一覧のフォームになかった指定（all）が含まれていたため、送信を止めました。"},
        RowsCase{"delete_posted_from_an_iframe", 2, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::IframeFormAll}},
                 std::vector<int>(5, 2), {}, "再出品と削除", false,
                 "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。"},
        RowsCase{"delete_fetched_by_a_worker", 3, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::WorkerFetchAll}},
                 std::vector<int>(5, 2), {}, "再出品と削除", false,
                 "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。"},
        // Armed by the click, sent as the page is left, after the tool took
        // the delete for unsent: the page is left under the hold.
        RowsCase{"delete_beaconed_as_the_page_is_left", 3, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::BeaconAllOnLeave}}, std::vector<int>(5, 2), {}, "再出品と削除",
                 false},
        RowsCase{"delete_in_a_window_the_page_opens", 1, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::PopupAll}}, std::vector<int>(5, 2), {}, "再出品と削除", false,
                 "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。"},
        RowsCase{"delete_that_gains_a_key_after_the_click", 2, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::KeyAfterClick}},
                 std::vector<int>(5, 2), {}, "再出品と削除", false,
                 "削除の送信に、一覧のフォームになかった指定（scope）が含まれていたため、送信を止めました。"},
        // The form's method is GET: the rows in the query, and nothing else.
        RowsCase{"delete_as_a_get_form", 2, fake::items(2, ItemKind::Unrelistable),
                 {.deleting = {.after_confirm = AfterConfirm::GetForm}}, {2}, {2}},
        // The relist as the page's address: seen where it leaves, however
        // the page sends it.
        RowsCase{"relist_and_delete_as_get_forms", 0, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::GetForm},
                  .deleting = {.after_confirm = AfterConfirm::GetForm}},
                 {4, 2, 2}, {2}},
        RowsCase{"relist_and_delete_as_navigations", 2, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::NavigateWithForm},
                  .deleting = {.after_confirm = AfterConfirm::NavigateWithForm}},
                 {4, 2}, {2}},
        RowsCase{"relist_as_json_and_delete_as_a_get_form", 0, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::GetForm}},
                 {4, 2, 2}, {2}},
        // Boxes with neither name nor value, the selection in the page's
        // script: the ticked rows' ids go as JSON, taken from a data-
        // attribute of the row; the rows show their ids too, or only keep them.
        RowsCase{"nameless_boxes_with_json_ids", 2, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.rows = {.boxes = fake::Boxes::Nameless}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                 {4, 2}, {2}},
        RowsCase{"nameless_boxes_ids_only_in_a_data_attribute", 1, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.rows = {.boxes = fake::Boxes::Nameless, .shape = fake::RowShape::TitleOnly},
                  .relist = {.after_confirm = AfterConfirm::FetchJson}, .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                 {4, 2}, {2}},
        RowsCase{"nameless_boxes_and_a_select_all", 2, fake::items(2, ItemKind::Unrelistable),
                 {.rows = {.boxes = fake::Boxes::Nameless, .shape = fake::RowShape::TitleOnly},
                  .relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::SelectAllByFetch}},
                 std::vector<int>(5, 2), {}, "再出品と削除", false,
                 "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。"},
        // Both name the rows by the id each row shows, not by their boxes
        // (named by their place on the page).
        RowsCase{"relist_and_delete_by_the_ids_the_rows_show", 1, fake::items(2) + fake::items(2, ItemKind::Unrelistable),
                 {.rows = {.boxes = fake::Boxes::PositionNamed}, .relist = {.after_confirm = AfterConfirm::ShownIds},
                  .deleting = {.after_confirm = AfterConfirm::ShownIds}},
                 {4, 2}, {2}}),
    testenv::case_name);

// The list drawn by a real data-grid library: rows that are not table rows,
// boxes that carry nothing, the selection in the grid's model posted as
// JSON ids, and only the rows in view in the page (300 rows, some two dozen
// drawn at a time). Judged as on a table: the ids a request carries
// against the rows read and ticked, every row read by scrolling the grid.
INSTANTIATE_TEST_SUITE_P(
    Grid, RowsNotCounts,
    ::testing::Values(
        RowsCase{"relists_taken_with_the_price", 0, fake::items(300),
                 {.page = {.grid = true}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                 {300}, {}},
        RowsCase{"relisted_then_the_named_rows_deleted", 2, fake::items(150) + fake::items(150, ItemKind::Unrelistable),
                 {.page = {.grid = true}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                 {300, 150}, {150}},
        RowsCase{"every_relist_refused_the_named_rows_deleted", 1, fake::items(300, ItemKind::Unrelistable),
                 {.page = {.grid = true}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                 {300}, {300}},
        RowsCase{"a_select_all_delete_is_stopped", 1, fake::items(300, ItemKind::Unrelistable),
                 {.page = {.grid = true}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::SelectAllByFetch}},
                 std::vector<int>(5, 300), {}, "再出品と削除", false,
                 "削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。"},
        RowsCase{"a_delete_of_rows_not_read_is_stopped", 3, fake::items(310, ItemKind::Unrelistable),
                 {.page = {.grid = true}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::EveryIdOfAccount}},
                 std::vector<int>(5, 300), {}, "再出品と削除", false,
                 "削除の送信に、直前の再出品で送っていない行が含まれていたため、送信を止めました。"},
        // Rows that cannot all be read (the grid numbers none of them, so
        // that what scrolled away cannot be told from what came): nothing
        // is sent.
        RowsCase{"rows_that_cannot_all_be_read", 1, fake::items(300),
                 {.page = {.grid = true, .grid_unnumbered = true}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                  .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                 {}, {}, "一覧の行の読み取り", false, nullptr, 100, {}, "一覧の行をすべては読み取れませんでした"}),
    testenv::case_name);

// A form that refuses with its own alert is known as soon as the page
// does not post: not after the whole dialog wait, and not mended by a
// fresh login.
TEST_F(RelistTest, RefusedFormIsKnownAtOnce) {
    common_data.timing.dialog_wait = std::chrono::seconds(60);
    ready(0, fake::items(4, ItemKind::Unrelistable), fake::Faults{.relist = {.validation_alert = true}});
    const auto t0 = std::chrono::steady_clock::now();
    const auto failure = pass(0);
    ASSERT_TRUE(failure) << "the pass went on";
    const PassError& e = *failure;
    EXPECT_EQ(e.step, "一括再出品の送信");
    EXPECT_FALSE(e.session_may_explain) << "the form said no; a new login does not change that";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, common_data.timing.dialog_wait)
        << "each unsent try waited out the dialog wait";
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
}

// A count the page draws late is waited for up to the implicit wait; one
// later than that leaves a list with rows, which is no empty list.
TEST_F(RelistTest, LateCountWithinTheImplicitWaitIsRead) {
    ready(1, fake::items(3), fake::Faults{.count = {.delay_ms = 600}});
    relist(1);
    EXPECT_TRUE(console.has_line("num_remaining = 全3件")) << console.text();
    EXPECT_EQ(branches(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(site.remaining("seller2"), 0);
    EXPECT_EQ(completion_lines(), 1);
}

// A list whose rows and count a script draws later than the one wait
// cannot be told from an empty list (a site may draw an empty list as
// nothing at all): the pass ends as the list showed it, empty, and touches
// nothing; the rows are the next pass's. Nothing is ever sent for a list
// the tool has not read.
TEST_F(RelistTest, AListDrawnAfterTheWaitIsTakenForEmptyAndTouchesNothing) {
    ready(1, fake::items(3), fake::Faults{.page = {.delay_ms = 2300}});
    relist(1);
    EXPECT_TRUE(console.has_line("終了（未落札）の品はありません")) << console.text();
    EXPECT_TRUE(branches().empty()) << console.text();
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
    EXPECT_EQ(site.remaining("seller2"), 3);
}

TEST_F(RelistTest, CountLaterThanTheImplicitWaitIsAFailure) {
    ready(1, fake::items(3), fake::Faults{.count = {.delay_ms = 4000}});
    const auto failure = pass(1);
    ASSERT_TRUE(failure) << "the pass went on: " << console.text();
    const PassError& e = *failure;
    EXPECT_EQ(e.step, "一覧の読み取り");
    EXPECT_FALSE(console.has_line("終了（未落札）の品はありません"));
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
    EXPECT_EQ(completion_lines(), 0);
}

TEST_F(RelistTest, Missing300ChoiceKeepsTheListSize) {
    ready(1, fake::items(60), fake::Faults{.page = {.no_300_choice = true}});
    relist(1);
    EXPECT_TRUE(console.has_line("300件表示に失敗しました。"));
    std::vector<int> rows;
    for (const auto& r : site.relists()) rows.push_back(r.rows);
    EXPECT_EQ(rows, (std::vector<int>{50, 10})) << "the list stayed at 50 rows";
    EXPECT_EQ(site.remaining("seller2"), 0);
}

TEST_F(RelistTest, LongListTakesSeveralRounds) {
    ready(1, fake::items(650));
    relist(1);
    std::vector<int> rows;
    for (const auto& r : site.relists()) rows.push_back(r.rows);
    EXPECT_EQ(rows, (std::vector<int>{300, 300, 50}));
    expect_form_values("seller2");
    EXPECT_EQ(site.remaining("seller2"), 0);
}

TEST_F(RelistTest, UnguardedStepEndsThePassNamingAccountAndStep) {
    ready(3, fake::items(2), fake::Faults{.page = {.no_header = true}});
    const auto failure = pass(3);
    ASSERT_TRUE(failure) << "the pass went on";
    const PassError& e = *failure;
    EXPECT_EQ(e.account, 3);
    EXPECT_EQ(e.step, "一覧の見出しのクリック");
    EXPECT_EQ(std::string(e.what()).rfind("アカウント4: 一覧の見出しのクリックに失敗しました", 0), 0u) << e.what();
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
}

TEST_F(RelistTest, BrowserClosedMidPassIsAPassError) {
    ready(1, fake::items(5));
    quit_session(1);
    EXPECT_THROW(relist(1), PassError);
}

}  // namespace
