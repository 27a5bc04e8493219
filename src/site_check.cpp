/*
 * Walks the chosen accounts, one after another, through the steps of a relist and a delete in a
 * real browser, marking what each step found or missed. Login, list, header click and form share
 * one session, and each step works on the page the one before it left, so their order matters.
 * Before the header click a Rehearsing object is set up, and both submissions go through it; the
 * rows carried by the rehearsed relist are then handed to the rehearsed delete. Marks are printed,
 * added to the shared report and counted per account, and those counts decide the status that
 * check_site returns.
 */
#include "site_check.h"
#include "site_check_report.h"

#include "account_browser.h"
#include "common_data.h"
#include "common_func.h"
#include "gate/gate.h"
#include "list_page.h"
#include "round_rule.h"
#include "site.h"
#include "site_open.h"
#include "platform/system.h"

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

namespace {

using namespace site;

// The checks of one account, told as they go.
class AccountCheck {
public:
    AccountCheck(int account, CheckReport& report) : account_(account), report_(report) {}
    // One check: its mark, the element (in Japanese, with its locator) and
    // what was found or missed; a picture of the page where there is one.
    bool mark(bool ok, const std::string& what, const std::string& found, wd::Session* s = nullptr) {
        const std::string line = "アカウント" + n_of(account_) + ": " + (ok ? "✓ " : "✗ ") + what +
                                 (found.empty() ? "" : "（" + found + "）");
        print_line(line);
        // A picture is taken only when the caller passes a session; otherwise the entry is added
        // with an empty picture. Callers with no browser to show leave it out.
        report_.add({account_, ok, line, s ? report_.picture(*s) : std::string()});
        if (!ok) ++failed_;
        ++checked_;
        // Handing ok back lets step() return the result of its mark directly, which callers use to
        // decide whether to go on.
        return ok;
    }
    // A step the check cannot go on without: a failure is marked and ends
    // the account's check.
    bool step(const std::string& what, wd::Session& s, const std::function<std::string()>& f) {
        // f does the work and returns the text for a good mark. It runs before mark() is entered,
        // so when it throws, no success is recorded first. Only wd::Error is turned into a failed
        // mark here; other exceptions pass up to check_site.
        try {
            return mark(true, what, f(), &s);
        } catch (const wd::Error& e) {
            mark(false, what, std::string("見つかりません: ") + first_line(e.what()), &s);
            return false;
        }
    }
    // The account's last line; the number of checks that failed.
    int verdict(const std::string& extra = {}) {
        const std::string line = "アカウント" + n_of(account_) + ": 確認の結果: " +
                                 (failed_ == 0 ? "すべての項目を確認できました。"
                                               : std::to_string(failed_) + " 項目に問題があります（" +
                                                     std::to_string(checked_) + " 項目を確認）。") +
                                 extra;
        print_line(line);
        // Added to the report directly and not through mark(), so the verdict line does not count
        // itself as a check or as another failure.
        report_.add({account_, failed_ == 0, line, {}});
        return failed_;
    }

private:
    // Where the text has no line break, find gives npos and substr keeps the whole text.
    static std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
    int account_;
    // Held by reference and shared by the accounts of one run, so the report must outlive this
    // object; check_site owns it.
    CheckReport& report_;
    int failed_ = 0;
    int checked_ = 0;
};

// The element is looked up afresh for each click, so no reference is kept from a page that has
// since changed.
void click(wd::Session& s, const wd::By& by) { wd::click(s, wd::find_element(s, by)); }
void pause_step() { pause_for(common_data.timing.step_pause); }

// Joins at most at_most parts and says how many were left out: five parts with a limit of 3 give
// the first three and then " ほか 2 件". An empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, size_t at_most) {
    std::string out;
    for (size_t i = 0; i < parts.size() && i < at_most; ++i) out += (i ? "、" : "") + parts[i];
    if (parts.size() > at_most) out += " ほか " + std::to_string(parts.size() - at_most) + " 件";
    return out;
}

std::vector<std::string> option_texts(wd::Session& s, const wd::Element& select) {
    std::vector<std::string> out;
    for (const auto& o : wd::find_elements_from(s, select, wd::by_css("option"))) out.push_back(wd::element_text(s, o));
    return out;
}

// The login as a pass does it, step by step.
bool check_login(AccountCheck& c, wd::Session& s, int a) {
    // step() would let a BrowserStartError through, so opening the site has its own handler.
    // Returning false here lets check_account finish with a verdict, and the account still counts
    // as one that ran.
    try {
        open_site(s, common_data.target_url);
    } catch (const BrowserStartError& e) {
        c.mark(false, "出品管理サイトを開く（" + common_data.target_url + "）", e.reason, &s);
        return false;
    }
    pause_step();
    c.mark(true, "出品管理サイトを開く", common_data.target_url, &s);
    const std::string id = field_text(common_data.Ent_login_id[a]);
    if (!c.step("ID の入力欄（id=\"username\"）", s, [&] {
            wd::send_keys(s, wd::find_element(s, wd::by_id("username")), id);
            return std::string("ID を入力しました");
        }))
        return false;
    if (!c.step("「次へ」ボタン（id=\"btnNext\"）", s, [&] {
            click(s, wd::by_xpath(xpath_next_button));
            pause_step();
            return std::string("クリックしました");
        }))
        return false;
    // The text for the mark says only that something was typed; the password itself is not put
    // into it.
    if (!c.step("パスワードの入力欄（id=\"passwd\"）", s, [&] {
            std::string password = field_text(common_data.Ent_login_pass[a]);
            wd::send_keys(s, wd::find_element(s, wd::by_id("passwd")), password);
            std::fill(password.begin(), password.end(), '\0');
            return std::string("パスワードを入力しました");
        }))
        return false;
    if (!c.step("ログインボタン（id=\"btnSubmit\"）", s, [&] {
            click(s, wd::by_xpath(xpath_login_button));
            pause_step();
            return std::string("クリックしました");
        }))
        return false;
    // This last step decides the login: its result is what the function returns, so a header link
    // that cannot be found or clicked means the login failed.
    return c.step("ログイン後のヘッダーのリンク「" + std::string(link_header) + "」", s, [&] {
        click(s, wd::by_link_text(link_header));
        pause_step();
        return std::string("ログインできました");
    });
}

// The list as a pass opens it and reads it; its rows, or nullopt.
std::optional<ListRows> check_list(AccountCheck& c, wd::Session& s) {
    if (!c.step("リンク「" + std::string(link_closed_unsold) + "」", s, [&] {
            click(s, wd::by_link_text(link_closed_unsold));
            pause_step();
            return std::string("一覧を開きました");
        }))
        return std::nullopt;
    const bool sizes = c.step("表示件数の切り替え（XPath " + std::string(xpath_page_size) + "）", s, [&] {
        click(s, wd::by_xpath(xpath_page_size));
        pause_step();
        return std::string("クリックしました");
    });
    // The 300 link is tried only after the size switch was clicked. A failure in either step is
    // counted but does not end the check, and the list is then read at whatever size it shows.
    if (sizes)
        c.step("リンク「" + std::string(link_300) + "」", s, [&] {
            click(s, wd::by_link_text(link_300));
            pause_step();
            return std::string("300件表示にしました");
        });
    // Read after the size clicks, so that the count and the rows come from the list in its final
    // size.
    const ListView view = look_at_list(s);
    const std::string count_what = "残り件数の表示（XPath " + std::string(xpath_remaining) + "）";
    // An empty list is marked as a failure, since the header, form and submission steps all need
    // rows to work on.
    if (view.shows == ListView::Shows::Empty) {
        c.mark(false, count_what, "一覧に商品がないため、これ以降は確かめられません。終了（未落札）の商品がある日に確認してください", &s);
        return std::nullopt;
    }
    if (!view.count_text) {
        c.mark(false, count_what, "見つかりません", &s);
        return std::nullopt;
    }
    const auto number = count_in(*view.count_text);
    // A count text without a readable number fails this mark, yet the check goes on, because the
    // rows are read apart from it.
    c.mark(number.has_value(), count_what,
           "「" + *view.count_text + "」" + (number ? "、件数 " + std::to_string(*number) : "、件数として読める数字がありません"),
           &s);
    if (!view.rows) {
        c.mark(false, "一覧の行",
               "一覧の見出し（" + std::string(css_list_header) + "）が表やグリッドの中にないため、行を読み取れません", &s);
        return std::nullopt;
    }
    std::vector<std::string> shown;
    for (const auto& [key, auction] : view.rows->auctions)
        shown.push_back((auction.id.empty() ? "" : auction.id + " ") + auction.title);
    c.mark(!view.rows->listed.empty(), "一覧の行",
           std::to_string(view.rows->listed.size()) + " 行" + (shown.empty() ? "" : "（" + joined(shown, 3) + "）"));
    // Only a list read from a grid has this part. A negative said means that the grid gave no row
    // count, and it is tested first so that the negative number is never printed as a count.
    // Otherwise rows_missing() chooses the text: with said 120 and read 80, a grid counted as
    // missing rows is told as 120 stated and only 80 read.
    if (const auto& grid = view.rows->grid) {
        const std::string said = std::to_string(grid->said), read = std::to_string(grid->read);
        c.mark(!view.rows->rows_missing(), "一覧の形",
               grid->said < 0 ? "表ではなくグリッド（role=grid）で、行の数を示していません。表示されている " + read +
                                    " 行を読み取りました"
               : view.rows->rows_missing()
                   ? "表ではなくグリッド（role=grid）で、" + said + " 行あると示していますが、スクロールしても " + read +
                         " 行しか読み取れません。すべての行を確かめられないため、処理では再出品も削除もしません"
                   : "表ではなくグリッド（role=grid）で、示している " + said + " 行をすべて読み取りました（見えている行だけを"
                                                                          "描くグリッドは、スクロールして読み取ります）",
               &s);
        // Missing rows end the account's check here, while rows that cannot be told apart are only
        // marked below and the list is still returned.
        if (view.rows->rows_missing()) return std::nullopt;
    }
    c.mark(!view.rows->ambiguous, "行の見分け",
           view.rows->ambiguous ? "同じ内容の行があり、どの行が送信されたか見分けられません" : "どの行も見分けられます");
    return view.rows;
}

// The header click and what it ticked.
std::optional<ListRows> check_ticks(AccountCheck& c, wd::Session& s) {
    // Filled from inside the step, since step() itself returns only a bool. It stays empty if the
    // click throws.
    std::optional<ListRows> ticks;
    const bool clicked = c.step("一覧の見出し（" + std::string(css_list_header) + "）", s, [&] {
        click(s, wd::by_css(css_list_header));
        pause_step();
        ticks = read_rows(s);
        return std::string("クリックしました");
    });
    if (!clicked) return std::nullopt;
    // Rows that could not be read count as none ticked, so both cases fail the same mark and end
    // in nullopt.
    const size_t ticked = ticks ? ticks->ticked.size() : 0;
    c.mark(ticked > 0, "見出しのクリックで選ばれた行",
           ticked > 0 ? std::to_string(ticked) + " 行" : "選ばれた行がありません");
    // Ticks outside the list add a failure but do not stop the rehearsal.
    if (ticks && !ticks->stray_ticks.empty())
        c.mark(false, "一覧の外の選択", "一覧の外のチェックボックスも選ばれています");
    if (!ticks || ticked == 0) return std::nullopt;
    return ticks;
}

// The form filled as the account's first relist would fill it.
bool check_form(AccountCheck& c, wd::Session& s, int a) {
    if (!c.step("一括再出品ボタン（" + std::string(css_open_multi) + "）", s, [&] {
            click(s, wd::by_css(css_open_multi));
            pause_step();
            return std::string("フォームを開きました");
        }))
        return false;
    bool ok = c.step("終了日（name=\"closing_date\"）", s, [&] {
        const auto select = wd::find_element(s, wd::by_name("closing_date"));
        // The options are read before one is chosen so that the mark can name the choice: index 0
        // below is the option that front() shows.
        const auto options = option_texts(s, select);
        wd::select_by_index(s, select, 0);
        pause_step();
        return std::to_string(options.size()) + " 個の候補（" + joined(options, 3) + "）、選ぶのは「" +
               (options.empty() ? "" : options.front()) + "」";
    });
    // Here and in the two steps below, ok stands on the right of && so that the step runs even
    // after an earlier field failed. With ok first, one bad field would hide the state of those
    // after it.
    ok = c.step("終了時間（name=\"closing_time\"）に「" + std::string(closing_time_text) + "」", s, [&] {
             const auto select = wd::find_element(s, wd::by_name("closing_time"));
             const auto options = option_texts(s, select);
             wd::select_by_visible_text(s, select, closing_time_text);
             pause_step();
             return "候補: " + joined(options, 6);
         }) && ok;
    ok = c.step("開始価格（name=\"start_price\"）", s, [&] {
             wd::clear(s, wd::find_element(s, wd::by_name("start_price")));
             pause_step();
             return std::string("空にしました");
         }) && ok;
    ok = c.step("即決価格（name=\"bid_or_buy_price\"）", s, [&] {
             const auto field = wd::find_element(s, wd::by_name("bid_or_buy_price"));
             wd::clear(s, field);
             pause_step();
             // The field is cleared in either case; the price is typed only where carries_price()
             // says that this account's relist has one.
             if (!carries_price(Branch::Relist, a)) return std::string("空にしました");
             const std::string price = field_text(common_data.Ent_price_sokketsu);
             wd::send_keys(s, field, price);
             pause_step();
             return "「" + price + "」を入力しました";
         }) && ok;
    return ok;
}

// Returns the number of failed checks, so 0 means that the account passed. A browser that does not
// start is marked, given its verdict and then thrown on, which lets check_site tell it from an
// account that ran.
int check_account(int a, CheckReport& report) {
    AccountCheck c(a, report);
    try {
        set_driver(a);
    } catch (const BrowserStartError& e) {
        c.mark(false, "ブラウザーの起動", e.reason);
        c.verdict();
        throw;
    }
    // Ends the session on every way out from here, by return or by exception. It is declared
    // before holder and rehearsing, so it is destroyed after them: the hold and the session handle
    // are let go first, and only then is the session quit.
    struct Quit {
        int a;
        ~Quit() { quit_session(a); }
    } quit{a};
    // s refers into what holder keeps, so holder has to stay in scope as long as s is used.
    auto holder = live_session(a);
    wd::Session& s = holder->session();
    if (!check_login(c, s, a)) return c.verdict();
    const auto rows = check_list(c, s);
    if (!rows) return c.verdict();

    // From the header click on, nothing that writes or carries a query
    // leaves the browser.
    std::unique_ptr<Rehearsing> rehearsing;
    // Must succeed before check_ticks makes the first click on the list header. Without it nothing
    // more is clicked: the handler only looks up the elements, marks each as there or not, and
    // gives the verdict.
    try {
        rehearsing = std::make_unique<Rehearsing>(s);
    } catch (const NoDeleteGate&) {
        c.mark(false, "ブラウザーの中で送信を止める接続（DevTools）",
               "default.ini の [WEBDRIVER] の接続先がこの接続を持たないため、一括の操作の前で確認を終えます。"
               "この接続先では削除は行われません");
        for (const auto& [what, css] : {std::pair{"一覧の見出し", css_list_header},
                                        {"一括再出品ボタン", css_open_multi},
                                        {"出品ボタン", css_submit},
                                        {"削除ボタン", css_delete}})
            c.mark(!wd::find_elements(s, wd::by_css(css)).empty(), std::string(what) + "（" + css + "）",
                   wd::find_elements(s, wd::by_css(css)).empty() ? "見つかりません" : "あります");
        return c.verdict();
    }
    auto ticks = check_ticks(c, s);
    if (!ticks || !check_form(c, s, a)) return c.verdict();

    // The relist rehearsed.
    const std::string submit_what = "出品ボタン（" + std::string(css_submit) + "）";
    // Kept outside the step because its carried rows are needed again by the delete rehearsal.
    Rehearsal relist;
    if (!c.step(submit_what, s, [&] {
            relist = rehearsing->relist(ticks->postable);
            return relist.dialog ? "確認のダイアログ「" + *relist.dialog + "」を受け入れました" : "確認のダイアログが出ませんでした";
        }))
        return c.verdict();
    // The step above passes even without a dialog, as the button was found; the missing dialog is
    // counted here as a failure of its own, and the check goes on.
    if (!relist.dialog) c.mark(false, "再出品の確認のダイアログ", "出ませんでした");
    // An empty set fails this mark but does not end the check; the delete rehearsal is then given
    // that empty set.
    c.mark(!relist.seen.carried.empty(), "再出品の送信",
           relist.seen.carried.empty()
               ? "選択した行と入力した値を運ぶ送信がありませんでした。このサイトでは、再出品が送信されたと確かめられません"
               : "選択した " + std::to_string(relist.seen.carried.size()) +
                     " 行と入力した値を運ぶ送信を、ブラウザーの中で止めました（サイトには届いていません）",
           &s);

    // The delete rehearsed, with the rows that relist would have carried.
    ticks = check_ticks(c, s);
    if (!ticks) return c.verdict();
    // ticks now holds the rows of the second header click, and its boxes are the ones used for the
    // delete. The rows allowed to go come from the first rehearsal.
    Rehearsal removal;
    if (!c.step("削除ボタン（" + std::string(css_delete) + "）", s, [&] {
            removal = rehearsing->remove(ticks->boxes, relist.seen.carried);
            return removal.dialog ? "確認のダイアログ「" + *removal.dialog + "」を受け入れました" : "確認のダイアログが出ませんでした";
        }))
        return c.verdict();
    if (!removal.dialog) c.mark(false, "削除の確認のダイアログ", "出ませんでした");
    // Marked only when the dialog names a number above the rows ticked: 12 named with 10 ticked
    // fails, 10 named adds no mark, and a dialog without a number is passed over. The cast keeps
    // the comparison between signed values.
    if (const auto named = removal.dialog ? rows_named_in_dialog(*removal.dialog) : std::nullopt;
        named && *named > static_cast<long long>(ticks->ticked.size()))
        c.mark(false, "削除の確認のダイアログ", "選んだ " + std::to_string(ticks->ticked.size()) + " 行より多い " +
                                                    std::to_string(*named) + " 件を対象にしています。実際の処理では取り消します");
    const HoldLook& d = removal.seen;
    std::string stopped;
    // Puts the reason for a stop into words. None leaves the text empty, which the mark below
    // takes to mean that no submission carrying the chosen rows was seen.
    switch (d.stopped) {
    case StopReason::NoRows: stopped = "行の指定がない（すべて選択などの）送信"; break;
    case StopReason::Unnamed: stopped = "再出品で送っていない行を含む送信"; break;
    case StopReason::Extra: stopped = "一覧のフォームになかった指定（" + d.key + "）を含む送信"; break;
    case StopReason::Unreadable: stopped = "内容を読み取れない送信"; break;
    case StopReason::None: break;
    }
    // Both conditions are needed: rows were carried and the submission was not poisoned. If a
    // submission carries relisted rows but is also poisoned, it fails, with the stop reason as its
    // text.
    if (!d.carried.empty() && !d.poisoned)
        c.mark(true, "削除の送信",
               "再出品で送った " + std::to_string(d.carried.size()) +
                   " 行だけを運ぶため、実際の処理では送信されます（今回はブラウザーの中で止めました）",
               &s);
    else
        c.mark(false, "削除の送信",
               stopped.empty() ? "選んだ行を運ぶ送信がありませんでした。実際の処理では削除されません"
                               : stopped + "のため、実際の処理でも止めます（今回もサイトには届いていません）",
               &s);
    // The count of refused submissions is only told; it does not change the number of failures.
    return c.verdict("サイトに届かないよう止めた送信: " + std::to_string(rehearsing->refused()) + " 件。");
}

}  // namespace

// Turns a list such as "1,3,3" into the indexes 0 and 2, in the order written and with repeats
// dropped. An empty text means all accounts, and nullopt means that the text is not a valid list.
std::optional<std::vector<int>> accounts_to_check(const std::string& text) {
    std::vector<int> out;
    if (text.empty()) {
        for (int a = 0; a < common_data.num_account; ++a) out.push_back(a);
        return out;
    }
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        // Each part must be exactly one digit from 1 to the number of accounts. With four
        // accounts, "5", "0", "12", "1, 2" with its space, and the empty part in "1,,2" are all
        // refused.
        if (part.size() != 1 || part[0] < '1' || part[0] > '0' + common_data.num_account) return std::nullopt;
        const int a = part[0] - '1';
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    // getline yields no empty part after a final comma, so "1," would pass the loop as account 1;
    // the look at the last character refuses it.
    if (out.empty() || text.back() == ',') return std::nullopt;
    return out;
}

// Returns status 0 when the accounts that ran all passed, 1 when some account failed, and 2 when
// none ran. The flag all says that the accounts were not picked one by one, which decides how one
// without an ID is treated.
SiteCheckResult check_site(const std::vector<int>& accounts, bool all, const std::filesystem::path& report_folder) {
    CheckReport report(report_folder);
    std::vector<std::string> said;
    report.on_line = [&said](const std::string& line) { said.push_back(line); };
    // Taken once, before the first account, so that each later write of the report carries the
    // same start time.
    const std::string started = format_timestamp(std::chrono::floor<std::chrono::seconds>(common_data.clock()));
    int ran = 0, failed = 0;
    for (const int a : accounts) {
        if (field_text(common_data.Ent_login_id[a]).empty()) {
            // With all set, an account without an ID is passed over silently; when it was asked
            // for by number, the missing ID is a failure.
            if (all) continue;
            const std::string line = "アカウント" + n_of(a) + ": ✗ default.ini に ID がないため、確認できません。";
            print_line(line);
            // This line is not added to the report, so it is put among the returned lines by hand.
            said.push_back(line);
            ++failed;
            continue;
        }
        try {
            // failed counts accounts and not single checks: an account with five bad checks adds
            // one.
            if (check_account(a, report) > 0) ++failed;
            ++ran;
        } catch (const BrowserStartError&) {
            // check_account has already marked and told this failure. ran is left alone, since no
            // browser came up for the account.
            ++failed;
        } catch (const std::exception& e) {
            // The browser or its connection gave out between the steps that
            // guard themselves: the account's check ends, the others go on.
            const std::string line = "アカウント" + n_of(a) + ": ✗ ブラウザーとのやり取りが途中で途切れたため、確認を終えました（" +
                                     std::string(e.what()).substr(0, 200) + "）。もう一度お試しください。";
            print_line(line);
            report.add({a, false, line, {}});
            ++failed;
            ++ran;
        }
        // Called after each account, also when its browser failed, and not once at the end, so the
        // report keeps up with the run.
        report.write(started);
    }
    // Reached only when no account was tried at all, as when all of them lack an ID; an account
    // that failed to start has raised failed and goes on below.
    if (ran == 0 && failed == 0) {
        const std::string line = "default.ini に ID のあるアカウントがないため、確認するものがありません。";
        print_line(line);
        return {2, {line}, {}};
    }
    SiteCheckResult result;
    result.lines = std::move(said);
    if (report.usable() && ran > 0) {
        result.report = report.file();
        print_line("確認の記録: " + sys::utf8(report.file()));
    }
    // ran is looked at first: one account whose browser did not start gives ran 0 and failed 1, so
    // the status is 2 and not 1. Three that ran with one failing give 1.
    result.status = ran == 0 ? 2 : failed > 0 ? 1 : 0;
    return result;
}

// Names a folder for one check by the time it starts, to the second; it does not create it.
// Without a state folder the path is empty.
std::filesystem::path site_check_folder() {
    const std::string state = sys::user_state_dir();
    if (state.empty()) return {};
    std::string stamp = format_timestamp(std::chrono::floor<std::chrono::seconds>(common_data.clock()));
    // Windows does not allow a colon in a file name, so 12:30:05 becomes 12-30-05; spaces are
    // replaced as well.
    std::replace_if(stamp.begin(), stamp.end(), [](char c) { return c == ' ' || c == ':'; }, '-');
    return sys::u8path(state) / common_data.state_name / "site-check" / stamp;
}
