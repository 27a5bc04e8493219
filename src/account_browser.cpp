// An account's browser: opening it with its driver, logging in on the
// listing site, and ending it.
#include "account_browser.h"

#include "common_data.h"
#include "common_func.h"
#include "site_open.h"
#include "site.h"
#include "gate/gate.h"
#include "platform/system.h"

#include <string>

namespace {

using namespace site;

void click(wd::Session& s, const wd::By& by) { wd::click(s, wd::find_element(s, by)); }

// A step of the login form: any failure prints its message and fails the login.
template <class F>
bool login_step(const char* message, F f) {
    try {
        f();
        pause_for(common_data.timing.step_pause);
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

std::shared_ptr<wd::ChromeSession> live_session(int account) {
    auto s = session_of(account);
    if (!s) throw wd::WebDriverError(wd::ErrorCode::InvalidSessionId, "invalid session id", "no browser session", 404);
    return s;
}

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
    pause_for(common_data.timing.step_pause);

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
