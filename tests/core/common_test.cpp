/*
 * Checks the shared helpers for paths, console lines, time differences and job notices, along with
 * the default pauses. The table-driven suites pass one row at a time to a helper and compare the
 * result with the exact expected text. Two tests swap a field of the global common_data and put it
 * back before they return, so tests later in the same process see the original value. The
 * interleaving test starts this same binary again as a child and examines what it printed, so the
 * real console writer is exercised instead of a replacement.
 */
#include "common_data.h"
#include "common_func.h"
#include "run_now.h"
#include "schedule.h"
#include "pass_record.h"
#include "case_name.h"
#include "platform/process.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <ostream>

#include <ctime>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace {

struct PathCase {
    const char* argv0;
    const char* expected;
};
// Names the case in test listings.
inline void PrintTo(const PathCase& c, std::ostream* os) { *os << c.argv0; }

class ToolPath : public ::testing::TestWithParam<PathCase> {};

// EXPECT_EQ records a mismatch and carries on, so the saved argv0 is restored even when a row
// fails.
TEST_P(ToolPath, JoinsTheDirectoryOfArgumentZero) {
    const std::string saved = common_data.argv0;
    common_data.argv0 = GetParam().argv0;
    EXPECT_EQ(tool_path("default.ini"), GetParam().expected);
    common_data.argv0 = saved;
}

// The text up to and including the last slash is kept and the file name follows it: "bin/osvenka"
// gives "bin/default.ini". With no slash, the bare name remains. The last row checks that a space
// and multibyte characters in the directory come through unchanged.
INSTANTIATE_TEST_SUITE_P(Table, ToolPath,
                         ::testing::Values(PathCase{"osvenka", "default.ini"},
                                           PathCase{"./osvenka", "./default.ini"},
                                           PathCase{"bin/osvenka", "bin/default.ini"},
                                           PathCase{"/opt/osvenka/osvenka", "/opt/osvenka/default.ini"},
                                           PathCase{"/opt/出品 ツール/osvenka", "/opt/出品 ツール/default.ini"}));

TEST(LogLine, StampedAndPlainLines) {
    std::vector<std::string> got;
    const auto saved = common_data.console;
    common_data.console = [&](const std::string& l) { got.push_back(l); };
    log_line("今すぐ 処理開始ボタン押下");
    print_line("C");
    // Restored before the assertions: a failing ASSERT returns at once, and the replacement
    // console holds a reference to the local vector.
    common_data.console = saved;
    ASSERT_EQ(got.size(), 2u);
    // The match covers the whole line, so nothing may precede the stamp or follow the message. The
    // six-digit fraction is optional.
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\] 今すぐ 処理開始ボタン押下)")))
        << got[0];
    EXPECT_EQ(got[1], "C");
}

// Run as a child by the test below, never by CTest: logs from four threads
// through the real console writer, to standard output.
TEST(LogLine, DISABLED_ChildThatLogsFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The 200 trailing x's make each line long, giving overlapping writes more chance to
            // show. The thread number is captured by value because the outer loop goes on changing
            // t.
            for (int i = 0; i < 500; ++i)
                print_line("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'x'));
        });
    // Destroying a thread that is still joinable would terminate the process.
    for (auto& th : threads) th.join();
}

TEST(LogLine, LinesFromManyThreadsNeverInterleave) {
    // The real console: each line is written whole, so the output of a
    // process that logs from several threads holds only whole lines.
    const auto result = proc::run_capture({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                           "--gtest_filter=LogLine.DISABLED_ChildThatLogsFromManyThreads"},
                                          std::chrono::seconds(60));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::regex whole(R"(thread [0-3] line \d{1,3} x{200})");
    int lines = 0;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        // Either mark is enough to keep a line for checking, so a torn tail made only of x's still
        // reaches the match below and fails it.
        if (line.find("thread ") == std::string::npos && line.find('x') == std::string::npos) continue;
        if (line.rfind("[", 0) == 0) continue;  // the test framework's own lines
        EXPECT_TRUE(std::regex_match(line, whole)) << "a torn line: " << line.substr(0, 80);
        ++lines;
    }
    // Four threads times 500 lines. A line lost entirely leaves nothing for the pattern to reject,
    // so only the count reveals it.
    EXPECT_EQ(lines, 2000);
}

// Every other test shortens the pauses; these are the ones the tool runs with.
TEST(Timings, TheToolRunsWithItsFixedPauses) {
    using std::chrono::milliseconds;
    // Default-constructed, so the values checked are the member defaults.
    const Timings t;
    EXPECT_EQ(t.step_pause, milliseconds(2000));
    EXPECT_EQ(t.round_pause, milliseconds(10000));
    EXPECT_EQ(t.implicit_wait, milliseconds(10000));
    EXPECT_EQ(t.dialog_wait, milliseconds(300000));
    EXPECT_EQ(t.dialog_poll, milliseconds(500));
    EXPECT_EQ(t.schedule_poll, milliseconds(1000));
}

struct DiffCase {
    long long seconds;
    const char* expected;
};
// Names the case in test listings.
inline void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.seconds; }

class DifferenceLine : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DifferenceLine, PrintsLikeATimeDelta) { EXPECT_EQ(format_difference(GetParam().seconds), GetParam().expected); }

// Negative differences borrow a whole day and count forward from it: -600 is -1 day plus 85800
// seconds, hence "-1 day, 23:50:00". Hours are not padded, while minutes and seconds take two
// digits: 36061 gives "10:01:01".
INSTANTIATE_TEST_SUITE_P(Table, DifferenceLine,
                         ::testing::Values(DiffCase{600, "0:10:00"}, DiffCase{0, "0:00:00"}, DiffCase{599, "0:09:59"},
                                           DiffCase{36000 + 61, "10:01:01"}, DiffCase{-600, "-1 day, 23:50:00"},
                                           DiffCase{-1, "-1 day, 23:59:59"}, DiffCase{-86399, "-1 day, 0:00:01"}));

// What a daily job tells the desktop of a pass that went through.
struct NoticeCase {
    const char* name;
    history::Counts counts;
    const char* text;
};

inline void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class JobNotice : public ::testing::TestWithParam<NoticeCase> {};

// The account argument counts from zero, so 1 appears as アカウント2 in the text.
TEST_P(JobNotice, SaysWhatWasDone) { EXPECT_EQ(job_done_text(1, GetParam().counts), GetParam().text); }

// The wording depends on which of relisted and deleted are nonzero: each alone has its own
// sentence, both share one, and neither gives the message about an empty list.
INSTANTIATE_TEST_SUITE_P(
    Table, JobNotice,
    ::testing::Values(NoticeCase{"empty_list", {.relisted = 0, .deleted = 0, .first = 0, .remaining = 0},
                                 "アカウント2: 終了（未落札）の品はありませんでした"},
                      NoticeCase{"relisted_only", {.relisted = 120, .deleted = 0, .first = 120, .remaining = 0},
                                 "アカウント2: 120件を再出品しました"},
                      NoticeCase{"deleted_only", {.relisted = 0, .deleted = 3, .first = 3, .remaining = 0},
                                 "アカウント2: 3件を削除しました"},
                      NoticeCase{"both", {.relisted = 120, .deleted = 3, .first = 123, .remaining = 0},
                                 "アカウント2: 120件を再出品、3件を削除しました"}),
    testenv::case_name);

}  // namespace
