#include "relist.h"
#include "test_env.h"

#include <regex>

namespace {

using fake::ItemKind;

class RelistTest : public testenv::SiteTest {
protected:
    // Logs account index a in as "seller<a+1>" with the given items.
    void ready(int a, std::vector<ItemKind> items, fake::Faults faults = {}) {
        add_account(a, std::move(items), faults);
        set_driver(a);
        ASSERT_TRUE(login(a));
    }
    std::vector<std::string> branches() const { return console.only({"A", "B", "C"}); }
    std::vector<std::string> bids() const {
        std::vector<std::string> out;
        for (const auto& r : site.relists()) out.push_back(r.bid_or_buy_price);
        return out;
    }
};

TEST_F(RelistTest, EmptyListFromTheStart) {
    ready(0, {});
    relist(0);
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u) << console.text();
    EXPECT_EQ(lines[0], "終了（未落札）の品はありません");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[[-0-9: .]+\] アカウント1が再出品処理を完了)"))) << lines[1];
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
}

TEST_F(RelistTest, AccountOneWithPriceThenWithoutThenDelete) {
    ready(0, fake::items(2, ItemKind::Unrelistable));
    relist(0);
    EXPECT_EQ(branches(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(bids(), (std::vector<std::string>{"800", ""}));
    for (const auto& r : site.relists()) {
        EXPECT_EQ(r.account, "seller1");
        EXPECT_EQ(r.rows, 2);
        EXPECT_EQ(r.closing_date, fake::Site::first_closing_date());
        EXPECT_EQ(r.closing_time, "21時から22時");
        EXPECT_EQ(r.start_price, "");
    }
    ASSERT_EQ(site.deletes().size(), 1u);
    EXPECT_EQ(site.deletes()[0].deleted, 2);
    EXPECT_EQ(site.remaining("seller1"), 0);
    EXPECT_TRUE(console.has_line("num_remaining = 全2件"));
    EXPECT_TRUE(console.has_line("num_remaining_prev = 全2件"));
}

TEST_F(RelistTest, ChangedCountBringsThePriceBack) {
    ready(0, fake::items(3) + fake::items(2, ItemKind::NoBuyItNow));
    relist(0);
    // 5 -> 2 with the price; unchanged with the price again; then without it.
    EXPECT_EQ(branches(), (std::vector<std::string>{"A", "A", "B"}));
    EXPECT_EQ(bids(), (std::vector<std::string>{"800", "800", ""}));
    EXPECT_TRUE(site.deletes().empty());
    EXPECT_EQ(site.remaining("seller1"), 0);
}

TEST_F(RelistTest, OtherAccountsNeverUseThePriceAndDeleteAtOnce) {
    ready(2, fake::items(2, ItemKind::Unrelistable));
    relist(2);
    EXPECT_EQ(branches(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(bids(), (std::vector<std::string>{""}));
    ASSERT_EQ(site.deletes().size(), 1u);
    EXPECT_TRUE(console.has_line(console.lines().back()));
    EXPECT_NE(console.lines().back().find("アカウント3が再出品処理を完了"), std::string::npos);
}

TEST_F(RelistTest, EmptyCountTextStillRelistsFirst) {
    ready(0, fake::items(2), fake::Faults{.empty_count_text = true});
    relist(0);
    EXPECT_EQ(branches(), (std::vector<std::string>{"A"})) << "nothing may be deleted before a relist was tried";
    EXPECT_TRUE(console.has_line("num_remaining = "));
    EXPECT_TRUE(site.deletes().empty());
    EXPECT_EQ(site.remaining("seller1"), 0);
}

TEST_F(RelistTest, NoDialogAfterSubmitGoesOnToTheNextRound) {
    common_data.timing.dialog_wait = std::chrono::milliseconds(800);
    ready(1, fake::items(2), fake::Faults{.no_dialog_on_submit = true});
    relist(1);
    EXPECT_TRUE(console.has_line("一括再出品ボタンのクリックに失敗しました。"));
    EXPECT_EQ(branches(), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(site.relists().empty());
    EXPECT_EQ(site.remaining("seller2"), 0);
}

TEST_F(RelistTest, DeleteThatDoesNothingIsRepeated) {
    ready(1, fake::items(1, ItemKind::Unrelistable), fake::Faults{.delete_noop = true});
    std::thread stopper([&] {
        // The pass only ends when the list is empty: empty it by hand once
        // the site has seen two deletes that did nothing.
        while (site.deletes().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        site.set_items("seller2", {});
    });
    relist(1);
    stopper.join();
    const auto b = branches();
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(b.begin(), b.begin() + 3), (std::vector<std::string>{"A", "C", "C"}));
}

TEST_F(RelistTest, Missing300ChoiceKeepsTheListSize) {
    ready(1, fake::items(60), fake::Faults{.no_300_choice = true});
    relist(1);
    EXPECT_TRUE(console.has_line("300件表示に失敗しました。"));
    std::vector<int> rows;
    for (const auto& r : site.relists()) rows.push_back(r.rows);
    EXPECT_EQ(rows, (std::vector<int>{50, 10})) << "the list stayed at 50 rows";
    EXPECT_EQ(site.remaining("seller2"), 0);
}

TEST_F(RelistTest, LongListTakesSeveralRounds) {
    ready(1, fake::items(650));
    relist(1);
    std::vector<int> rows;
    for (const auto& r : site.relists()) rows.push_back(r.rows);
    EXPECT_EQ(rows, (std::vector<int>{300, 300, 50}));
    EXPECT_EQ(site.remaining("seller2"), 0);
}

TEST_F(RelistTest, UnguardedStepEndsThePassNamingAccountAndStep) {
    ready(3, fake::items(2), fake::Faults{.no_list_header = true});
    try {
        relist(3);
        FAIL() << "the pass went on";
    } catch (const PassError& e) {
        EXPECT_EQ(e.account, 3);
        EXPECT_EQ(e.step, "一覧の見出しのクリック");
        EXPECT_EQ(std::string(e.what()).rfind("アカウント4: 一覧の見出しのクリックに失敗しました", 0), 0u) << e.what();
    }
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
}

TEST_F(RelistTest, BrowserClosedMidPassIsAPassError) {
    ready(1, fake::items(5));
    quit_session(1);
    EXPECT_THROW(relist(1), PassError);
}

}  // namespace
