/*
 * Runs count_in over a table of Japanese count texts and compares the number it reads with the
 * expected total. A failing case prints its text beside the mismatch.
 */
#include "list_page.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The total a count text names, as the site means it, in the shapes sites
// write it: the number after 全 wins over page ranges and clock times.
struct CountCase {
    const char* name;
    const char* text;
    // Empty when the text names no count, which is different from a total of 0 as in 全0件.
    std::optional<long long> total;
};

inline void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountText : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountText, ReadsTheTotal) { EXPECT_EQ(count_in(GetParam().text), GetParam().total) << GetParam().text; }

// Without 全 the last number counts, so 301～320 / 320件 gives 320, but a number followed by 件中 wins
// even when a range comes after it. Clock times are passed over: 300件 (22:01:07更新) gives 300, not
// 7. A comma joins digits only when more digits follow, so "12, 次へ" is 12.
INSTANTIATE_TEST_SUITE_P(
    Table, CountText,
    ::testing::Values(CountCase{"total", "全1,500件", 1500},
                      CountCase{"page_range_first", "1～300件を表示（全1,500件）", 1500},
                      CountCase{"blanks_around_the_total", "1～10件を表示（全 10 件）", 10},
                      CountCase{"full_width_blank", "全\u3000１２件", 12},
                      CountCase{"clock_time_first", "22:01現在 全1,500件", 1500},
                      CountCase{"full_width_digits_and_comma", "全１，５００件", 1500},
                      CountCase{"zero", "全0件", 0},
                      CountCase{"no_total_takes_the_last_number", "301～320 / 320件", 320},
                      CountCase{"total_before_the_range", "1,500件中 1～300件を表示", 1500},
                      CountCase{"total_and_range_with_a_dash", "全1,500件中 1-300件", 1500},
                      CountCase{"search_results", "検索結果 1,500件", 1500},
                      CountCase{"stamped_with_the_time_after", "300件 (22:01:07更新)", 300},
                      CountCase{"full_width_range_and_clock", "１，５００件中　１～３００件（２２：０１更新）", 1500},
                      CountCase{"only_a_time", "22:01更新", std::nullopt},
                      CountCase{"a_comma_that_ends_a_number", "残り 12, 次へ", 12},
                      CountCase{"no_digits", "終了した出品物の一覧", std::nullopt},
                      CountCase{"empty", "", std::nullopt}),
    testenv::case_name);

}  // namespace
