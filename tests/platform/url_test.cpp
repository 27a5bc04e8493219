/*
 * Table-driven checks of url::parse. Each UrlCase holds an address, whether it parses and the
 * parts expected from it; the single test body runs once per row of the table at the end, and
 * case_name turns the row's name into the test's. Accepted rows compare scheme, host, port, rest
 * and origin, while refused rows check only that nothing came back.
 */
#include "case_name.h"

#include "platform/url.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    const char* name;
    const char* text;
    bool parsed;
    // The defaults let a refused case stop after `parsed`; an accepted case must give every field
    // its text should yield, port included.
    const char* scheme = "";
    const char* host = "";
    long port = 0;  // the written port, or the scheme's own
    const char* rest = "";
    const char* origin = "";
};

class UrlParse : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParse, ReadsTheAddressOrRefusesIt) {
    const UrlCase& c = GetParam();
    const auto got = url::parse(c.text);
    // A mismatch ends this case here, so `got` is never read when an address expected to parse was
    // refused.
    ASSERT_EQ(got.has_value(), c.parsed) << c.text;
    if (!got) return;
    EXPECT_EQ(got->scheme, c.scheme);
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port_or_default(), c.port);
    EXPECT_EQ(got->rest, c.rest);
    EXPECT_EQ(got->origin(), c.origin);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(
        UrlCase{"site_with_its_page", "https://listing.example.co.jp/mypage", true, "https", "listing.example.co.jp",
                443, "/mypage", "https://listing.example.co.jp"},
        UrlCase{"port_query_and_fragment", "http://127.0.0.1:8765/mypage?x=1#top", true, "http", "127.0.0.1", 8765,
                "/mypage?x=1#top", "http://127.0.0.1:8765"},
        UrlCase{"query_straight_after_the_host", "http://h?x", true, "http", "h", 80, "?x", "http://h"},
        UrlCase{"scheme_in_capitals", "HTTP://Grid.Example", true, "http", "Grid.Example", 80, "", "http://Grid.Example"},
        UrlCase{"bracketed_ipv6", "ws://[::1]:9222/devtools/browser/a", true, "ws", "::1", 9222,
                "/devtools/browser/a", "ws://[::1]:9222"},
        UrlCase{"websocket_without_a_port", "ws://localhost/x", true, "ws", "localhost", 80, "/x", "ws://localhost"},
        UrlCase{"no_scheme", "127.0.0.1:9515", false}, UrlCase{"empty_scheme", "://h", false},
        UrlCase{"scheme_starting_with_a_digit", "1http://h", false}, UrlCase{"no_host", "http://", false},
        UrlCase{"port_without_host", "http://:80", false}, UrlCase{"colon_without_port", "http://h:/x", false},
        UrlCase{"port_zero", "http://h:0", false}, UrlCase{"port_too_large", "http://h:65536", false},
        UrlCase{"port_of_six_digits", "http://h:000080", false}, UrlCase{"port_not_a_number", "http://h:port", false},
        UrlCase{"user_and_password", "http://user:secret@h/", false}, UrlCase{"user_name", "http://user@h/", false}, UrlCase{"bracket_not_closed", "http://[::1", false},
        UrlCase{"text_after_the_bracket", "http://[::1]x/", false}),
    testenv::case_name);

}  // namespace
