// The run history on a real SQLite file: what is kept and read back, what
// a damaged file leads to, and the CSV a spreadsheet opens.
#include "common_func.h"
#include "history.h"
#include "platform/sqlite_db.h"
#include "case_name.h"
#include "temp_dir.h"
#include "local_clock.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using history::Result;

using testenv::local_day;

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HistoryStore : public ::testing::Test {
protected:
    testenv::TempDir dir{"history"};
    std::filesystem::path file = dir.path / "state" / "history.sqlite3";
    history::Store store{print_line};
    testenv::ConsoleCapture console;
    void SetUp() override { store.set_file(file); }

    long long pass(history::Time start, history::Mode mode, int account, Result result, long long relisted,
                   const std::string& reason = "") {
        const long long id = store.begin(mode, account, "seller" + std::to_string(account), start);
        EXPECT_GT(id, 0);
        history::Counts c{.relisted = relisted, .deleted = 1, .first = relisted + 1, .remaining = 0};
        store.end(id, result, reason, c, start + 5min);
        return id;
    }
};

TEST_F(HistoryStore, ListsNewestFirstFiltersAndTotalsByDay) {
    pass(local_day(2, 22), history::Mode::Daily, 1, Result::Completed, 10);
    pass(local_day(1, 22), history::Mode::Daily, 2, Result::Failed, 3, "一覧の見出しのクリックに失敗しました");
    pass(local_day(1, 23), history::Mode::Now, 1, Result::Completed, 7);
    pass(local_day(0, 9), history::Mode::Now, 2, Result::CutShort, 0, "プログラムを終了したため、処理の途中で終わりました");

    const auto all = store.entries();
    ASSERT_EQ(all.size(), 4u);
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i - 1].started, all[i].started) << "newest first";
    EXPECT_EQ(all[0].result, Result::CutShort);
    EXPECT_EQ(all[2].reason, "一覧の見出しのクリックに失敗しました");
    EXPECT_EQ(all[3].counts.relisted, 10);
    EXPECT_EQ(all[3].counts.first, 11);
    EXPECT_EQ(all[3].counts.remaining, 0);
    EXPECT_EQ(all[3].login_id, "seller1");
    ASSERT_TRUE(all[3].ended);
    EXPECT_EQ(*all[3].ended - all[3].started, 5min);

    const auto two = store.entries(2);
    ASSERT_EQ(two.size(), 2u);
    for (const auto& e : two) EXPECT_EQ(e.account, 2);

    const auto days = history::day_totals(all);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_GT(days[0].day, days[1].day) << "newest day first";
    EXPECT_EQ(days[1].passes, 2);
    EXPECT_EQ(days[1].relisted, 10);
    EXPECT_EQ(days[1].deleted, 2);
    EXPECT_EQ(days[1].completed, 1);
    EXPECT_EQ(days[1].failed, 1);
    EXPECT_EQ(days[0].cut_short, 1);

    // The file is in WAL mode: a pass written while the window reads does
    // not wait for it.
    auto raw = sql::Database::open(file);
    auto mode = raw.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
}

// Days are the seller's: half past eleven at night and half past midnight
// an hour later fall on two days, and 08:59 in Tokyo is not the day before.
TEST_F(HistoryStore, DayTotalsFollowTheLocalDate) {
    pass(local_day(1, 23, 30), history::Mode::Daily, 1, Result::Completed, 4);
    pass(local_day(0, 0, 30), history::Mode::Daily, 1, Result::Completed, 6);
    pass(local_day(0, 8, 59), history::Mode::Now, 1, Result::Completed, 1);
    const auto days = history::day_totals(store.entries());
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].day, history::local_minute(std::chrono::floor<std::chrono::seconds>(local_day(0, 12))).substr(0, 10));
    EXPECT_EQ(days[0].passes, 2);
    EXPECT_EQ(days[0].relisted, 7);
    EXPECT_EQ(days[1].passes, 1);
    EXPECT_EQ(days[1].relisted, 4);
}

// The chart's month: thirty local days up to today, oldest first, a day
// with no pass as zeros. Today is ten past midnight in Tokyo, still the day
// before by UTC; the pass thirty days ago is outside the month.
TEST_F(HistoryStore, RecentDaysAreThirtyLocalDaysWithTheGapsAsZeros) {
    pass(local_day(30, 12), history::Mode::Daily, 1, Result::Completed, 50);
    pass(local_day(29, 23, 30), history::Mode::Daily, 1, Result::Completed, 4);
    pass(local_day(3, 22), history::Mode::Daily, 2, Result::Failed, 2, "一覧の見出しのクリックに失敗しました");
    pass(local_day(0, 0, 5), history::Mode::Daily, 1, Result::Completed, 6);
    const auto today = std::chrono::floor<std::chrono::seconds>(local_day(0, 0, 10));
    const auto days = history::recent_days(history::day_totals(store.entries()), today, 30);
    ASSERT_EQ(days.size(), 30u);
    const auto day_of = [](history::Time t) {
        return history::local_minute(std::chrono::floor<std::chrono::seconds>(t)).substr(0, 10);
    };
    for (int i = 0; i < 30; ++i) EXPECT_EQ(days[static_cast<std::size_t>(i)].day, day_of(local_day(29 - i, 12))) << i;
    EXPECT_EQ(days[0].relisted, 4);
    EXPECT_EQ(days[26].failed, 1);
    EXPECT_EQ(days[26].relisted, 2);
    EXPECT_EQ(days[29].relisted, 6);
    long long others = 0;
    for (int i : {1, 2, 10, 25, 27, 28}) others += days[static_cast<std::size_t>(i)].passes;
    EXPECT_EQ(others, 0);
}

// The last failed daily job stays the window's line until a later daily
// job of the same account completes; an immediate run does not count.
TEST_F(HistoryStore, LastFailedDailyJobIsTheOneNotMendedSince) {
    EXPECT_FALSE(store.last_failed_daily());
    pass(local_day(3), history::Mode::Daily, 1, Result::Failed, 0, "A");
    pass(local_day(2), history::Mode::Daily, 2, Result::Failed, 0, "B");
    pass(local_day(1), history::Mode::Now, 2, Result::Completed, 4);
    auto last = store.last_failed_daily();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->reason, "B");
    pass(local_day(0), history::Mode::Daily, 2, Result::Completed, 4);
    last = store.last_failed_daily();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->reason, "A");
    pass(local_day(0, 13), history::Mode::Daily, 1, Result::Completed, 4);
    EXPECT_FALSE(store.last_failed_daily());
}

// Opening the file again (the program's next start) cuts short what a
// killed program left running and drops passes older than 400 days.
TEST_F(HistoryStore, NextOpenCutsShortWhatWasLeftRunningAndPrunesOldPasses) {
    pass(local_day(401), history::Mode::Daily, 1, Result::Completed, 1);
    pass(local_day(399), history::Mode::Daily, 1, Result::Completed, 2);
    const long long left = store.begin(history::Mode::Now, 3, "seller3", local_day(0));
    store.update(left, {.relisted = 40, .deleted = 0, .first = 120, .remaining = 80});

    history::Store next{print_line};
    next.set_file(file);
    next.open(local_day(0));
    const auto all = next.entries();
    ASSERT_EQ(all.size(), 2u) << "the pass of 401 days ago is gone";
    EXPECT_EQ(all[0].result, Result::CutShort);
    EXPECT_EQ(all[0].reason, "処理の途中でプログラムが終了しました（強制終了、停電など）");
    EXPECT_EQ(all[0].counts.relisted, 40) << "what the last round wrote is kept";
    EXPECT_EQ(all[0].counts.remaining, 80);
    EXPECT_FALSE(all[0].ended);
    EXPECT_EQ(all[1].counts.relisted, 2);
    EXPECT_TRUE(console.lines().empty()) << console.text();
}

struct DamageCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;
    bool kept_aside;  // the old file is found again under its dated name
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedHistory : public HistoryStore, public ::testing::WithParamInterface<DamageCase> {};

// The file is set aside under a dated name, a new one is started, and the
// console says so once; the passes go on being recorded.
TEST_P(DamagedHistory, IsSetAsideAndANewOneStarted) {
    std::filesystem::create_directories(file.parent_path());
    GetParam().spoil(file);
    const bool was_folder = std::filesystem::is_directory(file);
    const std::string before = was_folder ? "" : read_bytes(file);

    const long long id = store.begin(history::Mode::Daily, 1, "seller1", local_day(0));
    EXPECT_GT(id, 0) << console.text();
    store.end(id, Result::Completed, "", {.relisted = 3, .deleted = 0, .first = {}, .remaining = {}}, local_day(0) + 1min);
    store.begin(history::Mode::Daily, 2, "seller2", local_day(0));
    ASSERT_EQ(store.entries().size(), 2u);

    std::vector<std::filesystem::path> aside;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with("history-damaged-")) aside.push_back(e.path());
    if (GetParam().kept_aside) {
        ASSERT_FALSE(aside.empty()) << console.text();
        const auto main_aside = std::find_if(aside.begin(), aside.end(), [](const auto& p) { return p.extension() == ".sqlite3"; });
        ASSERT_NE(main_aside, aside.end());
        if (was_folder) {
            EXPECT_TRUE(std::filesystem::is_directory(*main_aside / "x")) << "the folder is kept as it was";
        } else {
            ASSERT_FALSE(before.empty());
            EXPECT_TRUE(read_bytes(*main_aside) == before) << "the old file is kept as it was";
        }
    }
    const auto said = console.lines();
    ASSERT_EQ(said.size(), 1u) << console.text();
    EXPECT_TRUE(said[0].starts_with("履歴のデータベース（" + file.string() + "）を開けなかったため、「history-damaged-"))
        << said[0];
    EXPECT_NE(said[0].find("新しい履歴を始めました"), std::string::npos) << said[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedHistory,
    ::testing::Values(
        DamageCase{"not_a_database",
                   [](const std::filesystem::path& f) { std::ofstream(f, std::ios::binary) << std::string(8192, 'x'); },
                   true},
        // A real history whose pages were cut off half-way (a disk that failed).
        DamageCase{"cut_off",
                   [](const std::filesystem::path& f) {
                       {
                           history::Store s{print_line};
                           s.set_file(f);
                           for (int i = 0; i < 200; ++i)
                               s.begin(history::Mode::Now, 1, std::string(200, 'a' + i % 26), local_day(0));
                       }
                       auto db = sql::Database::open(f);
                       db.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
                       db = sql::Database();
                       const auto size = std::filesystem::file_size(f);
                       std::string bytes = read_bytes(f);
                       // Keep the header, scramble the pages of the table.
                       for (std::size_t i = 4096; i < size; i += 7) bytes[i] = static_cast<char>(i * 31);
                       std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
                   },
                   true}),
    testenv::case_name);

// A file that cannot be used for any reason but damage — a lock another
// program holds (a backup, an antivirus, a second copy), a folder in its
// place, a full disk — is left exactly as it is: no history this time, said
// once, and opened again at the next pass.
struct UnusableCase {
    const char* name;
    // Makes the file unusable; what it returns makes it usable again.
    std::function<std::function<void()>(const std::filesystem::path&)> spoil;
    const char* cause;  // in the line said
};
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableHistory : public HistoryStore, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableHistory, IsKeptAsItIsAndOpenedAgainAtTheNextPass) {
    {
        history::Store earlier{print_line};
        earlier.set_file(file);
        const auto id = earlier.begin(history::Mode::Daily, 1, "seller1", local_day(1));
        earlier.end(id, Result::Completed, "", {.relisted = 7, .deleted = 0, .first = {}, .remaining = {}}, local_day(1));
        earlier.close("", local_day(1));
    }
    auto mend = GetParam().spoil(file);
    const bool regular = std::filesystem::is_regular_file(file);
    const std::string before = regular ? read_bytes(file) : "";

    store.open(local_day(0));
    EXPECT_EQ(store.begin(history::Mode::Now, 1, "seller1", local_day(0)), 0);
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("history-damaged-")) << e.path() << " was set aside";
    const auto said = console.lines();
    ASSERT_EQ(said.size(), 1u) << console.text();
    EXPECT_TRUE(said[0].starts_with("履歴のデータベース（" + file.string() + "）を今は使えないため、履歴を記録せずに続けます（"))
        << said[0];
    EXPECT_NE(said[0].find(GetParam().cause), std::string::npos) << said[0];
    EXPECT_TRUE(said[0].ends_with("ファイルはそのまま残し、次の再出品処理のときにもう一度開きます。")) << said[0];
    EXPECT_TRUE(store.entries().empty()) << "the window does not wait on the file again";

    if (regular) {
        EXPECT_TRUE(read_bytes(file) == before) << "the file is as it was";
    }
    mend();
    EXPECT_GT(store.begin(history::Mode::Now, 2, "seller2", local_day(0)), 0) << "the next pass opens it again";
    const auto all = store.entries();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().counts.relisted, 7) << "the passes of before are all there";
    EXPECT_EQ(console.lines().size(), 1u) << console.text();
}

// Holds the file locked as another program would, until mended.
std::function<void()> hold_locked(const std::filesystem::path& f) {
    auto other = std::make_shared<sql::Database>(sql::Database::open(f));
    other->exec("PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE; CREATE TABLE held (x);");
    return [other] { other->exec("ROLLBACK"); };
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableHistory,
    ::testing::Values(
        UnusableCase{"locked_by_another_program", hold_locked, "locked"},
        UnusableCase{"folder_in_its_place",
                     [](const std::filesystem::path& f) {
                         std::filesystem::rename(f, f.string() + ".moved");
                         std::filesystem::create_directories(f / "x");
                         return std::function<void()>([f] {
                             std::filesystem::remove_all(f);
                             std::filesystem::rename(f.string() + ".moved", f);
                         });
                     },
                     "unable to open"}),
    testenv::case_name);

// A lock let go within the wait is only waited for: nothing is said.
TEST_F(HistoryStore, ALockLetGoWithinTheWaitIsWaitedFor) {
    store.open(local_day(0));
    store.close("", local_day(0));
    auto mend = hold_locked(file);
    std::thread let_go([&] {
        std::this_thread::sleep_for(1s);
        mend();
    });
    store.set_file(file);
    EXPECT_GT(store.begin(history::Mode::Now, 1, "seller1", local_day(0)), 0);
    let_go.join();
    EXPECT_TRUE(console.lines().empty()) << console.text();
}

// A killed program's log still lies beside a file that is damaged now:
// the log goes aside with the file, and the new history starts empty
// rather than from the old log's pages.
TEST_F(HistoryStore, ALiveLogGoesAsideWithItsDamagedFile) {
    std::filesystem::create_directories(file.parent_path());
    const auto old_file = dir.path / "old" / "history.sqlite3";
    {
        history::Store writer{print_line};
        writer.set_file(old_file);
        for (int i = 0; i < 200; ++i) writer.begin(history::Mode::Now, 1, std::string(200, 'a' + i % 26), local_day(1));
        sql::Database::open(old_file).exec("PRAGMA wal_checkpoint(TRUNCATE);");
        for (int i = 0; i < 3; ++i) writer.begin(history::Mode::Daily, 1, "old-seller", local_day(1));
        // Copied while the writer holds them, as a killed program leaves them.
        std::filesystem::copy_file(old_file, file);
        std::filesystem::copy_file(old_file.native() + "-wal", file.native() + "-wal");
    }
    // The pages the log does not hold are scrambled (a disk that failed).
    std::string bytes = read_bytes(file);
    for (std::size_t i = 4096; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i * 31);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    store.begin(history::Mode::Now, 2, "seller2", local_day(0));
    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 1u) << "the old log was read into the new history";
    EXPECT_EQ(entries[0].login_id, "seller2");
    bool log_aside = false;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        log_aside |= e.path().filename().string().starts_with("history-damaged-") &&
                     e.path().filename().string().ends_with(".sqlite3-wal");
    EXPECT_TRUE(log_aside) << "the log is kept beside the old file";
}

// The file goes bad while the program uses it (another program, a failing
// disk): the write that finds it sets the file aside and goes into a new
// history, and a pass begun in the old file never writes over the row of a
// pass begun in the new one.
TEST_F(HistoryStore, DamageFoundDuringAWriteGoesOnInANewHistory) {
    const long long old_pass = store.begin(history::Mode::Daily, 1, "seller1", local_day(0));
    ASSERT_GT(old_pass, 0);
    {
        // The table's root page now points past the end of the file; the
        // schema's version is moved on so that the store reads it again.
        auto other = sql::Database::open(file);
        auto version = other.prepare("PRAGMA schema_version");
        ASSERT_TRUE(version.step());
        const long long v = version.integer(0);
        other.exec("PRAGMA writable_schema=ON; UPDATE sqlite_master SET rootpage = 9999 WHERE name = 'passes'; "
                   "PRAGMA schema_version=" + std::to_string(v + 1) + "; PRAGMA writable_schema=OFF;");
    }
    const long long new_pass = store.begin(history::Mode::Now, 2, "seller2", local_day(0));
    EXPECT_GT(new_pass, old_pass) << "the pass that found the damage is kept, under an id of its own\n"
                                  << console.text();
    store.end(new_pass, Result::Failed, "一覧の見出しのクリックに失敗しました", {.relisted = 4, .deleted = 0, .first = {}, .remaining = {}}, local_day(0) + 2min);
    store.end(old_pass, Result::Completed, "", {.relisted = 9, .deleted = 0, .first = {}, .remaining = {}}, local_day(0) + 3min);

    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 1u) << console.text();
    EXPECT_EQ(entries[0].login_id, "seller2");
    EXPECT_EQ(entries[0].result, Result::Failed) << "the old pass's end wrote over the new pass";
    EXPECT_EQ(entries[0].counts.relisted, 4);
    bool aside = false;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        aside |= e.path().filename().string().starts_with("history-damaged-") && e.path().extension() == ".sqlite3";
    EXPECT_TRUE(aside) << "the damaged file is kept under a dated name";
    const auto said = console.lines();
    ASSERT_EQ(said.size(), 1u) << console.text();
    EXPECT_NE(said[0].find("新しい履歴を始めました"), std::string::npos) << said[0];
}

// When neither the file nor a new one can be used, the passes run without
// history and the console says so once.
TEST_F(HistoryStore, NoPlaceForAHistoryStopsNothing) {
    std::filesystem::create_directories(dir.path / "state");
    std::ofstream(dir.path / "blocker") << "a file where a folder should be";
    store.set_file(dir.path / "blocker" / "history.sqlite3");
    EXPECT_EQ(store.begin(history::Mode::Now, 1, "seller1", local_day(0)), 0);
    EXPECT_EQ(store.begin(history::Mode::Now, 2, "seller2", local_day(0)), 0);
    store.update(0, {});
    store.end(0, Result::Completed, "", {}, local_day(0));
    EXPECT_TRUE(store.entries().empty());
    ASSERT_EQ(console.lines().size(), 1u) << console.text();
    EXPECT_NE(console.lines()[0].find("履歴を記録せずに続けます"), std::string::npos) << console.text();
}

// A damaged file that cannot be moved aside either (the dated name is
// taken by a folder that holds something): nothing of it is touched, no
// history is kept this time, and the console says why once.
TEST_F(HistoryStore, ADamagedFileThatCannotBeMovedStopsNothing) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
    const auto now = local_day(0);
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char taken[64];
    std::strftime(taken, sizeof taken, "history-damaged-%Y%m%d-%H%M%S.sqlite3", &tm);
    std::filesystem::create_directories(file.parent_path() / taken / "y");
    EXPECT_EQ(store.begin(history::Mode::Now, 1, "seller1", now), 0);
    EXPECT_EQ(store.begin(history::Mode::Now, 2, "seller2", now), 0);
    EXPECT_EQ(read_bytes(file), std::string(8192, 'x')) << "the damaged file stays where it was";
    ASSERT_EQ(console.lines().size(), 1u) << console.text();
    EXPECT_NE(console.lines()[0].find("別の名前に移すこともできないため、今回は履歴を記録しません"), std::string::npos)
        << console.text();
}

// Another program holds the file locked for longer than the history waits:
// the pass goes on without its row, and the console says so once.
TEST_F(HistoryStore, ALockedFileIsSaidOnceAndStopsNothing) {
    store.open(local_day(0));
    auto other = sql::Database::open(file);
    other.exec("BEGIN EXCLUSIVE");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(store.begin(history::Mode::Now, 1, "seller1", local_day(0)), 0);
    EXPECT_EQ(store.begin(history::Mode::Now, 2, "seller2", local_day(0)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s) << "each write gives up after its wait";
    const auto said = console.lines();
    ASSERT_EQ(said.size(), 1u) << console.text();
    EXPECT_TRUE(said[0].starts_with("履歴に処理の開始を記録できませんでした（SQLite: ")) << said[0];
    EXPECT_TRUE(said[0].ends_with("）。再出品処理はこのまま続けます。")) << said[0];
    other.exec("ROLLBACK");
    EXPECT_GT(store.begin(history::Mode::Now, 3, "seller3", local_day(0)), 0) << "once the lock is gone, passes are kept again";
    EXPECT_EQ(console.lines().size(), 1u);
}

TEST(HistoryCsv, OpensAsUtf8WithBomAndHoldsTheRows) {
    history::Entry failed;
    failed.started = std::chrono::floor<std::chrono::seconds>(local_day(1, 22));
    failed.ended = failed.started + 3min;
    failed.mode = history::Mode::Daily;
    failed.account = 2;
    failed.login_id = "=HYPERLINK(\"x\")";
    failed.result = Result::Failed;
    failed.reason = "削除しても件数が減りません, \"全5件\"";
    failed.counts = {.relisted = 120, .deleted = 3, .first = 128, .remaining = 5};
    history::Entry running = failed;
    running.ended.reset();
    running.login_id = "seller1";
    running.result = Result::Running;
    running.reason = "";
    running.counts = {};

    const std::string csv = history::to_csv({failed, running});
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << "Excel reads UTF-8 only with the mark";
    std::vector<std::string> lines;
    for (std::size_t from = 3, crlf; (crlf = csv.find("\r\n", from)) != std::string::npos; from = crlf + 2)
        lines.push_back(csv.substr(from, crlf - from));
    ASSERT_EQ(lines.size(), 3u) << csv;
    EXPECT_EQ(lines[0], "開始,終了,実行,アカウント,ログインID,結果,再出品,削除,最初の件数,残り,理由");
    const std::string start = history::local_minute(failed.started), end = history::local_minute(*failed.ended);
    EXPECT_EQ(lines[1], start + "," + end +
                            ",定期実行,2,\"'=HYPERLINK(\"\"x\"\")\",失敗,120,3,128,5,\"削除しても件数が減りません, \"\"全5件\"\"\"");
    EXPECT_EQ(lines[2], start + ",,定期実行,2,seller1,実行中,0,0,,,");
}

// A login ID or a reason that a spreadsheet would take for a formula, or
// that breaks the line: every such cell is written so that the sheet shows
// it as text, in one cell.
struct CsvCellCase {
    const char* name;
    const char* login_id;
    const char* cell;  // as the line holds it
};

inline void PrintTo(const CsvCellCase& c, std::ostream* os) { *os << c.name; }

class CsvCell : public ::testing::TestWithParam<CsvCellCase> {};

TEST_P(CsvCell, IsTextInOneCell) {
    history::Entry e;
    e.started = std::chrono::floor<std::chrono::seconds>(local_day(0, 9));
    e.mode = history::Mode::Now;
    e.account = 1;
    e.login_id = GetParam().login_id;
    e.result = Result::Failed;
    e.reason = "一覧の行を読み取れませんでした\nサイトのページが変わった可能性があります";
    const std::string csv = history::to_csv({e});
    const std::string row = csv.substr(csv.find("\r\n") + 2);
    EXPECT_NE(row.find("," + std::string(GetParam().cell) + ",失敗,"), std::string::npos) << row;
    EXPECT_NE(row.find(",\"一覧の行を読み取れませんでした\nサイトのページが変わった可能性があります\"\r\n"), std::string::npos)
        << "a reason with a line break stays in its quoted cell: " << row;
}

INSTANTIATE_TEST_SUITE_P(Table, CsvCell,
                         ::testing::Values(CsvCellCase{"equals", "=1+2", "'=1+2"}, CsvCellCase{"plus", "+81", "'+81"},
                                           CsvCellCase{"minus", "-5", "'-5"}, CsvCellCase{"at", "@SUM(A1)", "'@SUM(A1)"},
                                           CsvCellCase{"tab", "\tseller", "'\tseller"},
                                           CsvCellCase{"carriage_return", "\rseller", "\"'\rseller\""},
                                           CsvCellCase{"plain", "seller-1", "seller-1"}),
                         testenv::case_name);

}  // namespace
