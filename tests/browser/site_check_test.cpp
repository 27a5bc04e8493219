// The site check on each shape of the test site's pages: every element a
// pass relies on named by its own line, the relist and the delete
// rehearsed, and nothing but the login ever reaching the site.
#include "test_env.h"

#include "case_name.h"
#include "fake_site.h"
#include "common_data.h"
#include "site_check.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using fake::AfterConfirm;
using fake::ItemKind;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake site's login and the program's account settings both take this one text, and the same
// text is then searched for in the console and the report files.
const char* const password = "Pw-7q%9z";

// One shape of the site and what the check must say of it. The cases fill the fields by position,
// so a new field belongs after the existing ones, with a default.
struct CheckCase {
    const char* name;
    // Counted from 0, while ids and console lines count from 1: 2 here is "seller3" and アカウント3.
    int account;
    fake::Faults faults;
    fake::LoginFault login = fake::LoginFault::None;
    // The status check_site must return: 0 where the case expects ✓ lines alone, 1 where it
    // expects a ✗ line.
    int status = 0;
    // Lines the check must print: a ✗ that names what differs, or a ✓ that
    // tells what the rehearsal saw.
    std::vector<std::string> lines = {};
    // Four rows by default, the number written into ok_relist and ok_delete. A case with other
    // items needs lines with its own count, as the 300-row grid has.
    std::vector<ItemKind> items = fake::items(2) + fake::items(2, ItemKind::Unrelistable);
};

// GoogleTest finds this through the namespace of CheckCase and prints the case's name in a
// failure; without it the parameter would appear as raw bytes.
inline void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class SiteCheck : public testenv::SiteTest, public ::testing::WithParamInterface<CheckCase> {
protected:
    // The check writes into a "report" folder below this one, which the test does not create
    // beforehand.
    testenv::TempDir reports{"site-check"};

    // What was posted to the site but the login, and the keep-alive a
    // page sends of its own from its load on, before the check holds
    // anything (any visit to the page sends it).
    std::vector<std::string> sent_to_site() const {
        // An entry is a method and a path in one text. The prefix test picks out the posts, and
        // the three allowed ones are compared whole, so a post to a longer path that merely starts
        // like a login still counts as sent.
        std::vector<std::string> out;
        for (const auto& p : site.pages())
            if (p.rfind("POST ", 0) == 0 && p != "POST /login/id" && p != "POST /login/password" &&
                p != "POST /keepalive")
                out.push_back(p);
        return out;
    }
    // Binary, so that a picture's bytes arrive unchanged for the signature check. A file that
    // cannot be opened gives an empty text, not a failure.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Runs the whole check once against a site in the case's shape, then compares three independent
// records: what the console printed, what the fake site received, and what the report folder
// holds. The claims about the site and the password are the same for shapes that pass and shapes
// that fail.
TEST_P(SiteCheck, NamesWhatDiffersAndSendsNothing) {
    const auto& c = GetParam();
    const std::string id = "seller" + std::to_string(c.account + 1);
    // Only the grid shapes draw their list with the library, so the other cases do not depend on
    // it.
    if (c.faults.page.grid) OSVENKA_NEEDS_GRID_LIBRARY();
    // The site and the program must get the same id and password, or every shape would stop at the
    // login instead of at the difference it is about.
    site.add_account(id, password, c.items, c.faults);
    site.set_login_fault(c.login);
    set_account(c.account, id, password);
    const fs::path folder = reports.path / "report";
    const auto checked = check_site({c.account}, false, folder);
    const int status = checked.status;
    // This holds for failing shapes too: a check that stops at the maintenance page still has a
    // report to point to.
    EXPECT_EQ(checked.report, folder / "report.html");
    EXPECT_FALSE(checked.lines.empty());
    EXPECT_EQ(status, c.status) << console.text();
    // Matched as parts of the console text, so an expected line may leave out the account prefix,
    // as ok_relist does, or break off before details that vary.
    for (const auto& line : c.lines)
        EXPECT_TRUE(console.text().find(line) != std::string::npos) << line << "\n" << console.text();

    // Nothing but the login reached the site.
    EXPECT_TRUE(site.relists().empty()) << console.text();
    EXPECT_TRUE(site.deletes().empty()) << console.text();
    // Wider than the two checks above, which see only what the site took for a relist or a delete:
    // a post of another kind, such as a form saving itself, would show here. Comparing with an
    // empty vector makes a failure print the entries.
    EXPECT_EQ(sent_to_site(), std::vector<std::string>{}) << console.text();
    EXPECT_EQ(site.remaining(id), static_cast<int>(c.items.size()));
    EXPECT_TRUE(common_data.history->entries().empty()) << "the check is no pass";

    // Every check line says ✓ or ✗; the last line of the account its verdict.
    const auto lines = console.lines();
    ASSERT_FALSE(lines.empty());
    // Only the start of the line is matched, up to the result itself, so a verdict of success and
    // one of failure both count.
    bool verdict = false;
    for (const auto& l : lines)
        if (l.find("アカウント" + std::to_string(c.account + 1) + ": 確認の結果: ") == 0) verdict = true;
    EXPECT_TRUE(verdict) << console.text();
    EXPECT_EQ(console.text().find(password), std::string::npos) << "the password reached the console";

    // The report, with a picture of each step, and no password in any file.
    ASSERT_TRUE(fs::exists(folder / "report.html")) << console.text();
    EXPECT_NE(console.text().find("確認の記録: "), std::string::npos);
    int pictures = 0;
    // Looks at each entry directly in the folder, the page and its pictures alike; subfolders are
    // not entered.
    for (const auto& f : fs::directory_iterator(folder)) {
        EXPECT_EQ(read(f.path()).find(password), std::string::npos) << f.path();
        if (f.path().extension() == ".png") {
            ++pictures;
            // The first four bytes of the PNG signature. The hex escape ends at the P, which is no
            // hex digit, so the literal is exactly four characters long.
            EXPECT_EQ(read(f.path()).substr(0, 4), "\x89PNG") << f.path();
        }
    }
    // At least four pictures, even for shapes that fail as early as the login button.
    EXPECT_GT(pictures, 3);
    const std::string report = read(folder / "report.html");
    EXPECT_NE(report.find("step-1.png"), std::string::npos);
}

// Both texts stop inside the bracket and carry no account number, so cases for different accounts
// can share them.
const std::string ok_relist = "✓ 再出品の送信（選択した 4 行と入力した値を運ぶ送信を、ブラウザーの中で止めました";
const std::string ok_delete = "✓ 削除の送信（再出品で送った 4 行だけを運ぶため、実際の処理では送信されます";

// Faults not named keep their defaults, so each case departs from the usual page only where it
// says so; designated names must follow the order of their declaration. Several delete cases
// expect ✗ because the request names no rows: with NavigateAll the relist still gets its ✓, the
// delete its ✗, and the status is 1. In the unreadable grid the page claims 300 rows and 0 are
// read, which also ends in 1.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SiteCheck,
    ::testing::Values(
        // The contract's own page, for account 1 (with the price) and another.
        CheckCase{"the_contracts_page_account_1", 0, {}, fake::LoginFault::None, 0,
                  {"アカウント1: ✓ 即決価格（name=\"bid_or_buy_price\"）（「800」を入力しました）", ok_relist, ok_delete,
                   "アカウント1: 確認の結果: すべての項目を確認できました。"}},
        CheckCase{"the_contracts_page_account_3", 2, {}, fake::LoginFault::None, 0,
                  {"アカウント3: ✓ 残り件数の表示", "アカウント3: ✓ 一覧の行（4 行", ok_relist, ok_delete}},
        // A list drawn by a data-grid library: named as such, read whole
        // (scrolled where it draws only the rows in view), or not at all.
        CheckCase{"a_grid_list", 1,
                  {.page = {.grid = true}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                   .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                  fake::LoginFault::None, 0,
                  {"アカウント2: ✓ 一覧の形（表ではなくグリッド（role=grid）で、示している 4 行をすべて読み取りました", ok_relist,
                   ok_delete}},
        CheckCase{"a_grid_of_300_rows_some_drawn", 1,
                  {.page = {.grid = true}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                   .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                  fake::LoginFault::None, 0,
                  {"アカウント2: ✓ 一覧の形（表ではなくグリッド（role=grid）で、示している 300 行をすべて読み取りました",
                   "✓ 見出しのクリックで選ばれた行（300 行）", "✓ 再出品の送信（選択した 300 行と入力した値を運ぶ送信を"},
                  fake::items(300)},
        CheckCase{"a_grid_whose_rows_cannot_all_be_read", 1,
                  {.page = {.grid = true, .grid_unnumbered = true}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                   .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                  fake::LoginFault::None, 1,
                  {"アカウント2: ✗ 一覧の形（表ではなくグリッド（role=grid）で、300 行あると示していますが、スクロールしても 0 行しか"
                   "読み取れません"},
                  fake::items(300)},
        // Shapes that send otherwise: still nothing reaches the site.
        CheckCase{"both_as_json", 1, {.relist = {.after_confirm = AfterConfirm::FetchJson},
                                      .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                  fake::LoginFault::None, 0, {ok_relist, ok_delete}},
        CheckCase{"nameless_boxes_ids_as_json", 1,
                  {.rows = {.boxes = fake::Boxes::Nameless}, .relist = {.after_confirm = AfterConfirm::FetchJson},
                   .deleting = {.after_confirm = AfterConfirm::FetchJson}},
                  fake::LoginFault::None, 0, {ok_relist, ok_delete}},
        CheckCase{"delete_that_only_navigates_to_all", 1, {.deleting = {.after_confirm = AfterConfirm::NavigateAll}},
                  fake::LoginFault::None, 1, {ok_relist, "✗ 削除の送信（行の指定がない（すべて選択などの）送信のため"}},
        CheckCase{"delete_posted_by_a_worker", 1, {.deleting = {.after_confirm = AfterConfirm::WorkerFetchAll}},
                  fake::LoginFault::None, 1, {"✗ 削除の送信"}},
        CheckCase{"delete_beaconed_as_the_page_is_left", 1,
                  {.deleting = {.after_confirm = AfterConfirm::BeaconAllOnLeave}}, fake::LoginFault::None, 1,
                  {"✗ 削除の送信"}},
        CheckCase{"delete_through_a_saved_submit", 1, {.deleting = {.after_confirm = AfterConfirm::SavedSubmitAll}},
                  fake::LoginFault::None, 1, {"✗ 削除の送信"}},
        CheckCase{"delete_gains_a_key_after_the_click", 1,
                  {.deleting = {.after_confirm = AfterConfirm::KeyAfterClick}}, fake::LoginFault::None, 1,
                  {"✗ 削除の送信（一覧のフォームになかった指定（scope）を含む送信のため"}},
        CheckCase{"relist_and_delete_as_navigations", 1, {.relist = {.after_confirm = AfterConfirm::NavigateWithForm},
                                                          .deleting = {.after_confirm = AfterConfirm::NavigateWithForm}},
                  fake::LoginFault::None, 0, {ok_relist, ok_delete}},
        CheckCase{"the_form_saves_itself_as_it_is_filled", 1,
                  {.relist = {.autosave_on_blur = true}, .background = {.keepalive_ms = 150}}, fake::LoginFault::None,
                  0, {ok_relist}},
        // Shapes that differ from the contract, each by its own line.
        CheckCase{"no_300_choice", 1, {.page = {.no_300_choice = true}}, fake::LoginFault::None, 1,
                  {"アカウント2: ✗ リンク「300件」（見つかりません"}},
        CheckCase{"count_moved", 1, {.count = {.moved = true}}, fake::LoginFault::None, 1,
                  {"アカウント2: ✗ 残り件数の表示"}},
        CheckCase{"submit_button_without_btn_primary", 1, {.relist = {.no_submit_button = true}},
                  fake::LoginFault::None, 1, {"アカウント2: ✗ 出品ボタン（.btn.btn-primary）（見つかりません"}},
        CheckCase{"no_list_header", 1, {.page = {.no_header = true}}, fake::LoginFault::None, 1,
                  {"アカウント2: ✗ 一覧の"}},
        CheckCase{"maintenance_page", 1, {.page = {.maintenance = true}}, fake::LoginFault::None, 1,
                  {"アカウント2: ✗ 残り件数の表示"}},
        CheckCase{"login_button_under_another_id", 1, {}, fake::LoginFault::NoLoginButton, 1,
                  {"アカウント2: ✗ ログインボタン（id=\"btnSubmit\"）（見つかりません"}},
        CheckCase{"relist_button_without_a_dialog", 1, {.relist = {.no_dialog = true}}, fake::LoginFault::None, 1,
                  {"アカウント2: ✗ 再出品の確認のダイアログ（出ませんでした）"}},
        CheckCase{"the_form_refuses_with_its_alert", 1, {.relist = {.validation_alert = true}},
                  fake::LoginFault::None, 1, {"アカウント2: ✗ 再出品の送信"}}),
    testenv::case_name);

// From the window: the ticked accounts, the controls locked as during a
// run, the result in a window of its own with the report a click away.
class SiteCheckButton : public testenv::SiteTest {};

TEST_F(SiteCheckButton, ChecksTheTickedAccountsAndShowsTheResult) {
    add_account(1, fake::items(2) + fake::items(2, ItemKind::Unrelistable));
    // Set up before the click, since the status text looked for below may be replaced by the time
    // the result is shown.
    testenv::StatusRecorder statuses;
    common_data.Btn_check->click();
    // Asked straight after the click with no waiting, so the click handler itself has to lock the
    // controls.
    EXPECT_TRUE(testenv::all_switched(false)) << "the controls are locked at once";
    // Stays null until the window exists; the condition below stores each lookup here, so the
    // pointer is ready once the wait succeeds.
    QDialog* result = nullptr;
    ASSERT_TRUE(testenv::wait_until(
        [&] { return (result = common_data.frm_main->findChild<QDialog*>("site_check_result")) != nullptr; }, 120s))
        << console.text();
    EXPECT_TRUE(testenv::wait_until([] { return testenv::all_switched(true); }, 10s)) << "the controls came back";
    const auto* lines = result->findChild<QListWidget*>("site_check_lines");
    ASSERT_TRUE(lines);
    std::vector<std::string> shown;
    for (int i = 0; i < lines->count(); ++i) shown.push_back(lines->item(i)->text().toStdString());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [](const std::string& l) { return l.find("✗") != std::string::npos; }),
              0)
        << console.text();
    // Compared as a whole line, unlike the console checks above. The two withheld requests are the
    // rehearsed relist and the rehearsed delete.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "アカウント2: 確認の結果: すべての項目を確認できました。"
                                                    "サイトに届かないよう止めた送信: 2 件。"),
              shown.end())
        << console.text();
    const auto* open = result->findChild<QPushButton*>("site_check_open_report");
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->isEnabled());
    // The test does not choose the report's place here, so it takes the path from the button's
    // tool tip and checks that something exists there.
    EXPECT_TRUE(fs::exists(open->toolTip().toStdString())) << open->toolTip().toStdString();
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
    const auto seen = statuses.texts();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "サイトを確認しています（ログインのほかは何も送信しません）"), seen.end());
    EXPECT_TRUE(common_data.history->entries().empty()) << "the check is no pass";
}

TEST_F(SiteCheckButton, WithNoAccountTickedSaysWhatToDo) {
    // Must exist before the click, so that it is in place when the box appears.
    testenv::MessageBoxCatcher boxes;
    common_data.Btn_check->click();
    ASSERT_TRUE(testenv::wait_until([&] { return !boxes.texts().empty(); }, 30s));
    // The catcher gives title and text joined by a bar.
    EXPECT_EQ(boxes.texts()[0],
              "確認|確認するアカウントにチェックを入れてから、もう一度「サイトの確認」を押してください。");
    EXPECT_TRUE(testenv::wait_until([] { return testenv::all_switched(true); }, 10s));
    // Asked only after the controls are back, when a check started by mistake would have had its
    // chance to show a window.
    EXPECT_FALSE(common_data.frm_main->findChild<QDialog*>("site_check_result"));
}

// The option counts accounts from 1 and the result from 0, so "2,4" gives 1 and 3. An empty option
// means all four accounts.
TEST(SiteCheckAccounts, AreReadAsTheOptionNamesThem) {
    EXPECT_EQ(accounts_to_check(""), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(accounts_to_check("2,4"), (std::vector<int>{1, 3}));
    // A repeated account is kept once, and the order is that of first mention, not sorted: "3,3,1"
    // gives 2, then 0.
    EXPECT_EQ(accounts_to_check("3,3,1"), (std::vector<int>{2, 0}));
    // One bad part refuses the whole text. "12" is a single number out of range, not accounts 1
    // and 2, and a space after the comma is enough to refuse "2, 4".
    for (const char* wrong : {"0", "5", "2,", ",2", "2;4", "12", "a", "2, 4"})
        EXPECT_FALSE(accounts_to_check(wrong)) << wrong;
}

}  // namespace
