// The pages a failed pass kept, as files: written and read back in their
// order, tied to their pass by its id and start, pruned by age and by size
// (oldest first), and a password taken out of what a page held.
#include "pass_pictures.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fixed moment, so no test depends on the day it runs. It is 03:00 UTC, which is noon in Japan.
const history::Seconds noon = std::chrono::floor<std::chrono::seconds>(std::chrono::sys_days(2027y / 1 / 3) + 3h);

// Reads the bytes as they are. A file that cannot be opened reads as an empty string, so a
// comparison with expected text fails instead of throwing.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Filled by position: time, account, step, problem, looked_for, address. The values all differ, so
// two fields swapped on the way to disk and back would show.
pictures::Words words(const std::string& step) {
    return {noon + 5min, 2, step, "何かが起きた", "探したもの", "http://127.0.0.1/list", ""};
}

TEST(PassPictures, KeptInTheirOrderAndReadBackWithTheirWords) {
    testenv::TempDir dir("pictures");
    const fs::path root = pictures::root_beside(dir.path / "history.sqlite3");
    EXPECT_EQ(root, dir.path / "pictures");
    EXPECT_TRUE(pictures::root_beside({}).empty()) << "no history, nowhere to keep pages";
    const pictures::Pass pass{7, noon};

    // keep numbers the pages of a pass from 01 in the order of the calls and returns the path of
    // the picture it wrote.
    const fs::path first = pictures::keep(root, pass, words("一覧の見出しのクリック"), "\x89PNG one", "<html>1</html>");
    EXPECT_EQ(first, pictures::folder_of(root, pass) / "01.png");
    EXPECT_EQ(read(first), "\x89PNG one");
    auto no_picture = words("削除の送信");
    no_picture.no_picture = "ブラウザーから画面を受け取れませんでした";
    // A page without a picture still takes its number, so the next one becomes 03, and the path
    // returned is that of the words file.
    const fs::path second = pictures::keep(root, pass, no_picture, "", "");
    EXPECT_EQ(second, pictures::folder_of(root, pass) / "02.json") << "without a picture, its words";
    // Goes past nine on purpose: unpadded numbers sorted as text would put 10 before 2. With the
    // two pages above this makes eleven.
    for (int n = 3; n <= 11; ++n) pictures::keep(root, pass, words("手順" + std::to_string(n)), "p", "");

    const auto kept = pictures::of_pass(root, pass);
    ASSERT_EQ(kept.size(), 11u);
    EXPECT_EQ(kept[0].words.step, "一覧の見出しのクリック");
    EXPECT_EQ(kept[0].words.at, noon + 5min);
    EXPECT_EQ(kept[0].words.account, 2);
    EXPECT_EQ(kept[0].words.problem, "何かが起きた");
    EXPECT_EQ(kept[0].words.looked_for, "探したもの");
    EXPECT_EQ(kept[0].words.address, "http://127.0.0.1/list");
    EXPECT_EQ(kept[0].picture, first);
    EXPECT_EQ(read(kept[0].html), "<html>1</html>");
    EXPECT_TRUE(kept[1].picture.empty());
    EXPECT_TRUE(kept[1].html.empty());
    EXPECT_EQ(kept[1].words.no_picture, "ブラウザーから画面を受け取れませんでした");
    // The index counts from 0, so kept[9] is the tenth page, the one kept with n = 10.
    EXPECT_EQ(kept[9].words.step, "手順10") << "in the order kept, 10 after 9";

    // Another history file's pass of the same id is another pass.
    EXPECT_TRUE(pictures::of_pass(root, {7, noon - 1h}).empty());
    pictures::keep(root, {7, noon - 1h}, words("前のファイル"), "p", "");
    // Both passes have id 7, and the one kept last comes first because it started an hour earlier.
    // The second half of each pair is the number of pages.
    const auto passes = pictures::passes_with_pages(root);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0], std::pair(pictures::Pass{7, noon - 1h}, 1));
    EXPECT_EQ(passes[1], std::pair(pictures::Pass{7, noon}, 11));
}

// A words file never points outside its folder, and a damaged one is
// passed over.
TEST(PassPictures, AWordsFileNamesOnlyFilesBesideIt) {
    testenv::TempDir dir("pictures");
    const fs::path root = dir.path / "pictures";
    const pictures::Pass pass{3, noon};
    pictures::keep(root, pass, words("一"), "p", "h");
    const fs::path folder = pictures::folder_of(root, pass);
    // Written by hand into the folder that keep has just made. One path climbs out of the folder
    // and the other is absolute: the page stays with its step, and both paths come back empty.
    std::ofstream(folder / "02.json") << R"({"step":"二","picture":"../../secret.png","html":"/etc/passwd"})";
    // This one does not parse and gives no page, which leaves two: 01 from keep and 02 from the
    // line above.
    std::ofstream(folder / "03.json") << "{ not json";
    const auto kept = pictures::of_pass(root, pass);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].words.step, "二");
    EXPECT_TRUE(kept[1].picture.empty());
    EXPECT_TRUE(kept[1].html.empty());
}

struct PruneCase {
    const char* name;
    std::vector<std::pair<std::chrono::hours, std::size_t>> passes;  // started before now, bytes of its picture
    std::uintmax_t at_most;
    // left[i] answers for passes[i], so both lists need the same length and order.
    std::vector<bool> left;
};
void PrintTo(const PruneCase& c, std::ostream* os) { *os << c.name; }

class Prune : public ::testing::TestWithParam<PruneCase> {};

TEST_P(Prune, ByAgeThenOldestFirstUnderTheSize) {
    const auto& c = GetParam();
    testenv::TempDir dir("pictures");
    const fs::path root = dir.path / "pictures";
    const history::Time now = noon;
    std::vector<pictures::Pass> passes;
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
        // Ids follow the place in the case, not the age. In over_the_size_the_oldest_goes the
        // oldest pass has id 2, so pruning by id would remove the wrong one.
        passes.push_back({static_cast<long long>(i + 1), noon - c.passes[i].first});
        pictures::keep(root, passes.back(), words("手順"), std::string(c.passes[i].second, 'x'), "");
    }
    // keep has made the root by now, so the stream can open. This file and the folder below are
    // not passes and must outlive the pruning.
    std::ofstream(root / "notes.txt") << "a file of the seller's own";
    fs::create_directories(root / "pass-x-y");
    pictures::prune(root, now, c.at_most);
    for (std::size_t i = 0; i < passes.size(); ++i)
        EXPECT_EQ(fs::exists(pictures::folder_of(root, passes[i])), c.left[i]) << "pass " << i + 1;
    EXPECT_TRUE(fs::exists(root / "notes.txt")) << "only the passes' folders are the pruning's";
    EXPECT_TRUE(fs::exists(root / "pass-x-y"));
}

// Whole hours, so that 400 * day + 1h still fits the hours of a PruneCase.
constexpr auto day = std::chrono::hours(24);
// The age limit lies between 399 days, which stays, and 400 days and one hour, which goes. Those
// cases hold 10 bytes a picture under a limit of 10000, so size never decides there. The last case
// has 5000 bytes against 2000: being the newest pass does not save it.
INSTANTIATE_TEST_SUITE_P(
    Table, Prune,
    ::testing::Values(
        PruneCase{"none_too_old_all_fit", {{1h, 10}, {day, 10}, {399 * day, 10}}, 10000, {true, true, true}},
        PruneCase{"older_than_the_history_keeps", {{401 * day, 10}, {2h, 10}, {400 * day + 1h, 10}}, 10000,
                  {false, true, false}},
        // Three of about 1 KB each (with their words) where two fit: the oldest goes, whatever its id.
        PruneCase{"over_the_size_the_oldest_goes", {{1h, 1000}, {3 * day, 1000}, {2 * day, 1000}}, 2900,
                  {true, false, true}},
        PruneCase{"a_pass_too_big_alone_goes_too", {{1h, 5000}}, 2000, {false}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SecretCase {
    const char* name;
    std::string text, secret, left;
};
void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class Secret : public ::testing::TestWithParam<SecretCase> {};

TEST_P(Secret, IsTakenOutWherePageHeldIt) {
    const auto& c = GetParam();
    // Taking out repeats until nothing is left to find: "aabbc" without "ab" is "abc", which holds
    // "ab" again, and ends as "c".
    EXPECT_EQ(pictures::without_secret(c.text, c.secret), c.left);
}

// A page may write the same secret with some characters escaped and others bare. The second case
// has two such mixtures of a&b"<c, one in the attribute and one in the text, and both must go.
INSTANTIATE_TEST_SUITE_P(
    Table, Secret,
    ::testing::Values(
        SecretCase{"in_an_attribute", R"(<input name="p" value="pw-9x">)", "pw-9x", R"(<input name="p" value="">)"},
        SecretCase{"as_html_writes_it", R"(<p data-x="a&amp;b&quot;<c">a&amp;b"&lt;c</p>)", "a&b\"<c", R"(<p data-x=""></p>)"},
        SecretCase{"each_time", "k1 k1k1 k1", "k1", "  "},
        SecretCase{"halves_joined_by_taking_one_out", "aabbc", "ab", "c"},
        SecretCase{"none_is_nothing", "<html></html>", "", "<html></html>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
