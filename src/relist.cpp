// The work in an account's browser: opening it, logging in, and the
// relisting pass, which each round reads the list, asks the round's rule
// (round_rule) what to do, and does it. Apart from what the list page
// shows (list_page) and from sending the two confirmed bulk actions
// (submit), which it calls.
#include "relist.h"

#include "common_data.h"
#include "common_func.h"
#include "list_page.h"
#include "site_open.h"
#include "site.h"
#include "submit.h"
#include "platform/system.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace site;

std::shared_ptr<wd::ChromeSession> live_session(int account) {
    auto s = session_of(account);
    if (!s) throw wd::WebDriverError(wd::ErrorCode::InvalidSessionId, "invalid session id", "no browser session", 404);
    return s;
}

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

// A step of the login form: any failure prints its message and fails the login.
template <class F>
bool login_step(const char* message, F f) {
    try {
        f();
        pause_step();
        return true;
    } catch (const wd::Error&) {
        // A browser quit because the tool is closing is no failure to report.
        if (!closing()) print_line(message);
        return false;
    }
}

const char* const no_browser_reason =
    "Google Chrome が見つかりません。Chrome をインストールしてから、もう一度お試しください。";

std::string user_reason(const drv::InstallerError& e) {
    using Kind = drv::InstallerError::Kind;
    switch (e.kind) {
    case Kind::NoBrowser:
        return no_browser_reason;
    case Kind::NoMatch:
        return "インストールされている Chrome に合うドライバー（ChromeDriver）が見つかりません。Chrome を最新版に更新してから、もう一度お試しください。";
    case Kind::Download:
        return "Chrome 用のドライバー（ChromeDriver）をダウンロードできませんでした。インターネット接続を確認してから、もう一度お試しください。";
    case Kind::Tls:
        return "Chrome 用のドライバー（ChromeDriver）をダウンロードできませんでした。安全な接続（HTTPS）を確かめられませんでした。"
               "セキュリティソフトの HTTPS の検査（「Web 保護」「SSL スキャン」など）や、会社などのプロキシーが通信を検査していると"
               "起こります。その機能の設定を確認するか、パソコンの管理者に相談してください。";
    case Kind::Verify:
    case Kind::Archive:
        return "ダウンロードした Chrome 用のドライバー（ChromeDriver）が正しいものと確認できなかったため、使用を中止しました。しばらくしてから、もう一度お試しください。";
    case Kind::Cache:
        return "Chrome 用のドライバー（ChromeDriver）を保存できませんでした。ディスクの空き容量と、ユーザーフォルダーへの書き込み権限を確認してください。";
    }
    return "Chrome 用のドライバー（ChromeDriver）を用意できませんでした。";
}


}  // namespace

PassError::PassError(int account_index, std::string step_name, const std::string& cause)
    : PassError(account_index, step_name, step_name + "に失敗しました", cause, true) {}

PassError::PassError(int account_index, std::string step_name, std::string problem_text, const std::string& cause,
                     bool fresh_session_may_help)
    : std::runtime_error("アカウント" + std::to_string(account_index + 1) + ": " + problem_text + "（" + cause + "）"),
      account(account_index), step(std::move(step_name)), problem(std::move(problem_text)),
      session_may_explain(fresh_session_may_help) {}

std::shared_ptr<wd::ChromeSession> session_of(int account) { return common_data.driver[account].load(); }

void set_driver(int account) {
    wd::ChromeOptions options;
    options.remote_url = common_data.webdriver_url;
    // A WebDriver endpoint of the user's own brings its browser and driver:
    // nothing is looked for, downloaded or started on this machine.
    if (options.remote_url.empty()) {
        const auto browser = drv::find_browser(common_data.installer);
        if (!browser) throw BrowserStartError(no_browser_reason, "no Chrome or Chromium found");
        try {
            options.driver_path = drv::ensure_driver(common_data.installer, *browser).path;
        } catch (const drv::InstallerError& e) {
            throw BrowserStartError(user_reason(e), e.what());
        }
        options.browser_binary = browser->path;
        options.watchdog = &common_data.watchdog;
    }

    // The slot holds the session while it starts, so that closing the window
    // meanwhile also ends this browser.
    auto session = std::make_shared<wd::ChromeSession>();
    common_data.driver[account].store(session);
    options.browser_args = common_data.browser_args;
    options.ready_timeout = common_data.driver_ready_timeout;
    // Shutdown quits what the slots hold once it has begun; a session stored
    // after it looked is quit here instead, so no browser outlives the tool.
    if (common_data.flag_closing) session->quit();
    try {
        session->start(options);
        wd::set_implicit_wait(session->session(), common_data.timing.implicit_wait);
        watch_from_page_start(session->session());
    } catch (const std::exception& e) {
        session->quit();
        if (dynamic_cast<const wd::DriverStartError*>(&e))
            throw BrowserStartError("Chrome 用のドライバー（ChromeDriver）を起動できませんでした。セキュリティソフトや、"
                                        "会社などで管理されたパソコンの設定（AppLocker など）が、次のファイルの実行を止めて"
                                        "いないか確認してください: " +
                                        options.driver_path,
                                    e.what());
        if (!options.remote_url.empty())
            throw BrowserStartError("default.ini の [WEBDRIVER] の url（" + options.remote_url +
                                        "）でブラウザーを開けませんでした。そのアドレスで ChromeDriver などが動いているか"
                                        "確かめてください。自分でブラウザーを起動させるには、この url を消してください。",
                                    e.what());
        // Chrome will not start as root without its sandbox switched off:
        // closing Chrome would change nothing.
        const auto& args = options.browser_args;
        if (sys::runs_as_root() && std::find(args.begin(), args.end(), "--no-sandbox") == args.end())
            throw BrowserStartError("このプログラムが管理者（root）として動いているため、Chrome を起動できませんでした。"
                                    "Chrome は root では --no-sandbox の指定がないと起動しません。ふだんのユーザーで"
                                    "このプログラムを起動してください。root で動かすときは、ビルドの設定 "
                                    "OSVENKA_BROWSER_ARGS に --no-sandbox を加えて作り直してください（README を参照）。",
                                    e.what());
        throw BrowserStartError("ブラウザー（Chrome）を起動できませんでした。Chrome を一度すべて閉じてから、もう一度お試しください。",
                                e.what());
    }
}

bool login(int account) {
    auto holder = live_session(account);
    wd::Session& s = holder->session();
    open_site(s, common_data.target_url);
    pause_step();

    const std::string login_id = field_text(common_data.Ent_login_id[account]);
    if (!login_step("ID入力が見つからない",
                    [&] { wd::send_keys(s, wd::find_element(s, wd::by_id("username")), login_id); }))
        return false;
    if (!login_step("次へボタンが見つからない", [&] { click(s, wd::by_xpath(xpath_next_button)); })) return false;
    {
        std::string password = field_text(common_data.Ent_login_pass[account]);
        const bool typed = login_step("パスワード入力欄が見つからない", [&] {
            wd::send_keys(s, wd::find_element(s, wd::by_id("passwd")), password);
        });
        std::fill(password.begin(), password.end(), '\0');
        if (!typed) return false;
    }
    if (!login_step("ログインボタンが見つからない", [&] { click(s, wd::by_xpath(xpath_login_button)); })) return false;
    if (!login_step("ログイン失敗", [&] { click(s, wd::by_link_text(link_header)); })) return false;
    return true;
}

std::string window_handle_of(int account) { return wd::window_handle(live_session(account)->session()); }

void quit_session(int account) noexcept {
    auto s = session_of(account);
    if (!s || s->quit()) return;
    try {
        print_line("アカウント" + std::to_string(account + 1) + ": default.ini の [WEBDRIVER] の url（" +
                   common_data.webdriver_url +
                   "）で開いたブラウザーを閉じられませんでした。接続先で、残ったセッションを終了してください。");
    } catch (...) {
    }
}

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

// The header click, and the rows it ticked.
ListRows tick_rows(int account, wd::Session& s) {
    unguarded(account, "一覧の見出しのクリック", [&] { click(s, wd::by_css(css_list_header)); });
    pause_step();
    ListRows ticks;
    unguarded(account, "一覧の行の読み取り", [&] {
        if (auto now = read_rows(s)) ticks = std::move(*now);
    });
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

void relist(int account, PassTally& tally, Budget& budget, const PassEvents& events) {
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
                            "一覧の見出しが表の中にありません。サイトのページが変わった可能性があります", false);
        Reading reading{*view.count_text, count_in(*view.count_text), view.rows->listed, view.rows->ambiguous, {}, {}};
        settling.looked(&*view.rows, reading.count);

        // Ask.
        Decision decision = decide(memory, budget, reading, common_data.max_pass_rounds);
        if (decision.stop) throw PassError(account, *decision.stop);
        if (!decision.why.empty()) print_line(decision.why);
        print_line(std::string(1, branch_letter(decision.branch)));
        const ListRows ticks = tick_rows(account, s);
        reading.ticked = ticks.ticked;
        reading.stray_ticks = ticks.stray_ticks;
        reading.ambiguous = reading.ambiguous || ticks.ambiguous;
        decision = decide(memory, budget, reading, common_data.max_pass_rounds);

        // Act.
        Sent sent{Outcome::Refused, {}};
        const auto action = decision.branch == Branch::Delete             ? history::Action::Deleted
                            : carries_price(decision.branch, account) ? history::Action::RelistedWithPrice
                                                                      : history::Action::RelistedWithoutPrice;
        const int round = budget.rounds + 1;
        if (decision.send) {
            if (events.sending) events.sending(action, static_cast<long long>(ticks.postable.size()));
            sent = act(account, s, decision.branch, ticks, memory.named);
            if (sent.outcome == Outcome::Posted) settling.taken(round, action, sent.carried, ticks);
            else if (events.not_taken) events.not_taken();
        } else {
            print_line(decision.why);
        }
        if (auto stop = remember(memory, budget, reading, decision, account, sent.outcome, sent.carried))
            throw PassError(account, *stop);
        pause_for(common_data.timing.round_pause);
    }

    unguarded(account, "「Varnoly」リンクのクリック", [&] { click(s, wd::by_link_text(link_header)); });
    pause_step();
    log_line("アカウント" + std::to_string(account + 1) + "が再出品処理を完了");
}
