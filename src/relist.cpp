#include "relist.h"

#include "common_data.h"
#include "common_func.h"
#include "submit.h"

#include <optional>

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
    : std::runtime_error("アカウント" + std::to_string(account_index + 1) + ": " + step_name + "に失敗しました（" +
                         cause + "）"),
      account(account_index), step(std::move(step_name)) {}

std::shared_ptr<wd::ChromeSession> session_of(int account) { return common_data.driver[account].load(); }

void set_driver(int account) {
    const auto browser = drv::find_browser(common_data.installer);
    if (!browser)
        throw BrowserStartError(no_browser_reason, "no Chrome or Chromium found");
    drv::DriverInfo driver;
    try {
        driver = drv::ensure_driver(common_data.installer, *browser);
    } catch (const drv::InstallerError& e) {
        throw BrowserStartError(user_reason(e), e.what());
    }

    // The slot holds the session while it starts, so that closing the window
    // meanwhile also ends this browser.
    auto session = std::make_shared<wd::ChromeSession>();
    common_data.driver[account].store(session);
    wd::ChromeOptions options;
    options.driver_path = driver.path;
    options.browser_binary = browser->path;
    options.browser_args = common_data.browser_args;
    options.ready_timeout = common_data.driver_ready_timeout;
    try {
        session->start(options);
        wd::set_implicit_wait(session->session(), common_data.timing.implicit_wait);
    } catch (const std::exception& e) {
        session->quit();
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

void relist(int account) {
    auto holder = live_session(account);
    wd::Session& s = holder->session();

    // Nothing read yet: no text equals it, so the first round that finds a
    // count always tries to relist before anything could be deleted.
    std::optional<std::string> num_remaining_prev;
    Sokketsu flag_sokketsu_prev = Sokketsu::None;

    for (;;) {
        unguarded(account, "「終了（未落札）オークション」リンクのクリック",
                  [&] { click(s, wd::by_link_text(link_closed_unsold)); });
        pause_step();
        set_display_300(account);

        std::string num_remaining;
        try {
            num_remaining = wd::element_text(s, wd::find_element(s, wd::by_xpath(xpath_remaining)));
        } catch (const wd::WebDriverError& e) {
            if (e.code != wd::ErrorCode::NoSuchElement) throw PassError(account, "残り件数の読み取り", e.what());
            print_line("終了（未落札）の品はありません");
            break;
        } catch (const wd::Error& e) {
            throw PassError(account, "残り件数の読み取り", e.what());
        }
        print_line("num_remaining = " + num_remaining);
        print_line("num_remaining_prev = " + num_remaining_prev.value_or(""));

        const bool changed = !num_remaining_prev || num_remaining != *num_remaining_prev;
        if (changed) {
            print_line("A");
            unguarded(account, "一覧の見出しのクリック", [&] { click(s, wd::by_css(css_list_header)); });
            pause_step();
            unguarded(account, "一括再出品フォームの入力", [&] { set_relist(account); });
            if (account == 0) {
                flag_sokketsu_prev = Sokketsu::WithPrice;
                const std::string price = field_text(common_data.Ent_price_sokketsu);
                unguarded(account, "即決価格の入力", [&] {
                    wd::send_keys(s, wd::find_element(s, wd::by_name("bid_or_buy_price")), price);
                });
                pause_step();
            }
            submit(account);
        } else if (flag_sokketsu_prev == Sokketsu::WithPrice) {
            print_line("B");
            unguarded(account, "一覧の見出しのクリック", [&] { click(s, wd::by_css(css_list_header)); });
            pause_step();
            unguarded(account, "一括再出品フォームの入力", [&] { set_relist(account); });
            flag_sokketsu_prev = Sokketsu::WithoutPrice;
            submit(account);
        } else {
            print_line("C");
            unguarded(account, "一覧の見出しのクリック", [&] { click(s, wd::by_css(css_list_header)); });
            pause_step();
            delete_rows(account);
        }
        num_remaining_prev = num_remaining;
        pause_for(common_data.timing.round_pause);
    }

    unguarded(account, "「Varnoly」リンクのクリック", [&] { click(s, wd::by_link_text(link_header)); });
    pause_step();
    log_line("アカウント" + std::to_string(account + 1) + "が再出品処理を完了");
}
