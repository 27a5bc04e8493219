#include "site_open.h"

#include <gtest/gtest.h>

namespace {

// What Chromium said when it could not open the site, as the seller is told
// it: the site's trouble, named; anything else is not claimed for the site.
struct Said {
    const char* browser_said;
    bool load_timed_out;
    const char* told;  // nullptr: not the site's
};

TEST(SiteUnreachable, TellsTheSitesTroubleByWhatTheBrowserSaid) {
    const Said table[] = {
        {"unknown error: net::ERR_CONNECTION_REFUSED\n  (Session info: chrome=120)", false, "が接続を受け付けませんでした"},
        {"unknown error: net::ERR_CONNECTION_TIMED_OUT", false, "が応答しませんでした"},
        {"timeout: Timed out receiving message from renderer: 300.000", true, "が応答しませんでした"},
        {"net::ERR_CERT_DATE_INVALID", false, "の証明書を確かめられなかったため、サイトを開きませんでした"},
        {"net::ERR_SSL_PROTOCOL_ERROR", false, "の証明書を確かめられなかったため"},
        {"unknown error: net::ERR_ADDRESS_UNREACHABLE", false, "までの経路が見つからず、つながりませんでした"},
        {"unknown error: net::ERR_INTERNET_DISCONNECTED", false, "までの経路が見つからず"},
        {"unknown error: net::ERR_CONNECTION_RESET", false, "との接続が途中で切れました"},
        {"unknown error: net::ERR_EMPTY_RESPONSE", false, "との接続が途中で切れました"},
        // The name not resolving, or the browser's own failure, is told elsewhere.
        {"unknown error: net::ERR_NAME_NOT_RESOLVED", false, nullptr},
        {"invalid session id", false, nullptr},
        {"unknown error: net::ERR_UNSAFE_PORT", false, nullptr},
    };
    for (const auto& c : table) {
        const auto got = site_unreachable("https://listing.example.co.jp", c.browser_said, c.load_timed_out);
        if (!c.told) {
            EXPECT_FALSE(got) << c.browser_said << " taken for the site's: " << got->problem;
            continue;
        }
        ASSERT_TRUE(got) << c.browser_said;
        EXPECT_EQ(got->problem.rfind(std::string("出品管理サイト（https://listing.example.co.jp）") + c.told, 0), 0u)
            << c.browser_said << ": " << got->problem;
        EXPECT_FALSE(got->advice.empty());
        EXPECT_EQ(got->problem.find("ブラウザー"), std::string::npos) << got->problem;
    }
}

}  // namespace
