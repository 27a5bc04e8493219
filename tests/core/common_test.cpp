#include "common_data.h"
#include "common_func.h"
#include "main.h"
#include "platform/process.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <ostream>

#include <ctime>
#include <mutex>
#include <regex>
#include <thread>

namespace {

struct PathCase {
    const char* argv0;
    const char* expected;
};
// Names the case in test listings.
inline void PrintTo(const PathCase& c, std::ostream* os) { *os << c.argv0; }

class ToolPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ToolPath, JoinsTheDirectoryOfArgumentZero) {
    const std::string saved = common_data.argv0;
    common_data.argv0 = GetParam().argv0;
    EXPECT_EQ(tool_path("default.ini"), GetParam().expected);
    common_data.argv0 = saved;
}

INSTANTIATE_TEST_SUITE_P(Table, ToolPath,
                         ::testing::Values(PathCase{"osvenka", "default.ini"},
                                           PathCase{"./osvenka", "./default.ini"},
                                           PathCase{"bin/osvenka", "bin/default.ini"},
                                           PathCase{"/opt/osvenka/osvenka", "/opt/osvenka/default.ini"},
                                           PathCase{"/opt/出品 ツール/osvenka", "/opt/出品 ツール/default.ini"}));

using testenv::local_time;

TEST(LogTimestamp, SixDigitFractionOrNone) {
    EXPECT_EQ(format_timestamp(local_time(2026, 12, 15, 8, 30, 5, 123)), "2026-12-15 08:30:05.000123");
    EXPECT_EQ(format_timestamp(local_time(2026, 12, 15, 8, 30, 5, 100000)), "2026-12-15 08:30:05.100000");
    EXPECT_EQ(format_timestamp(local_time(2026, 1, 2, 23, 59, 59, 999999)), "2026-01-02 23:59:59.999999");
    EXPECT_EQ(format_timestamp(local_time(2026, 12, 15, 8, 30, 5, 0)), "2026-12-15 08:30:05");
}

TEST(LogLine, StampedAndPlainLines) {
    std::vector<std::string> got;
    const auto saved = common_data.console;
    common_data.console = [&](const std::string& l) { got.push_back(l); };
    log_line("今すぐ 処理開始ボタン押下");
    print_line("C");
    common_data.console = saved;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?\] 今すぐ 処理開始ボタン押下)")))
        << got[0];
    EXPECT_EQ(got[1], "C");
}

TEST(LogLine, LinesFromManyThreadsNeverInterleave) {
    // The real console: each line is written whole, so reading the output
    // of a child that logs from several threads shows only whole lines.
    std::vector<std::string> got;
    const auto saved = common_data.console;
    common_data.console = [&](const std::string& l) {
        // Unlocked access here would be a data race that tsan/asan and the
        // vector itself would reveal; the logger holds its lock around us.
        got.push_back(l);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) print_line("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    common_data.console = saved;
    EXPECT_EQ(got.size(), 2000u);
}

struct DiffCase {
    long long seconds;
    const char* expected;
};
// Names the case in test listings.
inline void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.seconds; }

class DifferenceLine : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DifferenceLine, PrintsLikeATimeDelta) { EXPECT_EQ(format_difference(GetParam().seconds), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, DifferenceLine,
                         ::testing::Values(DiffCase{600, "0:10:00"}, DiffCase{0, "0:00:00"}, DiffCase{599, "0:09:59"},
                                           DiffCase{36000 + 61, "10:01:01"}, DiffCase{-600, "-1 day, 23:50:00"},
                                           DiffCase{-1, "-1 day, 23:59:59"}, DiffCase{-86399, "-1 day, 0:00:01"}));

}  // namespace
