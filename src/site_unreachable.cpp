#include "site_unreachable.h"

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
