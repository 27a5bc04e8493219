/*
 * Drives the immediate run through the window's button against a fake auction site, then compares
 * what the user sees (status texts, message boxes, console lines) with what the site recorded
 * (logins, relists, deletes, items left). Tests that only need the outcome call run_now(), which
 * returns once the controls are unlocked, so their checks read a finished run. Tests that must act
 * in the middle press the button themselves and make the site hold its answers, which pins the
 * moment. Settings and account fields live in the shared common_data, so suites that replace the
 * installer settings put them back in TearDown.
 */
#include "main.h"
#include "run_now.h"
#include "schedule.h"
#include "relist.h"
#include "platform/process.h"
#include "test_env.h"
#include "case_name.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

namespace {

using fake::ItemKind;
using testenv::MessageBoxCatcher;
using testenv::StatusRecorder;
using testenv::wait_until;
using namespace std::chrono_literals;

class RunTest : public testenv::SiteTest {
protected:
    // The texts this collects begin with "確認|", which a QMessageBox's own text() does not have.
    // The pointer is null once a test has dropped the catcher to deal with boxes itself.
    std::unique_ptr<MessageBoxCatcher> boxes;
    std::unique_ptr<StatusRecorder> statuses;

    // The recorders are made after the base set-up and dropped before its tear-down, so they exist
    // only while the base fixture's environment does.
    void SetUp() override {
        SiteTest::SetUp();
        boxes = std::make_unique<MessageBoxCatcher>();
        statuses = std::make_unique<StatusRecorder>();
    }
    // Reverse order of SetUp. Resetting a pointer that a test has already emptied does nothing, so
    // a test may drop boxes early.
    void TearDown() override {
        statuses.reset();
        boxes.reset();
        SiteTest::TearDown();
    }
    // Presses "処理開始" of the immediate run and waits until the run is over.
    void run_now() {
        QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
        // The click is delivered synchronously, so the button's handler has returned here. This
        // check also gives the wait below its meaning: the controls are enabled before a run too,
        // and without proof that they were locked the wait could end on the state before the run.
        ASSERT_FALSE(common_data.Btn_now->isEnabled()) << "the controls are locked at once";
        // A failed ASSERT_ leaves only this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(wait_until([] { return testenv::all_switched(true); }, 120s)) << console.text();
    }
    int stamped(const std::string& message) const { return console.count_stamped(message); }
    int successful_logins(const std::string& id) const { return site.successful_logins(id); }
};

TEST_F(RunTest, OneAccountEndToEnd) {
    add_account(0, fake::items(4));
    run_now();
    EXPECT_EQ(statuses->texts(), (std::vector<std::string>{"ログイン状態をチェック中です", "アカウント1のログイン処理中です",
                                                           "アカウント1の再出品処理中です", "待機中です"}));
    // One colour for each status text above: red for the three working steps, black for the idle
    // one.
    EXPECT_EQ(statuses->colors(), (std::vector<std::string>{"red", "red", "red", "black"}));
    EXPECT_EQ(stamped("今すぐ 処理開始ボタン押下"), 1);
    EXPECT_EQ(stamped("ログインを完了"), 1);
    EXPECT_EQ(stamped("アカウント1が再出品処理を完了"), 1);
    ASSERT_EQ(site.relists().size(), 1u);
    EXPECT_TRUE(testenv::healthy_pass(site, "seller1", 4, "800"));
    EXPECT_TRUE(boxes->texts().empty());
    // The null test comes first because session_of() gives nullptr for an account that has no
    // browser.
    EXPECT_TRUE(session_of(0) && !session_of(0)->ended()) << "the browser stays open for the next run";
}

TEST_F(RunTest, AccountsOneAndThreeInOrder) {
    add_account(0, fake::items(2));
    add_account(2, fake::items(3));
    run_now();
    // Three statuses for each of the two accounts and one idle text at the end, seven in all: the
    // run does not show itself as idle between accounts.
    EXPECT_EQ(statuses->texts(),
              (std::vector<std::string>{"ログイン状態をチェック中です", "アカウント1のログイン処理中です",
                                        "アカウント1の再出品処理中です", "ログイン状態をチェック中です",
                                        "アカウント3のログイン処理中です", "アカウント3の再出品処理中です", "待機中です"}));
    const auto relists = site.relists();
    // ASSERT and not EXPECT, because the lines below index both elements.
    ASSERT_EQ(relists.size(), 2u);
    EXPECT_EQ(relists[0].account, "seller1");
    EXPECT_EQ(relists[0].bid_or_buy_price, "800");
    EXPECT_EQ(relists[1].account, "seller3");
    EXPECT_EQ(relists[1].bid_or_buy_price, "");
    EXPECT_EQ(stamped("アカウント1が再出品処理を完了"), 1);
    EXPECT_EQ(stamped("アカウント3が再出品処理を完了"), 1);
    // Indexes count from 0 while names count from 1: 1 and 3 are accounts 2 and 4, which were not
    // ticked and so have no session.
    EXPECT_EQ(session_of(1), nullptr);
    EXPECT_EQ(session_of(3), nullptr);
}

// A ticked account with an empty ID or password is named and left out
// before any browser opens for it; the others run.
TEST_F(RunTest, AnAccountWithoutAPasswordIsLeftOutAndTheOthersRun) {
    add_account(0, fake::items(2), {}, "");
    add_account(2, fake::items(3));
    run_now();
    EXPECT_EQ(session_of(0), nullptr) << "a browser was opened for an account that cannot log in";
    // The size is tested first so that logins()[0] is read only when it exists.
    EXPECT_TRUE(site.logins().size() == 1 && site.logins()[0].account == "seller3") << console.text();
    EXPECT_TRUE(console.has_line("アカウント1: パスワードが空欄のため、ブラウザーを開かずに飛ばしました。")) << console.text();
    EXPECT_EQ(boxes->texts(), (std::vector<std::string>{
                                  "確認|アカウント1のパスワードが空欄のため、このアカウントは処理しませんでした。\n"
                                  "パスワードを入力してから、もう一度お試しください。"}));
    EXPECT_EQ(stamped("アカウント3が再出品処理を完了"), 1);
    EXPECT_EQ(site.remaining("seller3"), 0);
    // The skipped account's two items are still on the site, so the run did not act on them under
    // another login either.
    EXPECT_EQ(site.remaining("seller1"), 2);
}

// Every account left out is told in one box, and the run does not wait for
// it to be closed: account 3 logs in and relists while the box still shows.
TEST_F(RunTest, AccountsLeftOutAreToldInOneBoxThatTheRunDoesNotWaitFor) {
    // The fixture's catcher is dropped for this test. The watcher below only reads a box's text
    // and leaves the box open, which is what lets the count at the end find it still visible.
    boxes.reset();
    std::vector<std::string> open_boxes;
    testenv::MessageBoxWatcher watcher([&](QMessageBox* box) {
        const std::string text = box->text().toStdString();
        // Each text is kept once, so meeting the same box again does not lengthen the list. Two
        // boxes with equal text would look like one here, which is why the visible windows are
        // counted as well.
        if (std::find(open_boxes.begin(), open_boxes.end(), text) == open_boxes.end()) open_boxes.push_back(text);
    });
    add_account(0, fake::items(2), {}, "");
    set_account(1, "", "");
    add_account(2, fake::items(3));
    run_now();
    EXPECT_EQ(stamped("アカウント3が再出品処理を完了"), 1);
    EXPECT_EQ(site.remaining("seller3"), 0);
    EXPECT_TRUE(site.logins().size() == 1 && site.logins()[0].account == "seller3") << console.text();
    EXPECT_EQ(open_boxes, (std::vector<std::string>{"次のアカウントは、空欄があるため処理しませんでした。\n"
                                                    "アカウント1: パスワード\nアカウント2: ログイン ID とパスワード\n"
                                                    "空欄を入力してから、もう一度お試しください。"}));
    // topLevelWidgets() also returns hidden windows and windows of other kinds, hence both the
    // cast and the isVisible() test.
    const auto windows = QApplication::topLevelWidgets();
    const auto shown = std::count_if(windows.begin(), windows.end(),
                                     [](QWidget* w) { return qobject_cast<QMessageBox*>(w) && w->isVisible(); });
    EXPECT_EQ(shown, 1) << "the box was closed before the run could go on";
    EXPECT_TRUE(console.has_line("アカウント2: ログイン ID とパスワードが空欄のため、ブラウザーを開かずに飛ばしました。"));
}

TEST_F(RunTest, CheckBoxIsReadWhenTheRunReachesTheAccount) {
    add_account(0, fake::items(2));
    add_account(1, fake::items(2));
    // Held before the press, so account 1's pass stops at a known point. The untick below then
    // falls after the run has begun and before it reaches account 2; had the ticks been gathered
    // at the press, account 2 would still run.
    site.hold_list(true);
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return site.held_requests() > 0; }, 60s)) << console.text();
    common_data.Cb_account[1]->setChecked(false);  // while account 1's pass runs
    // Account 1's pass is waiting for this answer, and the controls cannot come back until it gets
    // it.
    site.hold_list(false);
    ASSERT_TRUE(wait_until([] { return testenv::all_switched(true); }, 120s)) << console.text();
    EXPECT_EQ(site.remaining("seller1"), 0);
    EXPECT_EQ(site.remaining("seller2"), 2);
    EXPECT_EQ(session_of(1), nullptr) << "account 2 was not touched";
}

// Account 1 cannot start: its box says why, and the run ends there,
// leaving account 2 alone.
struct StartFailureCase {
    const char* name;
    // Chooses what the test breaks: WrongPassword goes through the account's password, the other
    // three through common_data's installer settings or webdriver_url.
    enum { WrongPassword, NoChrome, UnreachableDriver, BlockedDriver } cause;
    // Compared with the start of the box after "確認|", which the test puts in front; box_says may
    // stand anywhere in the text.
    const char* box_start;
    const char* box_says;
    // Counts refused tries as well: a wrong password gives 1 although no login succeeds, while the
    // other causes stop before the site is asked.
    size_t logins;  // tries at the site's login
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
inline void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class StartFailure : public RunTest, public ::testing::WithParamInterface<StartFailureCase> {
protected:
    // common_data outlives the test, so a replaced installer or driver URL would be left for
    // whatever runs next. Restoring here and not at the end of the test body also covers a body
    // that an ASSERT_ leaves early.
    void TearDown() override {
        common_data.installer = drv::default_config();
        common_data.webdriver_url.clear();
        RunTest::TearDown();
    }
};

TEST_P(StartFailure, EndsTheRunBeforeLaterAccounts) {
    const auto& c = GetParam();
    add_account(0, fake::items(2), {}, c.cause == StartFailureCase::WrongPassword ? "wrong" : "pw");
    add_account(1, fake::items(2));
    // The whole candidate list is replaced, so a Chrome installed on the machine is not among the
    // places to look.
    if (c.cause == StartFailureCase::NoChrome) common_data.installer.browser_candidates = {"/nonexistent/chrome"};
    // A driver that answers its version but is stopped the moment it is
    // started to serve, as security software does.
    testenv::TempDir blocked{"blocked-driver"};
    // The directory is declared outside this branch because the script in it must still exist
    // while run_now() runs further down.
    if (c.cause == StartFailureCase::BlockedDriver) {
        const auto script = blocked.path / "chromedriver";
        // A version query is handed to the real chromedriver, so the script passes for a usable
        // driver; with other arguments it exits with 1. The stream is a temporary that closes at
        // the end of this statement, so the file is complete before it is made executable and run.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "case \"$1\" in --version|-v) exec /usr/bin/chromedriver \"$@\";; esac\n"
                                 "exit 1\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // The script becomes the sole candidate. The loopback download address and the cache
        // inside the test's own directory keep a downloaded or previously cached driver from
        // taking its place.
        common_data.installer.driver_candidates = {script.string()};
        common_data.installer.distribution_url = "http://127.0.0.1:1/never-asked";
        common_data.installer.cache_dir = (blocked.path / "cache").string();
    }
    // The port was free when asked for, so no driver answers at this address.
    if (c.cause == StartFailureCase::UnreachableDriver)
        common_data.webdriver_url = "http://127.0.0.1:" + std::to_string(proc::free_loopback_port());
    run_now();
    ASSERT_EQ(boxes->texts().size(), 1u) << console.text();
    // rfind(text, 0) can match only at position 0, so a result of 0 means "starts with". The same
    // idiom is used for the other box checks.
    EXPECT_EQ(boxes->texts()[0].rfind(std::string("確認|") + c.box_start, 0), 0u) << boxes->texts()[0];
    EXPECT_NE(boxes->texts()[0].find(c.box_says), std::string::npos) << boxes->texts()[0];
    // Both outcomes are accepted: no session where no browser came up, or an ended one where the
    // login failed in an open browser.
    const auto first = session_of(0);
    EXPECT_TRUE(!first || first->ended()) << "the failed browser is closed";
    EXPECT_EQ(session_of(1), nullptr) << "account 2 is not touched";
    // A run that breaks off leaves "待機中"; one that gets through its accounts ends with "待機中です".
    // The difference tells the two endings apart.
    EXPECT_EQ(statuses->texts().back(), "待機中");
    EXPECT_EQ(statuses->colors().back(), "black");
    EXPECT_EQ(site.logins().size(), c.logins);
    EXPECT_EQ(site.remaining("seller1"), 2);
    EXPECT_EQ(site.remaining("seller2"), 2);
    EXPECT_EQ(stamped("ログインを完了"), 0);
}

// case_name builds the test names from the name fields. GoogleTest requires these to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, StartFailure,
    ::testing::Values(StartFailureCase{"wrong_password", StartFailureCase::WrongPassword,
                                       "アカウント1のIDとパスワードを確認してください。", "", 1},
                      StartFailureCase{"no_chrome", StartFailureCase::NoChrome,
                                       "アカウント1のブラウザーを準備できませんでした。", "Chrome をインストール", 0},
                      StartFailureCase{"unreachable_webdriver_url", StartFailureCase::UnreachableDriver,
                                       "アカウント1のブラウザーを準備できませんでした。", "[WEBDRIVER] の url（", 0},
                      StartFailureCase{"driver_stopped_at_start", StartFailureCase::BlockedDriver,
                                       "アカウント1のブラウザーを準備できませんでした。",
                                       "Chrome 用のドライバー（ChromeDriver）を起動できませんでした。セキュリティソフト", 0}),
    testenv::case_name);

TEST_F(RunTest, SecondRunReusesTheOpenBrowser) {
    add_account(0, fake::items(2));
    run_now();
    // The first run emptied the list; without new items the second would have nothing to relist.
    site.set_items("seller1", fake::items(3));
    // The recorder keeps the statuses of both runs. One account's first run gives four, so the
    // comparison starts at index 4 and sees only the second run, which has no login step.
    const auto first = statuses->texts().size();
    run_now();
    const auto all = statuses->texts();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(first), all.end()),
              (std::vector<std::string>{"ログイン状態をチェック中です", "アカウント1の再出品処理中です", "待機中です"}));
    EXPECT_EQ(successful_logins("seller1"), 1);
    EXPECT_EQ(site.remaining("seller1"), 0);
    EXPECT_TRUE(console.has_line_starting("アカウント1:")) << console.text();
}

TEST_F(RunTest, ClosedBrowserWindowLeadsToANewLogin) {
    add_account(0, fake::items(2));
    run_now();
    const auto s = session_of(0);
    testenv::close_browser_window(0);
    // Refilled so that the zero checked at the end is the second run's work; the list was already
    // empty after the first.
    site.set_items("seller1", fake::items(2));
    run_now();
    // Counted since the start of the test: one login for each run, as the closed window could not
    // be reused.
    EXPECT_EQ(successful_logins("seller1"), 2);
    EXPECT_NE(session_of(0), s);
    EXPECT_EQ(site.remaining("seller1"), 0);
}

// Even with nothing to do the controls are locked and given back, as run_now() checks, and the
// idle text is the one status shown.
TEST_F(RunTest, NoAccountTicked) {
    run_now();
    EXPECT_EQ(statuses->texts(), std::vector<std::string>{"待機中です"});
    EXPECT_EQ(stamped("今すぐ 処理開始ボタン押下"), 1);
    EXPECT_TRUE(site.logins().empty());
}

// One ticked account's pass fails: the user is told what went wrong, no
// listing is lost, and the next ticked account still runs.
struct FailingAccountCase {
    const char* name;
    // Counts from 0. The test uses the account after it as the healthy one, so this must not be
    // the last account.
    int failing;               // account index whose pass fails
    std::vector<ItemKind> items;
    fake::Faults faults;
    // Includes the "確認|" prefix, unlike StartFailureCase::box_start.
    const char* box;           // the box's text starts so
    const char* console_line;  // a console line starts so
    // 2 where the pass was tried once more after a fresh login, 1 where the failure is not one
    // that a new login is tried for.
    int logins;                // successful logins of the failing account
};
inline void PrintTo(const FailingAccountCase& c, std::ostream* os) { *os << c.name; }

class FailingAccount : public RunTest, public ::testing::WithParamInterface<FailingAccountCase> {};

TEST_P(FailingAccount, IsReportedAndTheNextAccountRuns) {
    const auto& c = GetParam();
    // With failing = 2, seller3 fails and index 3, seller4, is the account that must still run.
    const int next = c.failing + 1;
    add_account(c.failing, c.items, c.faults);
    add_account(next, fake::items(2));
    run_now();
    const std::string failing_id = "seller" + std::to_string(c.failing + 1);
    const std::string n = std::to_string(c.failing + 1);
    EXPECT_EQ(site.untried_deletes(), 0) << console.text();
    // As many items as were put in: the aborted pass neither relisted nor deleted one.
    EXPECT_EQ(site.remaining(failing_id), static_cast<int>(c.items.size())) << "no listing lost";
    EXPECT_EQ(site.remaining("seller" + std::to_string(next + 1)), 0) << "the next ticked account runs";
    EXPECT_EQ(stamped("アカウント" + n + "が再出品処理を完了"), 0);
    EXPECT_EQ(stamped("アカウント" + std::to_string(next + 1) + "が再出品処理を完了"), 1);
    EXPECT_EQ(successful_logins(failing_id), c.logins);
    ASSERT_EQ(boxes->texts().size(), 1u);
    EXPECT_EQ(boxes->texts()[0].rfind(c.box, 0), 0u) << boxes->texts()[0];
    EXPECT_TRUE(console.has_line_starting(c.console_line)) << console.text();
    // The ending of a run that got through its accounts, in contrast to StartFailure, where the
    // first account's failure stops the run.
    EXPECT_EQ(statuses->texts().back(), "待機中です");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingAccount,
    ::testing::Values(
        FailingAccountCase{"list_header_missing", 0, fake::items(2), fake::Faults{.page = {.no_header = true}},
                           "確認|アカウント1の再出品処理を途中で中止しました。",
                           "アカウント1: 一覧の見出しのクリックに失敗しました", 2},
        // One fresh browser and login before giving up.
        FailingAccountCase{"relist_cannot_be_sent", 0, fake::items(3),
                           fake::Faults{.relist = {.no_submit_button = true}},
                           "確認|アカウント1の再出品処理を途中で中止しました。\n一括再出品の送信に失敗しました。"
                           "ブラウザーやサイトの状態を確認してから、もう一度お試しください。",
                           "アカウント1: ブラウザーを開き直してログインし、再出品処理をもう一度行います。", 2},
        // A new login does not make the site delete.
        FailingAccountCase{"deletes_without_effect", 2, fake::items(2, ItemKind::Unrelistable),
                           fake::Faults{.deleting = {.noop = true}},
                           "確認|アカウント3の再出品処理を途中で中止しました。\n削除しても件数が減りません。",
                           "アカウント3: ", 1}),
    testenv::case_name);

// Overnight the site logs everyone out while the browser stays open; the
// next run opens a fresh browser and logs in again, unless that cannot be
// done: then it says why, deletes nothing and leaves that account.
struct OvernightCase {
    const char* name;
    enum { NothingElse, PasswordChanged, ChromeGone } also;
    // 2 when the second run could log in afresh, 1 when only the first run's login succeeded.
    int logins;                  // successful logins of account 1 in all
    const char* line;            // a console line of the second run
    // Null also selects the branch of the test that expects a full recovery. The text is given
    // without "確認|".
    const char* box = nullptr;   // the start of the box, or none
};
inline void PrintTo(const OvernightCase& c, std::ostream* os) { *os << c.name; }

class Overnight : public RunTest, public ::testing::WithParamInterface<OvernightCase> {
protected:
    // Puts back the browser candidates that the ChromeGone case replaces, also when an ASSERT_
    // ends the test early.
    void TearDown() override {
        common_data.installer = drv::default_config();
        RunTest::TearDown();
    }
};

TEST_P(Overnight, TheNextRunLogsInAfresh) {
    const auto& c = GetParam();
    add_account(0, fake::items(2));
    run_now();
    site.end_sessions();
    site.set_items("seller1", fake::items(3));
    // Registers the same ID at the site with another password, while the window keeps the old one:
    // the new login is refused.
    if (c.also == OvernightCase::PasswordChanged) site.add_account("seller1", "changed at the site", fake::items(3));
    if (c.also == OvernightCase::ChromeGone) common_data.installer.browser_candidates = {"/nonexistent/chrome"};
    run_now();
    EXPECT_EQ(successful_logins("seller1"), c.logins);
    // Expected in all three cases, also where the browser cannot be reopened or the login is
    // refused.
    EXPECT_TRUE(console.has_line("アカウント1: ブラウザーを開き直してログインし、再出品処理をもう一度行います。"))
        << console.text();
    EXPECT_TRUE(console.has_line(c.line)) << console.text();
    EXPECT_EQ(statuses->texts().back(), "待機中です");
    EXPECT_TRUE(site.deletes().empty());
    if (!c.box) {
        EXPECT_TRUE(boxes->texts().empty());
        EXPECT_EQ(site.remaining("seller1"), 0);
        EXPECT_EQ(stamped("アカウント1が再出品処理を完了"), 2);
        // Two runs, two emptied lists, two lines. A third would mean that the page of a logged-out
        // browser was taken for an empty list.
        EXPECT_EQ(console.only({"終了（未落札）の品はありません"}).size(), 2u) << "said only of the lists that were empty";
        return;
    }
    ASSERT_EQ(boxes->texts().size(), 1u);
    EXPECT_EQ(boxes->texts()[0].rfind(std::string("確認|") + c.box, 0), 0u) << boxes->texts()[0];
    EXPECT_TRUE(session_of(0)->ended()) << "the browser of the failed recovery was left open";
    EXPECT_EQ(site.remaining("seller1"), 3) << "nothing was deleted";
    // The one completion is the first run's.
    EXPECT_EQ(stamped("アカウント1が再出品処理を完了"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Overnight,
    ::testing::Values(
        OvernightCase{"login_ended_at_the_site", OvernightCase::NothingElse, 2, "終了（未落札）の品はありません"},
        OvernightCase{"password_changed_at_the_site", OvernightCase::PasswordChanged, 1,
                      "アカウント1: ブラウザーを開き直してログインし直そうとしましたが、ログインできませんでした"
                      "（IDとパスワードが正しいか、サイトにログインできるかを確認してください）",
                      "アカウント1の再出品処理を途中で中止しました。\nブラウザーを開き直してログインし直そうとしましたが、"
                      "ログインできませんでした。ブラウザーやサイトの状態を確認してから、もう一度お試しください。"},
        OvernightCase{"chrome_gone_from_the_machine", OvernightCase::ChromeGone, 1,
                      "アカウント1: ブラウザーを開き直せませんでした（no Chrome or Chromium found）",
                      "アカウント1の再出品処理を途中で中止しました。\nGoogle Chrome が見つかりません"}),
    testenv::case_name);

// The second try in a fresh browser goes on with the rounds the first
// took: a site that never lets the list shrink gets one pass's rounds, not
// two.
TEST_F(RunTest, ARetryGoesOnWithThePassRounds) {
    // Traced with a limit of 4: the list does not shrink, the site logs out after two relists, and
    // the retry has rounds 3 and 4 left. That gives the four relists checked below; a retry
    // counting from zero would have four rounds left instead of two.
    common_data.max_pass_rounds = 4;
    add_account(1, fake::items(2),
                fake::Faults{.answer = {.logout_after_relists = 2}, .auctions = {.relist_grows_list = true}});
    run_now();
    EXPECT_EQ(successful_logins("seller2"), 2);
    EXPECT_TRUE(console.has_line("アカウント2: ブラウザーを開き直してログインし、再出品処理をもう一度行います。"))
        << console.text();
    EXPECT_EQ(site.relists().size(), 4u) << "two rounds before the new login, two after";
    ASSERT_EQ(boxes->texts().size(), 1u);
    EXPECT_NE(boxes->texts()[0].find("再出品と削除を4回繰り返しても一覧が空になりません"), std::string::npos)
        << boxes->texts()[0];
    EXPECT_TRUE(site.deletes().empty());
}

// A failed account does not keep the next ticked one from running.
TEST_F(RunTest, FailedRecoveryLeavesTheNextAccountToRun) {
    add_account(0, fake::items(2));
    add_account(1, fake::items(1));
    run_now();
    site.end_sessions();
    // Sessions end for both accounts, but only account 1's password changes. Account 2's fresh
    // login therefore works, and its list, refilled below, can be emptied.
    site.add_account("seller1", "changed at the site", fake::items(3));
    site.set_items("seller2", fake::items(2));
    run_now();
    ASSERT_EQ(boxes->texts().size(), 1u);
    EXPECT_EQ(site.remaining("seller1"), 3);
    EXPECT_EQ(site.remaining("seller2"), 0) << "the next ticked account runs";
}

TEST_F(RunTest, DoublePressStartsOneRun) {
    add_account(0, fake::items(2));
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    // The first click has locked the controls by the time it returns, and Qt delivers no click to
    // a disabled button. run_now() is not used because it presses once and then waits.
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    ASSERT_TRUE(wait_until([] { return testenv::all_switched(true); }, 120s));
    EXPECT_EQ(stamped("今すぐ 処理開始ボタン押下"), 1);
    EXPECT_EQ(successful_logins("seller1"), 1);
}

// Closed at a moment the site pins: while the pass waits for the list, or
// for the site's answer to a relist or a delete it has sent. The browser
// goes at once, and the pass neither goes on nor reports the ended browser
// as a failure.
struct CloseCase {
    const char* name;
    // ListLoad is pinned with hold_list(), the other two with hold_posts().
    enum { ListLoad, RelistPost, DeletePost } at;
};
inline void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ClosingMidPass : public RunTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingMidPass, EndsEverything) {
    const auto at = GetParam().at;
    // Items that cannot be relisted, with deletes that have no effect, keep the list full: the
    // pass gets as far as sending a delete, and no reload finds the list empty.
    add_account(0, fake::items(5, ItemKind::Unrelistable), fake::Faults{.deleting = {.noop = true}});
    // Set before the press so that the first matching post cannot slip through. The second
    // argument picks deletes; relists then still pass, and two of them are counted at the end.
    if (at != CloseCase::ListLoad) site.hold_posts(true, at == CloseCase::DeletePost);
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    if (at == CloseCase::ListLoad) {
        // Waiting for a relist first makes the held request a reload in the middle of the pass and
        // not the run's first load.
        ASSERT_TRUE(wait_until([&] { return !site.relists().empty(); }, 60s));
        site.hold_list(true);
        ASSERT_TRUE(wait_until([&] { return site.held_requests() > 0; }, 60s)) << console.text();
    } else {
        ASSERT_TRUE(wait_until([&] { return site.held_posts() > 0; }, 120s)) << console.text();
    }
    // Read while the browser is still running; the number is needed after the close to look for
    // what is left of the process group.
    const int pid = session_of(0)->driver_pid();
    ASSERT_GT(pid, 0);
    // Only lines printed from here on are searched, so output from before the close cannot fail
    // the test.
    const auto lines_before = console.lines().size();
    common_data.frm_main->close();
    // frm_main reads null once the window object is deleted, which is more than being hidden.
    EXPECT_TRUE(wait_until([] { return common_data.frm_main.isNull(); }, 10s)) << "the window is destroyed";
    // Checked while the site still holds its answer, so the processes ended without waiting for
    // it. The holds are lifted only afterwards.
    EXPECT_TRUE(testenv::process_group_gone(pid)) << "the browser and its driver are gone";
    site.hold_list(false);
    site.hold_posts(false);
    // The console is read only after the worker has let go of the browsers, when a pass that
    // wrongly went on would have printed its lines.
    ASSERT_TRUE(wait_until(testenv::browsers_free, 90s)) << "the worker kept the browsers";
    EXPECT_TRUE(boxes->texts().empty());
    const auto lines = console.lines();
    for (size_t i = lines_before; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("失敗"), std::string::npos) << "no error after close: " << lines[i];
        EXPECT_NE(lines[i].rfind("num_remaining", 0), 0u) << "the pass went on: " << console.text();
    }
    // The held post, answered once let go, was the one this case names.
    if (at == CloseCase::RelistPost) {
        // The site answers on its own time after the release, hence a wait and not a plain check.
        EXPECT_TRUE(wait_until([&] { return site.relists().size() == 1; }, 10s));
        EXPECT_TRUE(site.deletes().empty());
    }
    if (at == CloseCase::DeletePost) {
        EXPECT_TRUE(wait_until([&] { return site.deletes().size() == 1; }, 10s));
        // The pass sends two relists before its first delete, and both were answered because only
        // deletes were held.
        EXPECT_EQ(site.relists().size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosingMidPass,
                         ::testing::Values(CloseCase{"while_the_list_loads", CloseCase::ListLoad},
                                           CloseCase{"while_a_relist_is_answered", CloseCase::RelistPost},
                                           CloseCase{"while_a_delete_is_answered", CloseCase::DeletePost}),
                         testenv::case_name);

TEST_F(RunTest, ClosingWithFourBusyBrowsersTakesSecondsNotOneTimeoutEach) {
    for (int a = 0; a < 4; ++a) {
        // Sessions are opened here directly, one after another and without the button, because a
        // run from the button handles its accounts in turn and would not keep four browsers busy
        // at once.
        add_account(a, fake::items(2));
        set_driver(a);
        ASSERT_TRUE(login(a));
    }
    site.hold_list(true);  // every browser is then inside a command, waiting for the list
    std::vector<std::thread> passes;
    for (int a = 0; a < 4; ++a)
        passes.emplace_back([a] {
            // relist() may throw when its browser is ended under it, and an exception that leaves
            // a thread's function terminates the whole program. How the pass ends does not matter
            // here.
            try {
                relist(a);
            } catch (...) {
            }
        });
    // One held request for each browser: all four are inside a command when the clock starts.
    ASSERT_TRUE(wait_until([&] { return site.held_requests() == 4; }, 60s));
    std::vector<int> groups;
    for (int a = 0; a < 4; ++a) groups.push_back(session_of(a)->driver_pid());

    // A steady clock, so a change of the system time cannot distort the measurement.
    const auto t0 = std::chrono::steady_clock::now();
    quit_all();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(common_data.frm_main.isNull());
    for (int pid : groups) EXPECT_TRUE(testenv::process_group_gone(pid)) << "driver group " << pid;
    // A browser busy inside a command does not answer its quit: the tool
    // waits two seconds for it before it ends the driver. Less than that
    // means the browsers were not busy and the test shows nothing; four in
    // turn take about four times as long as one (16 s here).
    EXPECT_GE(took, 1900ms) << "the browsers were not busy";
    EXPECT_LT(took, 10s) << "the browsers were quit one after another";
    std::cout << "quit_all with four busy browsers: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // Released before the joins so that nothing still waits for the list. A std::thread destroyed
    // without being joined ends the program.
    site.hold_list(false);
    for (auto& t : passes) t.join();
}

}  // namespace
