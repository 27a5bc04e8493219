// The work in an account's browser: opening it, logging in, and the
// relisting pass that decides round by round between relist and delete.
// Apart from what the list page shows (list_page) and from sending the two
// confirmed bulk actions (submit), which it calls.
#include "relist.h"

#include "common_data.h"
#include "common_func.h"
#include "list_page.h"
#include "site.h"
#include "submit.h"

#include <algorithm>
#include <optional>
#include <set>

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

// "https://host:port" of an address: what the seller can compare with the
// site they use.
std::string origin_of(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    return url.substr(0, url.find('/', scheme + 3));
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
        throw BrowserStartError("ブラウザー（Chrome）を起動できませんでした。Chrome を一度すべて閉じてから、もう一度お試しください。",
                                e.what());
    }
}

bool login(int account) {
    auto holder = live_session(account);
    wd::Session& s = holder->session();
    try {
        wd::navigate(s, common_data.target_url);
    } catch (const wd::Error& e) {
        // A name that does not resolve is the built-in address, not the
        // seller's connection, as long as other names do.
        if (std::string_view(e.what()).find("ERR_NAME_NOT_RESOLVED") != std::string_view::npos)
            throw BrowserStartError("出品管理サイトのアドレス（" + origin_of(common_data.target_url) +
                                        "）が見つかりませんでした。このプログラムに組み込まれたサイトのアドレスが正しく"
                                        "ありません。お使いの出品管理サイトのアドレスで作られたプログラムを入手してください"
                                        "（ほかのサイトも開けないときは、インターネット接続を確認してください）。",
                                    std::string("cannot open the site: ") + e.what());
        throw BrowserStartError("出品管理サイトを開けませんでした。インターネット接続を確認してから、もう一度お試しください。",
                                std::string("cannot open the site: ") + e.what());
    }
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

// Every row of `rows` is one of `named`.
bool within(const std::set<std::string>& rows, const std::set<std::string>& named) {
    return std::includes(named.begin(), named.end(), rows.begin(), rows.end());
}


// Rounds in a row that leave the list no shorter than it has been in this
// pass. The branches need at most nine before a delete that is sent on the
// second try (relist with the price, without it, the delete, each on a
// second try, and the relists again after the delete that was not sent); a
// site that keeps changing the count without taking anything would
// otherwise be relisted to for ever.
constexpr int max_rounds_without_progress = 10;

// What the previous round sent.
enum class Previous { Nothing, Relist, Delete };

}  // namespace

void relist(int account) {
    PassTally tally;
    relist(account, tally, {});
}

void relist(int account, PassTally& tally, const std::function<void(const PassTally&)>& each_round) {
    auto holder = live_session(account);
    wd::Session& s = holder->session();

    // The count text of the previous round; nothing read yet before the
    // first, so the first round that finds a count always relists.
    std::optional<std::string> num_remaining_prev;
    Sokketsu flag_sokketsu_prev = Sokketsu::None;

    // A delete is sent only right after a round that sent a relist, when
    // the count has not changed since and can be read as a number, and
    // only when every row it would select was named by that relist: a
    // count that stayed the same says nothing of which rows are listed
    // (rows taken while as many auctions ended, a list now shown at 300
    // rows where 50 were relisted). Otherwise the next action is a relist.
    Previous last = Previous::Nothing;
    std::set<std::string> named;     // the rows the relist of the round before was sent for
    char retry = 0;                  // the branch of a relist that could not be sent, tried again
    int unsent = 0;                  // bulk actions in a row that could not be sent
    int deletes_in_vain = 0;         // sent deletes that left the count as it was
    std::optional<long long> shortest;
    std::set<std::string> texts_seen;
    int rounds_without_progress = 0;

    // The rows the last bulk action that was sent took: relisted or deleted
    // are those the next look at the list no longer shows. A count that
    // went down says nothing of which rows went, nor of rows that joined.
    std::set<std::string> awaiting;
    bool awaiting_delete = false;
    const auto settle = [&](const std::set<std::string>* listed_now) {
        long long gone = 0;
        for (const auto& row : awaiting)
            if (!listed_now || !listed_now->contains(row)) ++gone;
        (awaiting_delete ? tally.deleted : tally.relisted) += gone;
        awaiting.clear();
    };
    // Before a pass gives up on a list it has counted: the rows of the last
    // action sent are settled from what the page shows, if it shows rows.
    const auto settle_before_giving_up = [&] {
        try {
            if (auto now = read_rows(s)) settle(&now->listed);
        } catch (const wd::Error&) {
            return;
        }
        if (each_round) each_round(tally);
    };
    const auto shown_empty = [&] {
        settle(nullptr);
        tally.remaining = 0;
        if (!tally.first) tally.first = 0;
        if (each_round) each_round(tally);
        print_line("終了（未落札）の品はありません");
    };

    for (int round = 1;; ++round) {
        unguarded(account, "「終了（未落札）オークション」リンクのクリック",
                  [&] { click(s, wd::by_link_text(link_closed_unsold)); });
        pause_step();
        set_display_300(account);

        std::string num_remaining;
        try {
            num_remaining = wd::element_text(s, wd::find_element(s, wd::by_xpath(xpath_remaining)));
        } catch (const wd::WebDriverError& e) {
            if (e.code != wd::ErrorCode::NoSuchElement) throw PassError(account, "残り件数の読み取り", e.what());
            bool empty = false;
            unguarded(account, "一覧の確認", [&] { empty = shows_empty_list(s); });
            if (!empty)
                throw PassError(account, "一覧の読み取り", "終了（未落札）オークションの一覧を読み取れませんでした",
                                "残り件数の表示がなく、一覧が空であることも確かめられません。ログインが切れたか、"
                                "サイトのページが変わった可能性があります",
                                true);
            shown_empty();
            break;
        } catch (const wd::Error& e) {
            throw PassError(account, "残り件数の読み取り", e.what());
        }
        print_line("num_remaining = " + num_remaining);
        print_line("num_remaining_prev = " + num_remaining_prev.value_or(""));

        const auto count = count_in(num_remaining);
        if (count) {
            if (!tally.first) tally.first = count;
            tally.remaining = count;
        }
        // A count of 0 over a list page without rows is an empty list.
        if (count == 0) {
            bool empty = false;
            unguarded(account, "一覧の確認", [&] { empty = shows_empty_list(s); });
            if (empty) {
                shown_empty();
                break;
            }
        }
        if (round > common_data.max_pass_rounds) {
            settle_before_giving_up();
            throw PassError(account, "再出品と削除",
                            "再出品と削除を" + std::to_string(common_data.max_pass_rounds) +
                                "回繰り返しても一覧が空になりません",
                            "残り件数 " + num_remaining, false);
        }
        const bool progress = count ? (!shortest || *count < *shortest) : texts_seen.insert(num_remaining).second;
        if (count && progress) shortest = count;
        rounds_without_progress = progress ? 0 : rounds_without_progress + 1;
        if (rounds_without_progress >= max_rounds_without_progress) {
            settle_before_giving_up();
            if (!count)
                throw PassError(account, "残り件数の読み取り", "残り件数を数字として読み取れませんでした",
                                "残り件数の表示「" + num_remaining + "」に数字がないため、削除はせずに再出品だけを繰り返しました",
                                false);
            throw PassError(account, "再出品と削除", "再出品や削除を繰り返しても件数が減りません",
                            "残り件数 " + num_remaining, false);
        }

        std::optional<ListRows> rows;
        unguarded(account, "一覧の行の読み取り", [&] { rows = read_rows(s); });
        if (!rows)
            throw PassError(account, "一覧の行の読み取り", "一覧の行を読み取れませんでした",
                            "一覧の見出しが表の中にありません。サイトのページが変わった可能性があります", false);
        settle(&rows->listed);
        if (each_round) each_round(tally);

        const bool changed = !num_remaining_prev || num_remaining != *num_remaining_prev;
        if (changed) deletes_in_vain = 0;
        else if (last == Previous::Delete && ++deletes_in_vain == 2)
            throw PassError(account, "削除", "削除しても件数が減りません", "残り件数 " + num_remaining, false);

        char branch = 'A';
        if (!changed) {
            if (last == Previous::Relist) branch = flag_sokketsu_prev == Sokketsu::WithPrice ? 'B' : count ? 'C' : 'A';
            else if (retry) branch = retry;
        }
        if (branch == 'C' && (rows->listed.empty() || !within(rows->listed, named))) {
            print_line("一覧の行が直前の再出品で送った行と同じではないため、削除せずに再出品します。");
            branch = 'A';
        }

        Sokketsu flag_next = flag_sokketsu_prev;
        Sent sent = Sent::Refused;
        print_line(std::string(1, branch));
        unguarded(account, "一覧の見出しのクリック", [&] { click(s, wd::by_css(css_list_header)); });
        pause_step();
        // What the header click ticked is what the bulk action takes.
        std::set<std::string> ticked;
        unguarded(account, "一覧の行の読み取り", [&] {
            if (auto now = read_rows(s)) ticked = std::move(now->ticked);
        });
        if (ticked.empty()) {
            print_line("一覧の見出しをクリックしても、選択された行がありません。");
        } else if (branch == 'C' && !within(ticked, named)) {
            print_line("選択された行に直前の再出品で送っていない行があるため、削除しませんでした。");
        } else if (branch == 'C') {
            sent = delete_rows(account);
        } else {
            unguarded(account, "一括再出品フォームの入力", [&] { set_relist(account); });
            if (branch == 'B') {
                flag_next = Sokketsu::WithoutPrice;
            } else if (account == 0) {
                flag_next = Sokketsu::WithPrice;
                const std::string price = field_text(common_data.Ent_price_sokketsu);
                unguarded(account, "即決価格の入力", [&] {
                    wd::send_keys(s, wd::find_element(s, wd::by_name("bid_or_buy_price")), price);
                });
                pause_step();
            }
            sent = submit(account);
        }

        num_remaining_prev = num_remaining;
        named.clear();
        if (sent == Sent::Posted) {
            unsent = 0;
            retry = 0;
            last = branch == 'C' ? Previous::Delete : Previous::Relist;
            awaiting = ticked;
            awaiting_delete = branch == 'C';
            if (branch != 'C') named = std::move(ticked);
            flag_sokketsu_prev = flag_next;
        } else {
            last = Previous::Nothing;
            retry = branch == 'C' ? 0 : branch;
            // A form that refused with its own alert, or a page that only
            // reloaded, is the site's doing: a fresh login would not mend it.
            if (++unsent == 2) {
                const std::string step = branch == 'C' ? "削除の送信" : "一括再出品の送信";
                throw PassError(account, step, step + "に失敗しました", "2回続けて送信できませんでした",
                                sent == Sent::Failed);
            }
        }
        pause_for(common_data.timing.round_pause);
    }

    unguarded(account, "「Varnoly」リンクのクリック", [&] { click(s, wd::by_link_text(link_header)); });
    pause_step();
    log_line("アカウント" + std::to_string(account + 1) + "が再出品処理を完了");
}
