#include "site_open.h"

#include "platform/system.h"
#include "platform/url.h"

#include <array>

namespace {

struct Shape {
    std::array<std::string_view, 5> errors;  // Chromium's net::ERR_… names, or a WebDriver error
    const char* happened;
    const char* advice;
};

// Chromium names the cause in its error text (net::ERR_…).
const Shape shapes[] = {
    {{"ERR_CONNECTION_REFUSED"},
     "が接続を受け付けませんでした",
     "サイトが止まっているか、メンテナンス中の可能性があります。ふだんのブラウザーでサイトを開けるか確かめ、"
     "しばらくしてからもう一度お試しください。"},
    {{"ERR_CONNECTION_TIMED_OUT", "ERR_TIMED_OUT"},
     "が応答しませんでした",
     "サイトが混み合っているか、止まっている可能性があります。しばらくしてからもう一度お試しください。"},
    {{"ERR_CERT_", "ERR_SSL_", "ERR_BAD_SSL_CLIENT_AUTH_CERT"},
     "の証明書を確かめられなかったため、サイトを開きませんでした",
     "パソコンの日付と時刻が正しいか確かめてください。正しければ、サイトの証明書に問題があるか、セキュリティソフトや"
     "会社などのプロキシーが通信を検査している可能性があります。"},
    {{"ERR_ADDRESS_UNREACHABLE", "ERR_NETWORK_UNREACHABLE", "ERR_INTERNET_DISCONNECTED", "ERR_NETWORK_ACCESS_DENIED"},
     "までの経路が見つからず、つながりませんでした",
     "インターネット接続を確かめてから、もう一度お試しください。"},
    {{"ERR_CONNECTION_RESET", "ERR_CONNECTION_CLOSED", "ERR_EMPTY_RESPONSE", "ERR_CONNECTION_ABORTED"},
     "との接続が途中で切れました",
     "サイトが混み合っているか、止まっている可能性があります。しばらくしてからもう一度お試しください。"},
};

// "https://host:port" of an address: what the seller can compare with the
// site they use.
std::string origin_of(const std::string& address) {
    const auto parts = url::parse(address);
    return parts ? parts->origin() : address;
}

// The host of an address, as the resolver is asked for it.
std::string host_of(const std::string& address) {
    const auto parts = url::parse(address);
    return parts ? parts->host : address;
}

const char* const not_opened =
    "出品管理サイトを開けませんでした。インターネット接続を確認してから、もう一度お試しください。";

}  // namespace

std::optional<SiteProblem> site_unreachable(const std::string& origin, std::string_view browser_said,
                                            bool load_timed_out) {
    // A page that outlasts the driver's page-load limit is WebDriver's own
    // timeout, with no network error named.
    if (load_timed_out) return site_unreachable(origin, "ERR_TIMED_OUT", false);
    for (const auto& shape : shapes)
        for (const auto error : shape.errors)
            if (!error.empty() && browser_said.find(error) != std::string_view::npos)
                return SiteProblem{"出品管理サイト（" + origin + "）" + shape.happened, shape.advice};
    return std::nullopt;
}

void open_site(wd::Session& s, const std::string& url) {
    try {
        wd::navigate(s, url);
    } catch (const wd::Error& e) {
        // A name that does not resolve is the built-in address, not the
        // seller's connection, as long as the resolver answers at all: with
        // no network (a night's short outage) nothing resolves.
        if (std::string_view(e.what()).find("ERR_NAME_NOT_RESOLVED") != std::string_view::npos &&
            sys::look_up(host_of(url)) == sys::NameLookup::NoAnswer)
            throw BrowserStartError("インターネットに接続できないか、名前を調べるサーバー（DNS）が応答しないため、出品管理"
                                        "サイト（" + origin_of(url) +
                                        "）を開けませんでした。インターネット接続を確かめてから、もう一度お試しください。",
                                    std::string("cannot open the site: ") + e.what());
        if (std::string_view(e.what()).find("ERR_NAME_NOT_RESOLVED") != std::string_view::npos)
            throw BrowserStartError("出品管理サイトのアドレス（" + origin_of(url) +
                                        "）が見つかりませんでした。このプログラムに組み込まれたサイトのアドレスが正しく"
                                        "ありません。お使いの出品管理サイトのアドレスで作られたプログラムを入手してください"
                                        "（ほかのサイトも開けないときは、インターネット接続を確認してください）。",
                                    std::string("cannot open the site: ") + e.what());
        const auto* answered = dynamic_cast<const wd::WebDriverError*>(&e);
        if (const auto site = site_unreachable(origin_of(url), e.what(),
                                               answered && answered->code == wd::ErrorCode::Timeout))
            throw BrowserStartError(*site, std::string("cannot open the site: ") + e.what());
        throw BrowserStartError(not_opened, std::string("cannot open the site: ") + e.what());
    }
    // A certificate Chrome cannot trust, or a port it will not open, gives
    // no error: the navigation ends on Chrome's own page, whose visible code
    // (ERR_…) names the cause; the page's hidden texts hold every other
    // code. Unchecked, the login would look for its fields there and blame
    // the ID.
    try {
        const auto shown = wd::execute_script(
            s, "if (location.protocol !== 'chrome-error:') return '';"
               "const shown = document.querySelector('#error-code');"
               "const code = ((shown && shown.textContent) || (document.body && document.body.innerText) || '')"
               ".match(/ERR_[A-Z_]+/);"
               "return code ? 'net::' + code[0] : 'chrome-error';");
        if (shown.is_string() && !shown.get<std::string>().empty()) {
            const std::string said = shown.get<std::string>();
            if (const auto site = site_unreachable(origin_of(url), said))
                throw BrowserStartError(*site, "cannot open the site: " + said);
            throw BrowserStartError(not_opened, "cannot open the site: " + said);
        }
    } catch (const wd::Error&) {
        // the page could not be asked: the login's own steps will tell
    }
}
