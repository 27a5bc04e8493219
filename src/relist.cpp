#include "relist.h"

#include "common_data.h"
#include "common_func.h"
#include "submit.h"

#include <algorithm>
#include <optional>
#include <set>

namespace {

// Locators of the listing site.
const char* const xpath_next_button = "//*[@id='btnNext']";
const char* const xpath_login_button = "//*[@id='btnSubmit']";
const char* const link_header = "Varnoly";
const char* const link_closed_unsold = "終了（未落札）オークション";
const char* const xpath_page_size = R"(//*[@id="main"]/div/div/div/div[2]/div[2]/div/div[1]/a[2])";
const char* const link_300 = "300件";
const char* const xpath_remaining = R"(//*[@id="main"]/div/div/div/div[3]/span)";
const char* const css_list_header = ".aid.header";
const char* const css_open_multi = ".openMultiExhibit.btn";
const char* const closing_time_text = "21時から22時";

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
        print_line(message);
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
    case Kind::Verify:
    case Kind::Archive:
        return "ダウンロードした Chrome 用のドライバー（ChromeDriver）が正しいものと確認できなかったため、使用を中止しました。しばらくしてから、もう一度お試しください。";
    case Kind::Cache:
        return "Chrome 用のドライバー（ChromeDriver）を保存できませんでした。ディスクの空き容量と、ユーザーフォルダへの書き込み権限を確認してください。";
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
    } catch (const std::exception& e) {
        session->quit();
        if (!options.remote_url.empty())
            throw BrowserStartError("default.ini の [WEBDRIVER] の url（" + options.remote_url +
                                        "）でブラウザを開けませんでした。そのアドレスで ChromeDriver などが動いているか"
                                        "確かめてください。自分でブラウザを起動させるには、この url を消してください。",
                                    e.what());
        throw BrowserStartError("ブラウザ（Chrome）を起動できませんでした。Chrome を一度すべて閉じてから、もう一度お試しください。",
                                e.what());
    }
}

bool login(int account) {
    auto holder = live_session(account);
    wd::Session& s = holder->session();
    try {
        wd::navigate(s, common_data.target_url);
    } catch (const wd::Error& e) {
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
    if (auto s = session_of(account)) s->quit();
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
        print_line("300件表示に失敗しました。");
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

// Looks elements up without the implicit wait, which every absent element
// would sit out, and puts the wait back however it ends.
template <class F>
auto without_implicit_wait(wd::Session& s, F f) {
    wd::set_implicit_wait(s, std::chrono::milliseconds(0));
    try {
        auto result = f();
        wd::set_implicit_wait(s, common_data.timing.implicit_wait);
        return result;
    } catch (const wd::Error&) {
        try {
            wd::set_implicit_wait(s, common_data.timing.implicit_wait);
        } catch (const wd::Error&) {
        }
        throw;
    }
}

// The rows of the list, read in one go: for each, its identity (the value
// of its checkbox, or its text where it has none) and whether it is ticked
// (a row without a checkbox is taken by a bulk action as it is listed).
// The list is the table that holds the list header control or, where the
// site keeps its header in a table of its own (a fixed header), that table
// and the nearest tables beside it; without a header control, every table
// of the main block. A row has more than one cell, or a cell and a
// control; the row that holds the header control, header rows and a lone
// notice cell ("no items") are no rows. Null when the header control sits
// outside any table: rows of a shape that cannot be read.
const char* const list_rows_script = R"JS(
var main = document.getElementById('main') || document.body;
var header = document.querySelector(arguments[0]);
function rowsOf(table) {
  return Array.prototype.filter.call(table.querySelectorAll('tr'), function (tr) {
    if (tr.closest('table') !== table || tr.closest('thead')) return false;
    if (header && tr.contains(header)) return false;
    var cells = 0;
    for (var c = tr.firstElementChild; c; c = c.nextElementSibling) if (c.tagName === 'TD') ++cells;
    return cells > 1 || (cells === 1 && tr.querySelector('input') !== null);
  });
}
var tables;
if (header) {
  var own = header.closest('table');
  if (!own) return null;
  tables = [own];
  if (!rowsOf(own).length) {
    for (var up = own.parentElement; up && up !== main.parentElement; up = up.parentElement) {
      var near = Array.prototype.filter.call(up.querySelectorAll('table'), function (t) {
        return t !== own && !own.contains(t);
      });
      if (near.length) { tables = tables.concat(near); break; }
    }
  }
} else {
  tables = Array.prototype.slice.call(main.querySelectorAll('table'));
}
var out = [];
tables.forEach(function (t) {
  rowsOf(t).forEach(function (tr) {
    var box = tr.querySelector('input[type=checkbox]');
    var value = box && box.getAttribute('value');
    out.push([value ? 'value:' + value : 'text:' + tr.textContent.replace(/\s+/g, ' ').trim(), box ? box.checked : true]);
  });
});
return out;
)JS";

struct ListRows {
    std::set<std::string> listed;
    std::set<std::string> ticked;
};

std::optional<ListRows> read_rows(wd::Session& s) {
    const auto value = wd::execute_script(s, list_rows_script, wd::json::array({css_list_header}));
    if (value.is_null()) return std::nullopt;
    if (!value.is_array()) throw wd::ProtocolError(200, value.dump(), "the list's rows came back in no known shape");
    ListRows rows;
    for (const auto& row : value) {
        if (!row.is_array() || row.size() != 2 || !row[0].is_string() || !row[1].is_boolean())
            throw wd::ProtocolError(200, row.dump(), "a row of the list came back in no known shape");
        rows.listed.insert(row[0].get<std::string>());
        if (row[1].get<bool>()) rows.ticked.insert(row[0].get<std::string>());
    }
    return rows;
}

bool within(const std::set<std::string>& rows, const std::set<std::string>& named) {
    return std::includes(named.begin(), named.end(), rows.begin(), rows.end());
}

// A logged-in page (the site header link) with at least one of the list's
// own controls: the list page, not a login form, an error or maintenance
// page, or a changed page.
bool on_list_page(wd::Session& s) {
    return without_implicit_wait(s, [&] {
        return !wd::find_elements(s, wd::by_link_text(link_header)).empty() &&
               !(wd::find_elements(s, wd::by_css(css_list_header)).empty() &&
                 wd::find_elements(s, wd::by_xpath(xpath_page_size)).empty() &&
                 wd::find_elements(s, wd::by_css(css_open_multi)).empty());
    });
}

// The list page shows no rows, and none appear within the implicit wait:
// rows that a script draws after the page loaded are given the same time
// as the count. Sites differ in what an empty list keeps (a table with only
// its header, a notice, nothing at all); rows of a shape that cannot be
// read prove nothing.
bool shows_empty_list(wd::Session& s) {
    if (!on_list_page(s)) return false;
    const auto deadline = std::chrono::steady_clock::now() + common_data.timing.implicit_wait;
    for (;;) {
        const auto rows = read_rows(s);
        if (!rows || !rows->listed.empty()) return false;
        if (std::chrono::steady_clock::now() >= deadline) return true;
        pause_for(common_data.timing.dialog_poll);
    }
}

// Full-width digits and separators as ASCII; every other character as it is.
std::string ascii_digits(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+FF10..U+FF19 are EF BC 90..99; U+FF0C (，) is EF BC 8C.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBC) {
            const auto d = static_cast<unsigned char>(text[i + 2]);
            if (d >= 0x90 && d <= 0x99) {
                out += static_cast<char>('0' + (d - 0x90));
                i += 2;
                continue;
            }
            if (d == 0x8C) {
                out += ',';
                i += 2;
                continue;
            }
        }
        // U+3000, the full-width space, is E3 80 80.
        if (c == 0xE3 && text.compare(i, 3, "\xE3\x80\x80") == 0) {
            out += ' ';
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

// The total a count text names: the number after 全 where there is one
// ("1～300件を表示（全1,500件）" and "22:01現在 全1,500件" give 1500), else
// the last number; full-width digits and separators count as well.
std::optional<long long> count_in(const std::string& text) {
    const std::string t = ascii_digits(text);
    std::optional<long long> last, after_total;
    const std::string total = "全";
    bool total_seen = false;
    for (size_t i = 0; i < t.size();) {
        if (t.compare(i, total.size(), total) == 0) {
            total_seen = true;
            i += total.size();
            continue;
        }
        if (t[i] < '0' || t[i] > '9') {
            // Only blanks may stand between 全 and its number.
            if (t[i] != ' ') total_seen = false;
            ++i;
            continue;
        }
        long long n = 0;
        while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') ||
                                (t[i] == ',' && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9'))) {
            if (t[i] != ',' && n < 100000000000LL) n = n * 10 + (t[i] - '0');
            ++i;
        }
        last = n;
        if (total_seen && !after_total) after_total = n;
        total_seen = false;
    }
    return after_total ? after_total : last;
}

namespace {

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
            print_line("終了（未落札）の品はありません");
            break;
        } catch (const wd::Error& e) {
            throw PassError(account, "残り件数の読み取り", e.what());
        }
        print_line("num_remaining = " + num_remaining);
        print_line("num_remaining_prev = " + num_remaining_prev.value_or(""));

        const auto count = count_in(num_remaining);
        // A count of 0 over a list page without rows is an empty list.
        if (count == 0) {
            bool empty = false;
            unguarded(account, "一覧の確認", [&] { empty = shows_empty_list(s); });
            if (empty) {
                print_line("終了（未落札）の品はありません");
                break;
            }
        }
        if (round > common_data.max_pass_rounds)
            throw PassError(account, "再出品と削除",
                            "再出品と削除を" + std::to_string(common_data.max_pass_rounds) +
                                "回繰り返しても一覧が空になりません",
                            "残り件数 " + num_remaining, false);
        const bool progress = count ? (!shortest || *count < *shortest) : texts_seen.insert(num_remaining).second;
        if (count && progress) shortest = count;
        rounds_without_progress = progress ? 0 : rounds_without_progress + 1;
        if (rounds_without_progress >= max_rounds_without_progress) {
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
