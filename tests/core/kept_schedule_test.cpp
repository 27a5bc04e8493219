// The schedule kept across a restart: its own file, kept, read back and
// forgotten with the log-on entry; taken over from an older history; and
// the job the computer missed meanwhile, as the history tells it.
#include "kept_schedule.h"
#include "common_data.h"
#include "platform/sqlite_db.h"
#include "case_name.h"
#include "local_clock.h"
#include "temp_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using history::Result;

using testenv::local_day;

// Points the process-wide common_data at a fresh temporary directory for each test and captures
// the console, so a test can check both the files and what was said. MissedJob below builds on the
// same set-up.
class KeptSchedule : public ::testing::Test {
protected:
    testenv::TempDir dir{"kept"};
    testenv::ConsoleCapture console;
    // keep_for_restart takes this flag to learn of a stop; while it is false, keeping goes
    // through.
    const std::atomic<bool> not_stopped{false};
    // The accounts are 1 and 3, with a gap, and one login ID is not ASCII, so a reading that
    // renumbers accounts or spoils UTF-8 fails the comparison. The arming time is cut to whole
    // seconds because it is compared for equality after a trip through storage.
    const history::KeptSchedule schedule{22, 0, {{1, "seller1"}, {3, "出品者3"}}, "800",
                                         std::chrono::floor<std::chrono::seconds>(local_day(3, 12))};
    void SetUp() override {
        common_data.argv0 = "/opt/osvenka/osvenka";
        common_data.history->set_file(dir.path / "state" / "history.sqlite3");
        common_data.kept_schedule_file = dir.path / "state" / "kept-schedule.json";
        // Starts from no kept schedule and no log-on entry. It comes after the paths are set,
        // since the kept file is found through common_data.
        forget_for_restart();
    }
    void TearDown() override {
        // Has to run before the paths are cleared, while kept_schedule_file still names the file
        // to remove.
        forget_for_restart();
        common_data.history->set_file({});
        common_data.kept_schedule_file.clear();
    }
    // ASSERT_TRUE returns from this helper only: an empty k is never dereferenced, but the calling
    // test goes on with its next line.
    static void expect_same(const std::optional<history::KeptSchedule>& k, const history::KeptSchedule& want) {
        ASSERT_TRUE(k);
        EXPECT_EQ(k->hour, want.hour);
        EXPECT_EQ(k->minute, want.minute);
        EXPECT_EQ(k->accounts, want.accounts);
        EXPECT_EQ(k->price, want.price);
        EXPECT_EQ(k->armed, want.armed);
    }
};

TEST_F(KeptSchedule, IsKeptInAFileOfItsOwnReadBackAndForgottenWithTheEntry) {
    ASSERT_TRUE(keep_for_restart(schedule, not_stopped)) << console.text();
    expect_same(kept_schedule(), schedule);
    struct stat st {};
    ASSERT_EQ(::stat(common_data.kept_schedule_file.c_str(), &st), 0);
    // st_mode also carries the file type; the mask leaves the nine permission bits. 0600 is read
    // and write for the owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the seller's IDs are the seller's alone";
    EXPECT_FALSE(std::filesystem::exists(common_data.kept_schedule_file.string() + ".new"));
    ASSERT_TRUE(logon_entry());
    // The program's path is argv0 as SetUp gave it. It and the argument are quoted one by one, so
    // a path with a space in it stays one word.
    EXPECT_EQ(*logon_entry(), "\"/opt/osvenka/osvenka\" \"--at-logon\"");
    // Whatever becomes of the history, the schedule stays.
    common_data.history->set_file({});
    expect_same(kept_schedule(), schedule);

    forget_for_restart();
    EXPECT_FALSE(kept_schedule());
    EXPECT_FALSE(logon_entry());
    EXPECT_TRUE(console.lines().empty()) << console.text();
}

TEST_F(KeptSchedule, AStopThatCameFirstKeepsNothing) {
    const std::atomic<bool> stopped{true};
    EXPECT_FALSE(keep_for_restart(schedule, stopped));
    EXPECT_FALSE(kept_schedule());
    EXPECT_FALSE(logon_entry());
}

// Kept by the version before in the history's own file: taken over into
// its own file once, and no longer in the history.
TEST_F(KeptSchedule, IsTakenOverFromAnOlderHistory) {
    // Opening and closing once has the history lay down its own file first, so the old table is
    // added to a history as the program writes it.
    common_data.history->open(common_data.clock());
    common_data.history->close("", common_data.clock());
    {
        // The inner block closes this connection before the history is used again.
        auto db = sql::Database::open(dir.path / "state" / "history.sqlite3");
        // The older layout has a row per account and repeats the hour, minute, price and arming
        // time in each. Here that makes two rows, for accounts 1 and 3, which have to come back as
        // one schedule.
        db.exec("CREATE TABLE kept_schedule (account INTEGER PRIMARY KEY, login_id TEXT NOT NULL, hour INTEGER NOT NULL, "
                "minute INTEGER NOT NULL, price TEXT NOT NULL, armed INTEGER NOT NULL)");
        // The 22, 0 and '800' in the statement repeat the values of schedule and must change
        // together with them, or expect_same fails.
        for (const auto& [account, id] : schedule.accounts)
            db.prepare("INSERT INTO kept_schedule VALUES (?1, ?2, 22, 0, '800', ?3)")
                .bind(1, static_cast<long long>(account))
                .bind(2, id)
                .bind(3, static_cast<long long>(schedule.armed.time_since_epoch().count()))
                .run();
    }
    common_data.history->set_file(dir.path / "state" / "history.sqlite3");
    // Reading is what takes the schedule over: this call finds no file of its own, answers from
    // the table, and leaves the file that the next line looks for.
    expect_same(kept_schedule(), schedule);
    EXPECT_TRUE(std::filesystem::exists(common_data.kept_schedule_file));
    common_data.history->close("", common_data.clock());
    auto db = sql::Database::open(dir.path / "state" / "history.sqlite3");
    auto table = db.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'kept_schedule'");
    // count(*) gives one row even when nothing matches, so the step must succeed, and the 0 in
    // that row says the table is gone.
    ASSERT_TRUE(table.step());
    EXPECT_EQ(table.integer(0), 0) << "the history no longer holds it";
}

TEST_F(KeptSchedule, AFileThatCannotBeReadArmsNothingAndSaysSo) {
    // Nothing has been kept yet in this test, so the folder may not exist. Without it the stream
    // would fail silently and the file would be missing instead of damaged.
    std::filesystem::create_directories(common_data.kept_schedule_file.parent_path());
    std::ofstream(common_data.kept_schedule_file) << "{\"hour\": 22,";
    EXPECT_FALSE(kept_schedule());
    ASSERT_EQ(console.lines().size(), 1u) << console.text();
    EXPECT_NE(console.lines()[0].find("読めない形になっているため、定期実行を再開しません"), std::string::npos);
}

// Whether the job of 22:00 that passed while the program was not running
// still runs at a start at 07:30: only when it came after the schedule was
// armed and no daily pass of that account has completed since.
struct MissedCase {
    const char* name;
    // Days before today and the hour, as local_day takes them: 3, 12 is noon three days ago.
    int armed_days_ago, armed_hour;
    // A pass in the history: its mode, account (1 to 4), result, and start.
    std::optional<history::Mode> mode;
    // From here to minute the values are read only when mode holds one; the rows without a pass
    // just fill the places.
    int account;
    Result result;
    int days_ago, hour, minute;
    bool missed;
};
// GoogleTest finds this by the type's namespace and prints the case's name where it would
// otherwise dump bytes.
void PrintTo(const MissedCase& c, std::ostream* os) { *os << c.name; }

// KeptSchedule is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MissedJob : public KeptSchedule, public ::testing::WithParamInterface<MissedCase> {};

// At 07:30 today the last 22:00 was yesterday's. Armed at noon three days ago, the schedule covers
// it; armed at 23:00 yesterday, it does not.
TEST_P(MissedJob, RunsOnlyWhenNothingCompletedSince) {
    const auto& c = GetParam();
    history::KeptSchedule k = schedule;
    k.armed = std::chrono::floor<std::chrono::seconds>(local_day(c.armed_days_ago, c.armed_hour));
    if (c.mode) {
        const auto id = common_data.history->begin(*c.mode, c.account, "seller", local_day(c.days_ago, c.hour, c.minute));
        common_data.history->end(id, c.result, "", {}, local_day(c.days_ago, c.hour, c.minute) + 5min);
    }
    // The question is always about account 1, so the case with a pass of account 3 shows that
    // another account's work does not count.
    const auto moment = missed_moment(k, 1, local_day(0, 7, 30), *common_data.history);
    if (c.missed) {
        ASSERT_TRUE(moment);
        EXPECT_EQ(*moment, local_day(1, 22));
    } else {
        EXPECT_FALSE(moment);
    }
}

// Only daily_completed_at_its_time has a pass that cancels the job. The other passes differ from
// it in day, result, mode or account, and with each of them the job still counts as missed.
INSTANTIATE_TEST_SUITE_P(
    Table, MissedJob,
    ::testing::Values(MissedCase{"nothing_since", 3, 12, std::nullopt, 1, Result::Completed, 0, 0, 0, true},
                      MissedCase{"daily_completed_at_its_time", 3, 12, history::Mode::Daily, 1, Result::Completed, 1, 22, 0, false},
                      MissedCase{"daily_completed_the_night_before", 3, 12, history::Mode::Daily, 1, Result::Completed, 2, 22, 0,
                                 true},
                      MissedCase{"daily_failed_at_its_time", 3, 12, history::Mode::Daily, 1, Result::Failed, 1, 22, 0, true},
                      MissedCase{"daily_cut_short_at_its_time", 3, 12, history::Mode::Daily, 1, Result::CutShort, 1, 22, 0, true},
                      MissedCase{"a_run_now_completed_since", 3, 12, history::Mode::Now, 1, Result::Completed, 1, 23, 0, true},
                      MissedCase{"another_accounts_daily_completed", 3, 12, history::Mode::Daily, 3, Result::Completed, 1, 22, 0,
                                 true},
                      MissedCase{"armed_after_the_missed_moment", 1, 23, std::nullopt, 1, Result::Completed, 0, 0, 0, false}),
    testenv::case_name);

}  // namespace
