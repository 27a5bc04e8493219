// What a pass leaves in the run history and shows while it runs, checked
// against what the fake site recorded of the same pass.
#include "main.h"
#include "pass_pictures.h"
#include "run_now.h"
#include "schedule.h"
#include "relist.h"
#include "test_env.h"

#include <QProgressBar>
#include "case_name.h"

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <set>
#include <tuple>
#include <numeric>
#include <ostream>

namespace {

using fake::ItemKind;
using history::Result;
using testenv::MessageBoxCatcher;
using testenv::wait_until;
using namespace std::chrono_literals;

class HistoryTest : public testenv::SiteTest {
protected:
    std::unique_ptr<MessageBoxCatcher> boxes = std::make_unique<MessageBoxCatcher>();

    void TearDown() override {
        boxes.reset();
        SiteTest::TearDown();
    }
    void run_now() {
        QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
        ASSERT_TRUE(wait_until([] { return testenv::all_switched(true); }, 180s)) << console.text();
    }
    long long site_relisted(const std::string& id) const {
        long long n = 0;
        for (const auto& r : site.relists())
            if (r.account == id) n += r.relisted;
        return n;
    }
    long long site_deleted(const std::string& id) const {
        long long n = 0;
        for (const auto& d : site.deletes())
            if (d.account == id) n += d.deleted;
        return n;
    }
};

struct PassCase {
    const char* name;
    int account;
    std::vector<ItemKind> items;
    fake::Faults faults;
    Result result;
    const char* reason;  // the one line a failed pass keeps
};
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class PassHistory : public HistoryTest, public ::testing::WithParamInterface<PassCase> {};

// The numbers of the history are the site's: rows relisted and deleted as
// the site took them, and the count the list was left with.
TEST_P(PassHistory, HoldsWhatTheSiteRecorded) {
    const auto& c = GetParam();
    add_account(c.account, c.items, c.faults);
    const std::string id = "seller" + std::to_string(c.account + 1);
    run_now();

    const auto entries = common_data.history->entries();
    ASSERT_EQ(entries.size(), 1u) << console.text();
    const auto& e = entries[0];
    EXPECT_EQ(e.mode, history::Mode::Now);
    EXPECT_EQ(e.account, c.account + 1);
    EXPECT_EQ(e.login_id, id);
    EXPECT_EQ(e.result, c.result) << e.reason;
    EXPECT_EQ(e.reason, c.reason);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.counts.relisted, site_relisted(id)) << console.text();
    EXPECT_EQ(e.counts.deleted, site_deleted(id));
    EXPECT_EQ(e.counts.remaining, site.remaining(id));
    EXPECT_EQ(e.counts.first, static_cast<long long>(c.items.size()));
    EXPECT_GT(e.counts.relisted + e.counts.deleted, 0) << "the case must move rows to show anything";

    // The auctions the site relisted and deleted, with their titles, are
    // exactly those the record has gone from the list; the rest of what
    // was sent is there as still listed.
    using Row = std::tuple<std::string, std::string, std::string>;
    std::multiset<Row> took, recorded, stayed;
    for (const auto& r : site.relists())
        for (int item : r.relisted_ids) took.emplace("relist", std::to_string(item), fake::title_of(item));
    for (const auto& d : site.deletes())
        for (int item : d.deleted_ids) took.emplace("delete", std::to_string(item), fake::title_of(item));
    long long sent = 0;
    for (const auto& r : site.relists()) sent += r.rows;
    for (const auto& d : site.deletes()) sent += d.rows;
    const auto touched = common_data.history->touched_by(e.id);
    for (const auto& t : touched) {
        const Row row{t.action == history::Action::Deleted ? "delete" : "relist", t.auction.id, t.auction.title};
        EXPECT_NE(t.answer, history::Answer::Taken) << "every answer was looked at after";
        (t.answer == history::Answer::Gone ? recorded : stayed).insert(row);
        EXPECT_EQ(t.account, c.account + 1);
    }
    EXPECT_EQ(recorded, took);
    EXPECT_EQ(static_cast<long long>(touched.size()), sent) << "each row sent and answered is kept";
    // Found again: by an auction id the site's log names, and by a part of
    // its Japanese title; saved, the CSV holds each of the pass's rows.
    if (!took.empty()) {
        const auto& [action, auction, title] = *took.begin();
        const auto by_id = common_data.history->search(auction, 1000);
        EXPECT_TRUE(std::any_of(by_id.begin(), by_id.end(), [&](const auto& t) { return t.auction.id == auction; }));
        const std::string part = title.substr(0, title.find(' '));  // 「ヴィンテージ腕時計」 and the like
        const auto by_title = common_data.history->search(part.substr(part.size() >= 9 ? part.size() - 9 : 0), 1000);
        EXPECT_TRUE(std::any_of(by_title.begin(), by_title.end(), [&](const auto& t) { return t.auction.id == auction; }))
            << part;
    }
    const std::string csv = history::to_csv(touched);
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), touched.size() + 1);
    for (const auto& t : touched) {
        if (t.action == history::Action::RelistedWithPrice) {
            EXPECT_EQ(c.account, 0) << "only account 1 gives the price";
        }
        if (c.account == 0 && t.round == 1) {
            EXPECT_EQ(t.action, history::Action::RelistedWithPrice);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PassHistory,
    ::testing::Values(
        PassCase{"all_relisted", 0, fake::items(4), {}, Result::Completed, ""},
        PassCase{"relisted_and_deleted", 1, fake::items(3) + fake::items(2, ItemKind::Unrelistable), {},
                 Result::Completed, ""},
        // Relisted with the price, the rest without it, in rounds of three rows.
        PassCase{"several_rounds", 0, fake::items(4) + fake::items(3, ItemKind::NoBuyItNow),
                 {.auctions = {.relist_takes_at_most = 3}}, Result::Completed, ""},
        // Two rows taken while two auctions ended: the count stays, the rows do not.
        PassCase{"count_stays_rows_go", 1, fake::items(2) + fake::items(3, ItemKind::Unrelistable),
                 {.auctions = {.as_many_end_on_first_relist = true}}, Result::Completed, ""},
        // Every relist is taken and the list comes back longer.
        PassCase{"list_grows", 2, fake::items(2), {.auctions = {.relist_grows_list = true}}, Result::Failed,
                 "再出品や削除を繰り返しても件数が減りません"},
        // What a row shows of its auction, in other shapes.
        PassCase{"title_links_by_path", 1, fake::items(3) + fake::items(2, ItemKind::Unrelistable),
                 {.rows = {.shape = fake::RowShape::TitleLinkByPath}}, Result::Completed, ""},
        PassCase{"title_links_by_query_boxes_by_place", 0,
                 fake::items(2) + fake::items(2, ItemKind::NoBuyItNow) + fake::items(2, ItemKind::Unrelistable),
                 {.rows = {.boxes = fake::Boxes::PositionValue, .shape = fake::RowShape::TitleLinkByQuery}},
                 Result::Completed,
                 ""},
        // Two rows go; then the relist button stops working.
        PassCase{"button_breaks", 3, fake::items(5),
                 {.relist = {.breaks_after = 1}, .auctions = {.relist_takes_at_most = 2}},
                 Result::Failed, "一括再出品の送信に失敗しました"}),
    testenv::case_name);

struct PagesCase {
    const char* name;
    fake::Faults faults;
    Result result;
    // Each page kept, in order: its step and what went wrong.
    std::vector<std::pair<std::string, std::string>> pages;
};
void PrintTo(const PagesCase& c, std::ostream* os) { *os << c.name; }

class KeptPages : public HistoryTest, public ::testing::WithParamInterface<PagesCase> {};

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Where a pass goes wrong it keeps the page as the browser showed it,
// beside the history and tied to the pass: a picture, the page's HTML, the
// step's words. No file of it holds the password, wherever the page kept
// it. A pass that goes well keeps nothing.
TEST_P(KeptPages, WhereThePassWentWrong) {
    const auto& c = GetParam();
    const std::string password = "Kept-Secret-4417";
    site.add_account("seller1", password, fake::items(3), c.faults);
    set_account(0, "seller1", password);
    run_now();

    const auto entries = common_data.history->entries();
    ASSERT_EQ(entries.size(), 1u) << console.text();
    EXPECT_EQ(entries[0].result, c.result) << entries[0].reason;
    const auto root = pictures::root_beside(common_data.history->file());
    const pictures::Pass pass{entries[0].id, entries[0].started};
    const auto pages = pictures::of_pass(root, pass);
    ASSERT_EQ(pages.size(), c.pages.size()) << console.text();
    if (c.pages.empty()) {
        EXPECT_FALSE(std::filesystem::exists(pictures::folder_of(root, pass)));
        return;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        EXPECT_EQ(page.words.step, c.pages[i].first) << i;
        EXPECT_EQ(page.words.problem, c.pages[i].second) << i;
        EXPECT_EQ(page.words.account, 1);
        EXPECT_TRUE(page.words.no_picture.empty()) << page.words.no_picture;
        EXPECT_TRUE(page.words.address.starts_with(site.origin() + "/")) << page.words.address;
        EXPECT_GE(page.words.at, entries[0].started);
        ASSERT_FALSE(page.picture.empty());
        EXPECT_TRUE(file_text(page.picture).starts_with("\x89PNG\r\n")) << page.picture;
        EXPECT_NE(file_text(page.html).find("終了（未落札）オークション"), std::string::npos) << page.html;
    }
    EXPECT_EQ(pages.back().words.problem, entries[0].reason) << "the last page is the pass's failure";
    if (c.faults.page.keeps_password) {
        EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [](const auto& page) {
            return file_text(page.html).find("name=\"again\"") != std::string::npos;
        })) << "a list page among them, its password field kept, emptied";
    }
    for (const auto& file : std::filesystem::directory_iterator(pictures::folder_of(root, pass)))
        EXPECT_EQ(file_text(file.path()).find(password), std::string::npos) << file.path();
}

// Where the pages cannot be written (a file stands where their folder
// should), the pass fails as it would, and the console says once, for the
// pass, where the pages could not go and what to check.
TEST_F(HistoryTest, PagesThatCannotBeKeptAreSaidOnceAndThePassEndsAsItWould) {
    const auto root = pictures::root_beside(common_data.history->file());
    std::ofstream(root) << "a file where the pages' folder should be";
    add_account(0, fake::items(3), {.page = {.no_header = true}});
    run_now();
    const auto entries = common_data.history->entries();
    ASSERT_EQ(entries.size(), 1u) << console.text();
    EXPECT_EQ(entries[0].result, Result::Failed);
    EXPECT_EQ(entries[0].reason, "一覧の見出しのクリックに失敗しました");
    const std::string said = "アカウント1: 失敗したときの画面を " + root.lexically_normal().string() +
                             " に保存できませんでした（書き込めません）。フォルダーに書き込めるか、ディスクの空きを確かめてください。";
    const auto lines = console.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << console.text();
    EXPECT_TRUE(std::filesystem::is_regular_file(root));
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeptPages,
    ::testing::Values(
        PagesCase{"goes_well", {.page = {.keeps_password = true}}, Result::Completed, {}},
        // Once in the first browser, once in the fresh one.
        PagesCase{"no_list_header",
                  {.page = {.no_header = true, .keeps_password = true}},
                  Result::Failed,
                  {{"一覧の見出しのクリック", "一覧の見出しのクリックに失敗しました"},
                   {"一覧の見出しのクリック", "一覧の見出しのクリックに失敗しました"}}},
        PagesCase{"every_post_refused",
                  // The site's error page is what each refusal leaves in view.
                  {.answer = {.error = true}},
                  Result::Failed,
                  {{"一括再出品の送信", "サイトが送信を受け付けませんでした"},
                   {"一括再出品の送信", "サイトが送信を受け付けませんでした"},
                   {"一括再出品の送信", "一括再出品の送信に失敗しました"}}}),
    testenv::case_name);

// A pass over nine rows that the site takes three at a time: the bar under
// the status line counts down with the list, and goes when the pass ends.
TEST_F(HistoryTest, ProgressBarMovesWithTheCount) {
    add_account(1, fake::items(9), {.auctions = {.relist_takes_at_most = 3}});
    // Every state the bar is put in, as it is put: its tooltip is set last.
    std::vector<std::string> formats;
    std::vector<int> values;
    struct Recorder : QObject {
        std::function<void(QProgressBar*)> seen;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ToolTipChange) seen(static_cast<QProgressBar*>(watched));
            return false;
        }
    } recorder;
    recorder.seen = [&](QProgressBar* bar) {
        formats.push_back(bar->format().toStdString());
        values.push_back(bar->value());
        EXPECT_EQ(bar->maximum(), 9) << formats.back();
    };
    common_data.Prg_pass->installEventFilter(&recorder);
    run_now();
    common_data.Prg_pass->removeEventFilter(&recorder);
    EXPECT_EQ(formats, (std::vector<std::string>{"アカウント2: 残り 9 / 9 件", "アカウント2: 残り 6 / 9 件",
                                                 "アカウント2: 残り 3 / 9 件", "アカウント2: 残り 0 / 9 件"}))
        << console.text();
    EXPECT_EQ(values, (std::vector<int>{0, 3, 6, 9}));
    EXPECT_FALSE(common_data.Prg_pass->isVisible()) << "no pass runs";
    EXPECT_EQ(status_text(), "待機中です") << "the status line keeps its own texts";
}

// A history file that is not a database: set aside, a new history begins,
// the console says so once, and the pass runs as ever.
TEST_F(HistoryTest, ADamagedFileIsSetAsideAndThePassRuns) {
    const auto file = common_data.history->file();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "this was never a database, but it is the seller's file";
    add_account(0, fake::items(2));
    add_account(2, fake::items(1));
    run_now();
    EXPECT_TRUE(testenv::healthy_pass(site, "seller1", 2, "800"));
    EXPECT_EQ(site.remaining("seller3"), 0);
    int told = 0;
    for (const auto& line : console.lines()) told += line.find("新しい履歴を始めました") != std::string::npos;
    EXPECT_EQ(told, 1) << console.text();
    const auto entries = common_data.history->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].result, Result::Completed);
    int aside = 0;
    for (const auto& f : std::filesystem::directory_iterator(file.parent_path()))
        aside += f.path().filename().string().starts_with("history-damaged-");
    EXPECT_EQ(aside, 1);
}

// Closing the window in the middle of a pass records it as cut short, with
// what it had done by then.
TEST_F(HistoryTest, ClosingMidPassRecordsItCutShort) {
    // Two rows are relisted; the delete of the other three is held.
    add_account(1, fake::items(2) + fake::items(3, ItemKind::Unrelistable));
    site.hold_posts(true, true);
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return site.held_posts() > 0; }, 60s)) << console.text();
    quit_all();
    site.hold_posts(false);
    ASSERT_TRUE(wait_until([] { return testenv::browsers_free(); }, 30s));
    // Closing closed the history too: read as the next start reads it.
    history::Store next_start;
    next_start.set_file(common_data.history->file());
    const auto entries = next_start.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].result, Result::CutShort);
    EXPECT_EQ(entries[0].reason, "プログラムを終了したため、処理の途中で終わりました");
    EXPECT_EQ(entries[0].counts.relisted, 2);
    EXPECT_EQ(entries[0].counts.remaining, 3);
    EXPECT_EQ(entries[0].counts.deleted, 0);
}

}  // namespace
