// The auctions each pass touched, on a real SQLite file: written as each
// answer is read and kept through a kill, settled by the next look at the
// list, found again by id or any part of a title, pruned with their
// passes, brought forward from a file of the version before, and saved as
// CSV.
#include "common_func.h"
#include "history.h"
#include "platform/sqlite_db.h"
#include "local_clock.h"
#include "temp_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using history::Action;
using history::Answer;
using history::Auction;
using history::Result;

using testenv::local_day;

std::vector<std::string> ids_of(const std::vector<history::Touched>& touched) {
    std::vector<std::string> out;
    for (const auto& t : touched) out.push_back(t.auction.id);
    return out;
}

class Touched : public ::testing::Test {
protected:
    testenv::TempDir dir{"touched"};
    std::filesystem::path file = dir.path / "history.sqlite3";
    history::Store store{print_line};
    testenv::ConsoleCapture console;
    void SetUp() override { store.set_file(file); }

    // The next start of a program that was killed: the file opened anew.
    history::Store& restarted() {
        next.set_file(file);
        next.open(local_day(0, 13));
        return next;
    }
    history::Store next{print_line};
};

TEST_F(Touched, EachAnswerIsKeptAndTheNextLookSettlesIt) {
    const long long pass = store.begin(history::Mode::Now, 1, "seller1", local_day(0, 21));
    const std::vector<Auction> relisted{{"1001", "ヴィンテージ腕時計 自動巻き"}, {"1002", "手編みニット帽"},
                                        {"1003", "陶器のマグカップ"}};
    store.sending(pass, Action::RelistedWithPrice, 3);
    store.taken(pass, 1, Action::RelistedWithPrice, relisted, {.relisted = 3, .first = 3, .remaining = 3},
                local_day(0, 21, 1));
    // The next look still lists 1003: the site answered and did not take it.
    store.settled(pass, 1, {relisted[2]}, {.relisted = 2, .first = 3, .remaining = 1});
    store.sending(pass, Action::Deleted, 1);
    store.taken(pass, 2, Action::Deleted, {relisted[2]}, {.relisted = 2, .deleted = 1, .first = 3, .remaining = 1},
                local_day(0, 21, 2));
    store.settled(pass, 2, {}, {.relisted = 2, .deleted = 1, .first = 3, .remaining = 0});
    store.end(pass, Result::Completed, "", {.relisted = 2, .deleted = 1, .first = 3, .remaining = 0}, local_day(0, 21, 3));

    const auto touched = store.touched_by(pass);
    ASSERT_EQ(touched.size(), 4u);
    EXPECT_EQ(ids_of(touched), (std::vector<std::string>{"1001", "1002", "1003", "1003"}));
    EXPECT_EQ(touched[0].auction.title, "ヴィンテージ腕時計 自動巻き");
    EXPECT_EQ(touched[0].answer, Answer::Gone);
    EXPECT_EQ(touched[2].answer, Answer::Stayed);
    EXPECT_EQ(touched[2].action, Action::RelistedWithPrice);
    EXPECT_EQ(touched[3].action, Action::Deleted);
    EXPECT_EQ(touched[3].answer, Answer::Gone);
    EXPECT_EQ(touched[3].round, 2);
    EXPECT_EQ(touched[3].at, local_day(0, 21, 2));
    EXPECT_EQ(touched[3].account, 1);
    EXPECT_EQ(touched[3].login_id, "seller1");
    EXPECT_EQ(touched[3].pass_started, local_day(0, 21));
    const auto entry = store.entries().front();
    EXPECT_EQ(entry.counts.relisted, 2);
    EXPECT_EQ(entry.counts.deleted, 1);
    EXPECT_FALSE(entry.sending) << "a pass that ended sends nothing";
    EXPECT_TRUE(console.lines().empty()) << console.text();
}

// A pass killed right after the site answered its first relist: the
// relist and its count are in the file, and the next start names the pass.
TEST_F(Touched, APassKilledAfterAnAnswerKeepsItAndIsNamedOnce) {
    const long long pass = store.begin(history::Mode::Daily, 2, "seller2", local_day(0, 21));
    store.update(pass, {.first = 350, .remaining = 350});
    std::vector<Auction> first(300);
    for (int i = 0; i < 300; ++i) first[i] = {std::to_string(5000 + i), "出品物 " + std::to_string(i)};
    store.sending(pass, Action::RelistedWithoutPrice, 300);
    store.taken(pass, 1, Action::RelistedWithoutPrice, first, {.relisted = 300, .first = 350, .remaining = 350},
                local_day(0, 21, 1));
    store.sending(pass, Action::RelistedWithoutPrice, 50);
    // Killed here: nothing more is written, the file is opened anew.

    auto& again = restarted();
    const auto stopped = again.take_stopped();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_TRUE(again.take_stopped().empty()) << "named once";
    EXPECT_EQ(stopped[0].account, 2);
    EXPECT_EQ(stopped[0].counts.relisted, 300);
    ASSERT_TRUE(stopped[0].sending);
    EXPECT_EQ(stopped[0].sending->rows, 50);
    const std::string text = history::stopped_text(stopped[0]);
    for (const char* part : {"アカウント2（seller2）", "定期実行", "300件の再出品", "0件の削除", "最後に送った再出品（50件）",
                             "残りの処理は行われていません"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    const auto entry = again.entries().front();
    EXPECT_EQ(entry.result, Result::CutShort);
    EXPECT_EQ(entry.counts.relisted, 300) << "what the site answered counts, though no look followed";
    EXPECT_EQ(again.touched_by(pass).size(), 300u);
    EXPECT_EQ(again.touched_by(pass).front().answer, Answer::Taken);
    // The count read before, less what the site took since, said as not read again.
    EXPECT_EQ(history::remaining_text(entry), "50（一覧は未確認）");
    EXPECT_NE(history::to_csv(again.entries()).find(",350,50（一覧は未確認）,"), std::string::npos);
}

// Once the list was looked at again, the count left is the one it showed;
// while the pass runs, the last count read.
TEST_F(Touched, TheCountLeftIsTheListsOnceItWasLookedAtAgain) {
    const long long pass = store.begin(history::Mode::Now, 1, "seller1", local_day(0, 21));
    store.update(pass, {.first = 5, .remaining = 5});
    const std::vector<Auction> carried{{"1", "a"}, {"2", "b"}, {"3", "c"}};
    store.taken(pass, 1, Action::RelistedWithPrice, carried, {.relisted = 3, .first = 5, .remaining = 5}, local_day(0, 21));
    EXPECT_EQ(history::remaining_text(store.entries().front()), "5") << "a pass still running";
    store.settled(pass, 1, {carried[2]}, {.relisted = 2, .first = 5, .remaining = 3});
    store.end(pass, Result::CutShort, "止めました", {.relisted = 2, .first = 5, .remaining = 3}, local_day(0, 21, 1));
    EXPECT_EQ(history::remaining_text(store.entries().front()), "3");
}

TEST_F(Touched, AnOutcomeWithNothingTakenClearsTheActionOnItsWay) {
    const long long pass = store.begin(history::Mode::Now, 1, "seller1", local_day(0, 21));
    store.sending(pass, Action::Deleted, 4);
    store.not_taken(pass);
    const auto stopped = restarted().take_stopped();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_FALSE(stopped[0].sending);
    EXPECT_NE(history::stopped_text(stopped[0]).find("受け付けた再出品・削除はありませんでした"), std::string::npos);
}

TEST_F(Touched, APassTheProgramClosedIsNotNamedAtTheNextStart) {
    const long long pass = store.begin(history::Mode::Now, 1, "seller1", local_day(0, 21));
    store.sending(pass, Action::RelistedWithPrice, 4);
    store.close("プログラムを終了したため、処理の途中で終わりました", local_day(0, 21, 5));
    auto& again = restarted();
    EXPECT_TRUE(again.take_stopped().empty());
    const auto entry = again.entries().front();
    EXPECT_TRUE(entry.sending) << "the history still says the action was on its way";
    EXPECT_EQ(history::reason_text(entry), "プログラムを終了したため、処理の途中で終わりました。最後に送った再出品（4件）は、"
                                           "サイトの応答を確かめる前に終わりました");
}

struct SearchCase {
    const char* name;
    std::string text;
    std::vector<std::string> ids;  // newest first
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class Search : public Touched, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, FindsByIdOrAnyPartOfATitle) {
    const long long older = store.begin(history::Mode::Daily, 1, "seller1", local_day(3, 21));
    store.taken(older, 1, Action::RelistedWithPrice,
                {{"x1001", "ヴィンテージ腕時計 自動巻き"}, {"x1002", "Leather Wallet \"Brown\""}}, {}, local_day(3, 21));
    const long long newer = store.begin(history::Mode::Now, 2, "seller2", local_day(1, 9));
    store.taken(newer, 1, Action::Deleted, {{"x1001", "ヴィンテージ腕時計 自動巻き"}, {"y77031", "懐中時計"}}, {}, local_day(1, 9));
    // As sites write them: half-width kana, full-width letters and digits.
    const long long widths = store.begin(history::Mode::Now, 3, "seller3", local_day(0, 9));
    store.taken(widths, 1, Action::RelistedWithPrice, {{"z1345", "ﾆｯﾄ帽 ＳＡＬＥ"}, {"ｗ２０２７", "手編みニット"}}, {},
                local_day(0, 9));
    EXPECT_EQ(ids_of(store.search(GetParam().text, 100)), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Search,
    ::testing::Values(SearchCase{"japanese_part_of_a_title", "腕時計", {"x1001", "x1001"}},
                      SearchCase{"two_characters", "時計", {"y77031", "x1001", "x1001"}},
                      SearchCase{"one_character", "懐", {"y77031"}},
                      SearchCase{"a_whole_id", "y77031", {"y77031"}},
                      SearchCase{"part_of_an_id", "1002", {"x1002"}},
                      SearchCase{"any_case", "leather wal", {"x1002"}},
                      SearchCase{"quotes_as_they_are", "\"Brown\"", {"x1002"}},
                      SearchCase{"words_apart_are_no_match", "腕時計 懐中", {}},
                      SearchCase{"query_syntax_is_text", "x1001 OR y77031", {}},
                      SearchCase{"nothing_like_it", "ハンドバッグ", {}},
                      // Width and kana forms are folded on both sides, as a seller
                      // types with the input method on or off.
                      SearchCase{"full_width_digits", "１３４５", {"z1345"}},
                      SearchCase{"half_width_kana_finds_full_width", "ﾆｯﾄ", {"ｗ２０２７", "z1345"}},
                      SearchCase{"full_width_kana_finds_half_width", "ニット帽", {"z1345"}},
                      SearchCase{"half_width_letters_find_full_width", "sale", {"z1345"}},
                      SearchCase{"short_full_width_id", "２０", {"ｗ２０２７"}},
                      SearchCase{"empty_is_everything", "", {"ｗ２０２７", "z1345", "y77031", "x1001", "x1002", "x1001"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A word in few auctions and a word in many are found alike: the newest
// touches first, as many as asked, of the account asked.
TEST_F(Touched, SearchGivesTheNewestUpToItsLimit) {
    for (int many : {3, 90}) {
        history::Store fresh{print_line};
        fresh.set_file(dir.path / ("many-" + std::to_string(many) + ".sqlite3"));
        std::vector<std::string> newest;
        for (int account : {1, 2}) {
            const long long pass = fresh.begin(history::Mode::Now, account, "seller", local_day(0, 20 + account));
            std::vector<Auction> carried;
            for (int i = 0; i < many; ++i)
                carried.push_back({std::to_string(account * 1000 + i), "腕時計 " + std::to_string(i)});
            carried.push_back({"x" + std::to_string(account), "ニット帽"});
            fresh.taken(pass, 1, Action::RelistedWithPrice, carried, {}, local_day(0, 20 + account));
        }
        EXPECT_EQ(ids_of(fresh.search("腕時計", 3)),
                  (std::vector<std::string>{std::to_string(2000 + many - 1), std::to_string(2000 + many - 2),
                                            std::to_string(2000 + many - 3)}))
            << many;
        EXPECT_EQ(ids_of(fresh.search("腕時計", 2, 1)),
                  (std::vector<std::string>{std::to_string(1000 + many - 1), std::to_string(1000 + many - 2)}))
            << many;
        EXPECT_EQ(fresh.search("腕時計", 1000).size(), static_cast<std::size_t>(2 * many)) << many;
        EXPECT_EQ(ids_of(fresh.search("ニット", 10)), (std::vector<std::string>{"x2", "x1"})) << many;
    }
}

TEST_F(Touched, GoWithTheirPassAfterFourHundredDays) {
    const long long old = store.begin(history::Mode::Daily, 1, "seller1", local_day(401));
    store.taken(old, 1, Action::Deleted, {{"3001", "古いカメラ"}}, {}, local_day(401));
    store.end(old, Result::Completed, "", {}, local_day(401));
    const long long kept = store.begin(history::Mode::Daily, 1, "seller1", local_day(399));
    store.taken(kept, 1, Action::Deleted, {{"3002", "古いレンズ"}}, {}, local_day(399));
    store.end(kept, Result::Completed, "", {}, local_day(399));
    EXPECT_EQ(store.search("古い", 10).size(), 2u);

    // A program left running for months prunes as a pass begins.
    store.begin(history::Mode::Daily, 1, "seller1", local_day(0));
    EXPECT_EQ(ids_of(store.search("古い", 10)), (std::vector<std::string>{"3002"}));
    EXPECT_TRUE(store.search("カメラ", 10).empty());
    sql::Database db = sql::Database::open(file);
    auto left = db.prepare("SELECT count(*) FROM auctions WHERE auction = '3001'");
    ASSERT_TRUE(left.step());
    EXPECT_EQ(left.integer(0), 0) << "an auction no pass touches any more goes too";
}

// A file as the version before wrote it: passes only. Brought forward
// without loss, and the auctions are kept in it from then on.
TEST_F(Touched, AFileOfTheVersionBeforeIsBroughtForward) {
    {
        sql::Database db = sql::Database::open(file);
        db.exec(R"(
CREATE TABLE passes (id INTEGER PRIMARY KEY, started INTEGER NOT NULL, ended INTEGER, mode TEXT NOT NULL,
  account INTEGER NOT NULL, login_id TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '',
  relisted INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, first_count INTEGER, remaining INTEGER);
CREATE INDEX passes_by_start ON passes (started);
CREATE TABLE kept_schedule (account INTEGER PRIMARY KEY, login_id TEXT NOT NULL, hour INTEGER NOT NULL,
  minute INTEGER NOT NULL, price TEXT NOT NULL, armed INTEGER NOT NULL);
INSERT INTO kept_schedule VALUES (1, 'seller1', 22, 0, '800', 1700000000);
)");
        for (const auto& [id, result, relisted] : {std::tuple{1, "completed", 120}, std::tuple{2, "running", 40}})
            db.prepare("INSERT INTO passes (id, started, mode, account, login_id, result, relisted) "
                       "VALUES (?1, ?2, 'daily', 1, 'seller1', ?3, ?4)")
                .bind(1, static_cast<long long>(id))
                .bind(2, history::epoch_seconds(local_day(2 - id, 22)))
                .bind(3, std::string_view(result))
                .bind(4, static_cast<long long>(relisted))
                .run();
    }
    store.open(local_day(0, 13));
    const auto stopped = store.take_stopped();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].counts.relisted, 40);
    const auto all = store.entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].counts.relisted, 120);
    EXPECT_EQ(all[1].result, Result::Completed);
    ASSERT_TRUE(store.take_kept_schedule(local_day(0, 13))) << "the old schedule is still there to take";

    const long long pass = store.begin(history::Mode::Now, 1, "seller1", local_day(0, 14));
    EXPECT_EQ(pass, 3);
    store.taken(pass, 1, Action::RelistedWithPrice, {{"4001", "腕時計ベルト"}}, {.relisted = 1, .deleted = 0, .first = 1, .remaining = 0},
                local_day(0, 14));
    EXPECT_EQ(ids_of(store.search("腕時計", 10)), (std::vector<std::string>{"4001"}));
    EXPECT_TRUE(console.lines().empty()) << console.text();
}

// A file of the version that searched the titles as written: its auctions
// are found folded, old and new alike, and nothing else changes.
TEST_F(Touched, AFileThatSearchedAsWrittenIsFoldedOnce) {
    {
        sql::Database db = sql::Database::open(file);
        db.exec(R"(
CREATE TABLE passes (id INTEGER PRIMARY KEY, started INTEGER NOT NULL, ended INTEGER, mode TEXT NOT NULL,
  account INTEGER NOT NULL, login_id TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '',
  relisted INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, first_count INTEGER, remaining INTEGER,
  sending INTEGER, sending_rows INTEGER);
CREATE TABLE auctions (id INTEGER PRIMARY KEY, auction TEXT NOT NULL, title TEXT NOT NULL, UNIQUE (auction, title));
CREATE TABLE touched (id INTEGER PRIMARY KEY, pass INTEGER NOT NULL, at INTEGER NOT NULL, account INTEGER NOT NULL,
  round INTEGER NOT NULL, action INTEGER NOT NULL, answer INTEGER NOT NULL, auction INTEGER NOT NULL);
CREATE VIRTUAL TABLE auctions_text USING fts5 (auction, title, content = 'auctions', content_rowid = 'id', tokenize = 'trigram');
CREATE TRIGGER auctions_in AFTER INSERT ON auctions BEGIN
  INSERT INTO auctions_text (rowid, auction, title) VALUES (new.id, new.auction, new.title);
END;
INSERT INTO auctions (id, auction, title) VALUES (1, 'x1345', 'ﾆｯﾄ帽 ＳＡＬＥ');
)");
        const long long at = history::epoch_seconds(local_day(1, 22));
        db.prepare("INSERT INTO passes (id, started, mode, account, login_id, result, relisted) "
                   "VALUES (1, ?1, 'daily', 1, 'seller1', 'completed', 1)")
            .bind(1, at)
            .run();
        db.prepare("INSERT INTO touched (pass, at, account, round, action, answer, auction) VALUES (1, ?1, 1, 1, 0, 1, 1)")
            .bind(1, at)
            .run();
    }
    store.open(local_day(0, 13));
    EXPECT_EQ(ids_of(store.search("ニット帽", 10)), (std::vector<std::string>{"x1345"}));
    EXPECT_EQ(ids_of(store.search("sale", 10)), (std::vector<std::string>{"x1345"}));
    EXPECT_EQ(ids_of(store.search("１３４５", 10)), (std::vector<std::string>{"x1345"}));
    const long long pass = store.begin(history::Mode::Now, 1, "seller1", local_day(0, 14));
    store.taken(pass, 1, Action::RelistedWithPrice, {{"x2001", "ニット帽 冬"}}, {}, local_day(0, 14));
    EXPECT_EQ(ids_of(store.search("ﾆｯﾄ帽", 10)), (std::vector<std::string>{"x2001", "x1345"}));
    EXPECT_EQ(store.touched_by(1).front().auction.title, "ﾆｯﾄ帽 ＳＡＬＥ") << "the title as the site wrote it";
    EXPECT_TRUE(console.lines().empty()) << console.text();
}

TEST(TouchedCsv, HoldsEachAuctionWithItsPassAndAnswer) {
    history::Touched t;
    t.pass = 7;
    t.at = std::chrono::floor<std::chrono::seconds>(local_day(0, 21, 5));
    t.pass_started = std::chrono::floor<std::chrono::seconds>(local_day(0, 21));
    t.account = 3;
    t.login_id = "seller,3";
    t.round = 2;
    t.action = Action::Deleted;
    t.answer = Answer::Gone;
    t.auction = {"x1001", "=腕時計 \"自動巻き\""};
    const std::string csv = history::to_csv(std::vector<history::Touched>{t});
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
    const std::string day = history::local_minute(t.at).substr(0, 10);
    EXPECT_EQ(csv.substr(3), "日時,アカウント,ログインID,操作,サイトの応答,オークションID,処理の開始,ラウンド,商品名\r\n" + day +
                                 " 21:05,3,\"seller,3\",削除,サイトが受け付け、一覧から消えた,x1001," + day +
                                 " 21:00,2,\"'=腕時計 \"\"自動巻き\"\"\"\r\n");
}

}  // namespace
