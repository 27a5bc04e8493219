// The relisting pass in an account's browser, which each round reads the
// list, asks the round's rule (round_rule) what to do, and does it. Apart
// from opening the browser and logging in (account_browser), from what the
// list page shows (list_page) and from sending the two confirmed bulk
// actions (submit), which it calls.
#include "relist.h"

#include "account_browser.h"
#include "common_data.h"
#include "common_func.h"
#include "list_page.h"
#include "site.h"
#include "gate/gate.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace site;

void pause_step() { pause_for(common_data.timing.step_pause); }

void click(wd::Session& s, const wd::By& by) { wd::click(s, wd::find_element(s, by)); }

// A page step that the pass cannot go on without: any failure ends the pass
// with the account and the step named.
template <class F>
void unguarded(int account, const char* step, F f) {
    try {
        f();
    } catch (const wd::Error& e) {
        throw PassError(account, step, e.what());
    }
}

}  // namespace

PassError::PassError(int account_index, std::string step_name, const std::string& cause)
    : PassError(account_index, step_name, step_name + "に失敗しました", cause, true) {}

PassError::PassError(int account_index, std::string step_name, std::string problem_text, const std::string& cause,
                     bool fresh_session_may_help)
    : std::runtime_error("アカウント" + std::to_string(account_index + 1) + ": " + problem_text + "（" + cause + "）"),
      account(account_index), step(std::move(step_name)), problem(std::move(problem_text)), cause(cause),
      session_may_explain(fresh_session_may_help) {}

void set_display_300(int account) {
    try {
        auto holder = live_session(account);
        wd::Session& s = holder->session();
        click(s, wd::by_xpath(xpath_page_size));
        pause_step();
        click(s, wd::by_link_text(link_300));
        pause_step();
    } catch (const wd::Error&) {
        if (!closing()) print_line("300件表示に失敗しました。");
    }
}

void set_relist(int account) {
    auto holder = live_session(account);
    wd::Session& s = holder->session();
    click(s, wd::by_css(css_open_multi));
    pause_step();
    wd::select_by_index(s, wd::find_element(s, wd::by_name("closing_date")), 0);
    pause_step();
    wd::select_by_visible_text(s, wd::find_element(s, wd::by_name("closing_time")), closing_time_text);
    pause_step();
    wd::clear(s, wd::find_element(s, wd::by_name("start_price")));
    pause_step();
    wd::clear(s, wd::find_element(s, wd::by_name("bid_or_buy_price")));
    pause_step();
}

namespace {

// The list link, the page size, and one look at the list.
ListView open_list(int account, wd::Session& s) {
    unguarded(account, "「終了（未落札）オークション」リンクのクリック",
              [&] { click(s, wd::by_link_text(link_closed_unsold)); });
    pause_step();
    set_display_300(account);
    ListView view;
    unguarded(account, "残り件数の読み取り", [&] { view = look_at_list(s); });
    return view;
}

// A list that says it has more rows than could be read (a grid that draws
// only those in view and would not show them all): what the site would act
// on is not known, and nothing is sent.
void require_every_row(int account, const ListRows& rows) {
    if (!rows.rows_missing()) return;
    throw PassError(account, "一覧の行の読み取り", "一覧の行をすべては読み取れませんでした",
                    "一覧は " + std::to_string(rows.grid->said) + " 行あると示していますが、読み取れたのは " +
                        std::to_string(rows.grid->read) +
                        " 行です。すべての行を確かめられないため、再出品も削除もしません。残った商品はサイトで確かめてください",
                    false);
}

// The header click, and the rows it ticked.
ListRows tick_rows(int account, wd::Session& s) {
    unguarded(account, "一覧の見出しのクリック", [&] { click(s, wd::by_css(css_list_header)); });
    pause_step();
    ListRows ticks;
    unguarded(account, "一覧の行の読み取り", [&] {
        if (auto now = read_rows(s)) ticks = std::move(*now);
    });
    require_every_row(account, ticks);
    return ticks;
}

// Sends what was decided for the ticked rows.
Sent act(int account, wd::Session& s, Branch branch, const ListRows& ticks, const std::set<std::string>& named) {
    if (branch == Branch::Delete) {
        try {
            return delete_rows(s, ticks.postable, ticks.boxes, named);
        } catch (const NoDeleteGate&) {
            throw PassError(account, "削除", "削除できませんでした",
                            "WebDriver の接続先が、削除の送信をブラウザーの中で確かめる接続（DevTools）を持たないため、"
                            "削除はしません。再出品は行いました。残った商品はサイトで確かめてください",
                            false);
        }
    }
    unguarded(account, "一括再出品フォームの入力", [&] { set_relist(account); });
    if (carries_price(branch, account)) {
        const std::string price = field_text(common_data.Ent_price_sokketsu);
        unguarded(account, "即決価格の入力",
                  [&] { wd::send_keys(s, wd::find_element(s, wd::by_name("bid_or_buy_price")), price); });
        pause_step();
    }
    return submit(s, ticks.postable);
}

// What a pass has done, as the list page showed it: the rows that a bulk
// action the site answered carried count as relisted, or deleted, at once
// (a pass cut short right after keeps them), and those the next look at
// the list still shows are taken back. A count that went down says
// nothing of which rows went, nor of rows that joined.
struct Settling {
    PassTally& tally;
    const PassEvents& events;
    std::vector<std::pair<std::string, history::Auction>> awaiting;
    bool awaiting_delete = false;
    int awaiting_round = 0;

    long long& count() { return awaiting_delete ? tally.deleted : tally.relisted; }

    void taken(int round, history::Action action, const std::set<std::string>& carried, const ListRows& rows) {
        awaiting.clear();
        std::vector<history::Auction> auctions;
        for (const auto& row : carried) {
            const auto found = rows.auctions.find(row);
            auctions.push_back(found != rows.auctions.end() ? found->second : history::Auction{});
            awaiting.emplace_back(row, auctions.back());
        }
        awaiting_delete = action == history::Action::Deleted;
        awaiting_round = round;
        count() += static_cast<long long>(awaiting.size());
        if (events.taken) events.taken(tally, round, action, auctions);
    }
    // A row is still listed where the list shows it again, or shows its
    // auction: boxes named by their place change as rows above them go.
    void looked(const ListRows* listed_now, std::optional<long long> count_now) {
        std::set<std::pair<std::string, std::string>> shown;
        if (listed_now)
            for (const auto& [row, auction] : listed_now->auctions)
                if (!auction.id.empty()) shown.emplace(auction.id, auction.title);
        std::vector<history::Auction> stayed;
        for (const auto& [row, auction] : awaiting)
            if (listed_now && (listed_now->listed.contains(row) ||
                               (!auction.id.empty() && shown.contains({auction.id, auction.title})))) {
                stayed.push_back(auction);
                --count();
            }
        const int round = std::exchange(awaiting_round, 0);
        awaiting.clear();
        if (count_now) {
            if (!tally.first) tally.first = count_now;
            tally.remaining = count_now;
        }
        if (events.looked) events.looked(tally, round, stayed);
    }
    void shown_empty() {
        tally.remaining = 0;
        if (!tally.first) tally.first = 0;
        looked(nullptr, std::nullopt);
    }
};

}  // namespace

PassError::PassError(int account_index, const Stop& stop)
    : PassError(account_index, stop.step, stop.problem, stop.cause, stop.session_may_explain) {}

void relist(int account) {
    PassTally tally;
    Budget budget;
    relist(account, tally, budget, {});
}

namespace {

// What a bulk action that came to nothing the site took is kept as.
std::string not_taken_problem(Outcome outcome) {
    switch (outcome) {
    case Outcome::Refused: return "サイトが送信を受け付けませんでした";
    case Outcome::Declined: return "再出品フォームが送信を断りました";
    case Outcome::Failed: break;
    case Outcome::Posted: return {};
    }
    return "送信がサイトに届いたか確かめられませんでした";
}

void work_off(int account, PassTally& tally, Budget& budget, const PassEvents& events);

}  // namespace

void relist(int account, PassTally& tally, Budget& budget, const PassEvents& events) {
    try {
        work_off(account, tally, budget, events);
    } catch (const PassError& e) {
        if (events.failing && !closing()) events.failing(e.step, e.problem, e.cause);
        throw;
    }
}

namespace {

void work_off(int account, PassTally& tally, Budget& budget, const PassEvents& events) {
    auto holder = live_session(account);
    wd::Session& s = holder->session();
    Memory memory;
    Settling settling{tally, events, {}, false, 0};

    for (;;) {
        // Read.
        const ListView view = open_list(account, s);
        if (view.count_text) {
            print_line("num_remaining = " + *view.count_text);
            print_line("num_remaining_prev = " + memory.count_text.value_or(""));
        }
        if (view.shows == ListView::Shows::Empty) {
            settling.shown_empty();
            print_line("終了（未落札）の品はありません");
            break;
        }
        if (view.shows == ListView::Shows::Unreadable)
            throw PassError(account, "一覧の読み取り", "終了（未落札）オークションの一覧を読み取れませんでした",
                            "残り件数の表示がなく、一覧が空であることも確かめられません。ログインが切れたか、"
                            "サイトのページが変わった可能性があります",
                            true);
        if (!view.rows)
            throw PassError(account, "一覧の行の読み取り", "一覧の行を読み取れませんでした",
                            "一覧の見出しが表やグリッドの中にありません。サイトのページが変わった可能性があります", false);
        require_every_row(account, *view.rows);
        Reading reading{*view.count_text, count_in(*view.count_text), view.rows->listed, view.rows->ambiguous, {}, {}};
        settling.looked(&*view.rows, reading.count);

        // Ask, once the header click has ticked what the action would take.
        const ListRows ticks = tick_rows(account, s);
        reading.ticked = ticks.ticked;
        reading.stray_ticks = ticks.stray_ticks;
        reading.ambiguous = reading.ambiguous || ticks.ambiguous;
        const Decision decision = decide(memory, budget, reading, common_data.max_pass_rounds);
        if (decision.stop) throw PassError(account, *decision.stop);
        if (!decision.why.empty()) print_line(decision.why);
        print_line(std::string(1, branch_letter(decision.branch)));

        // Act.
        Sent sent{Outcome::Refused, {}};
        const auto action = decision.branch == Branch::Delete             ? history::Action::Deleted
                            : carries_price(decision.branch, account) ? history::Action::RelistedWithPrice
                                                                      : history::Action::RelistedWithoutPrice;
        const int round = budget.rounds + 1;
        if (decision.send) {
            if (events.sending) events.sending(action, static_cast<long long>(ticks.postable.size()));
            sent = act(account, s, decision.branch, ticks, memory.named);
            if (sent.outcome == Outcome::Posted) {
                settling.taken(round, action, sent.carried, ticks);
            } else {
                if (events.not_taken) events.not_taken();
                if (events.failing)
                    events.failing(decision.branch == Branch::Delete ? "削除の送信" : "一括再出品の送信",
                                   not_taken_problem(sent.outcome),
                                   "サイトが送信を受け付けたことを示す応答（" + std::to_string(ticks.postable.size()) +
                                       "件の送信）");
            }
        } else {
            print_line(decision.withheld);
        }
        if (auto stop = remember(memory, budget, reading, decision, account, sent.outcome, sent.carried))
            throw PassError(account, *stop);
        pause_for(common_data.timing.round_pause);
    }

    unguarded(account, "「Varnoly」リンクのクリック", [&] { click(s, wd::by_link_text(link_header)); });
    pause_step();
    log_line("アカウント" + std::to_string(account + 1) + "が再出品処理を完了");
}

}  // namespace
