#include "platform/webdriver.h"
#include "platform/webdriver_endpoint.h"
#include "case_name.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <ostream>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

// Answers from a script and remembers what was sent.
struct FakeTransport : wd::Transport {
    std::vector<http::Request> sent;
    std::deque<http::Response> replies;
    http::Response send(const http::Request& r) override {
        sent.push_back(r);
        if (replies.empty()) return {200, R"({"value":null})", {}};
        auto reply = replies.front();
        replies.pop_front();
        return reply;
    }
};

wd::Session session_with(FakeTransport*& fake) {
    auto t = std::make_unique<FakeTransport>();
    fake = t.get();
    wd::Session s;
    s.base_url = "http://127.0.0.1:9";
    s.id = "S1";
    s.transport = std::move(t);
    return s;
}

const std::string ref = R"({"element-6066-11e4-a52e-4f735466cecf":"E1"})";

struct RequestCase {
    const char* name;
    std::function<void(wd::Session&)> call;
    const char* method;
    const char* path;
    const char* body;  // JSON, or nullptr for none
};
// Names the case in test listings.
inline void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestShape : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestShape, SendsTheW3CRequest) {
    FakeTransport* fake = nullptr;
    auto s = session_with(fake);
    fake->replies.push_back({200, R"({"value":)" + ref + "}", {}});
    try {
        GetParam().call(s);
    } catch (const wd::ProtocolError&) {
        // only the request matters here
    }
    ASSERT_FALSE(fake->sent.empty());
    const auto& r = fake->sent.front();
    EXPECT_EQ(r.method, GetParam().method);
    EXPECT_EQ(r.url, std::string("http://127.0.0.1:9") + GetParam().path);
    if (GetParam().body) {
        ASSERT_TRUE(r.body.has_value());
        EXPECT_EQ(json::parse(*r.body), json::parse(GetParam().body));
    } else {
        EXPECT_FALSE(r.body.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestShape,
    ::testing::Values(
        RequestCase{"id_escaped", [](wd::Session& s) { wd::find_element(s, wd::by_id(R"(a"b\c)")); }, "POST",
                    "/session/S1/element", R"({"using":"css selector","value":"[id=\"a\\\"b\\\\c\"]"})"},
        RequestCase{"name_as_css", [](wd::Session& s) { wd::find_element(s, wd::by_name("closing_date")); }, "POST",
                    "/session/S1/element", R"({"using":"css selector","value":"[name=\"closing_date\"]"})"},
        RequestCase{"link_text_unchanged", [](wd::Session& s) { wd::find_element(s, wd::by_link_text("300件")); },
                    "POST", "/session/S1/element", R"({"using":"link text","value":"300件"})"},
        RequestCase{"click_sends_empty_object", [](wd::Session& s) { wd::click(s, wd::Element{"E9"}); }, "POST",
                    "/session/S1/element/E9/click", "{}"},
        RequestCase{"send_keys_text", [](wd::Session& s) { wd::send_keys(s, wd::Element{"E9"}, "800"); }, "POST",
                    "/session/S1/element/E9/value", R"({"text":"800"})"},
        RequestCase{"implicit_wait_ms",
                    [](wd::Session& s) { wd::set_implicit_wait(s, std::chrono::milliseconds(10000)); }, "POST",
                    "/session/S1/timeouts", R"({"implicit":10000})"},
        RequestCase{"script_with_an_element_argument",
                    [](wd::Session& s) { wd::execute_script(s, "return 1", json::array({wd::element_arg({"E9"})})); },
                    "POST", "/session/S1/execute/sync",
                    R"({"script":"return 1","args":[{"element-6066-11e4-a52e-4f735466cecf":"E9"}]})"},
        RequestCase{"window_handle_get", [](wd::Session& s) { wd::window_handle(s); }, "GET", "/session/S1/window",
                    nullptr}),
    testenv::case_name);

TEST(WebDriverReply, ElementReferenceAndLists) {
    FakeTransport* fake = nullptr;
    auto s = session_with(fake);
    fake->replies.push_back({200, R"({"value":)" + ref + "}", {}});
    EXPECT_EQ(wd::find_element(s, wd::by_css(".x")).id, "E1");
    fake->replies.push_back({200, R"({"value":[]})", {}});
    EXPECT_TRUE(wd::find_elements_from(s, wd::Element{"E1"}, wd::by_css("option")).empty());
}

struct ErrorCase {
    const char* name;
    long status;
    const char* body;
    enum { W3C, Protocol } kind;
    wd::ErrorCode code;
};
// Names the case in test listings.
inline void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorMapping : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorMapping, TypedErrors) {
    FakeTransport* fake = nullptr;
    auto s = session_with(fake);
    fake->replies.push_back({GetParam().status, GetParam().body, {}});
    try {
        wd::find_element(s, wd::by_css(".x"));
        FAIL() << "no error";
    } catch (const wd::WebDriverError& e) {
        ASSERT_EQ(GetParam().kind, ErrorCase::W3C) << e.what();
        EXPECT_EQ(e.code, GetParam().code);
        EXPECT_EQ(e.http_status, GetParam().status);
    } catch (const wd::ProtocolError& e) {
        ASSERT_EQ(GetParam().kind, ErrorCase::Protocol) << e.what();
        EXPECT_EQ(e.http_status, GetParam().status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorMapping,
    ::testing::Values(
        ErrorCase{"no_such_element", 404, R"({"value":{"error":"no such element","message":"m","stacktrace":""}})",
                  ErrorCase::W3C, wd::ErrorCode::NoSuchElement},
        ErrorCase{"no_such_window", 404, R"({"value":{"error":"no such window","message":"closed"}})", ErrorCase::W3C,
                  wd::ErrorCode::NoSuchWindow},
        ErrorCase{"invalid_session", 404, R"({"value":{"error":"invalid session id","message":""}})", ErrorCase::W3C,
                  wd::ErrorCode::InvalidSessionId},
        ErrorCase{"alert_open", 500, R"({"value":{"error":"unexpected alert open","message":"","data":{"text":"ok?"}}})",
                  ErrorCase::W3C, wd::ErrorCode::UnexpectedAlertOpen},
        ErrorCase{"unknown_code_kept", 500, R"({"value":{"error":"brand new error","message":"x"}})", ErrorCase::W3C,
                  wd::ErrorCode::Unknown},
        ErrorCase{"html_500", 500, "<html>Internal Server Error</html>", ErrorCase::Protocol, wd::ErrorCode::Unknown},
        ErrorCase{"no_value", 200, R"({"status":0})", ErrorCase::Protocol, wd::ErrorCode::Unknown},
        ErrorCase{"error_without_code", 500, R"({"value":{"message":"?"}})", ErrorCase::Protocol,
                  wd::ErrorCode::Unknown}),
    testenv::case_name);

TEST(WebDriverErrors, AlertTextFromSpecAndLegacyFields) {
    FakeTransport* fake = nullptr;
    auto s = session_with(fake);
    fake->replies.push_back({500, R"({"value":{"error":"unexpected alert open","message":"","alert":{"text":"old"}}})", {}});
    try {
        wd::click(s, wd::Element{"E"});
        FAIL();
    } catch (const wd::WebDriverError& e) {
        EXPECT_EQ(e.w3c_error, "unexpected alert open");
        EXPECT_EQ(e.alert_text().value_or(""), "old");
    }
}

TEST(WebDriverErrors, EndedSessionFailsWithoutSending) {
    FakeTransport* fake = nullptr;
    auto s = session_with(fake);
    s.ended->store(true);
    EXPECT_THROW(wd::window_handle(s), wd::WebDriverError);
    EXPECT_TRUE(fake->sent.empty());
}

TEST(WebDriverErrors, UnreachableDriverIsDriverGone) {
    // Nothing listens on port 9 of loopback: the real transport reports it.
    wd::CurlTransport t(std::chrono::seconds(2));
    try {
        wd::status(t, "http://127.0.0.1:9");
        FAIL();
    } catch (const wd::DriverGone&) {
    }
}

// How often the dialog is asked for: soon after the click at first, as a
// page mostly opens its dialog within moments, then no more often than
// the poll; and only with "get alert text", which leaves the dialog open.
struct AlertPollCase {
    const char* name;
    int absent;  // answers of "no such alert" before the dialog is there
    int poll_ms;
    std::vector<long> pauses;
};
inline void PrintTo(const AlertPollCase& c, std::ostream* os) { *os << c.name; }

class WebDriverAlertPolls : public ::testing::TestWithParam<AlertPollCase> {};

TEST_P(WebDriverAlertPolls, AsksOnlyForTheTextAndGivesIt) {
    const auto& c = GetParam();
    FakeTransport* fake = nullptr;
    auto s = session_with(fake);
    const http::Response none{404, R"({"value":{"error":"no such alert","message":""}})", {}};
    for (int i = 0; i < c.absent; ++i) fake->replies.push_back(none);
    fake->replies.push_back({200, R"({"value":"再出品しますか？"})", {}});
    std::vector<long> pauses;
    const std::string text = wd::wait_for_alert(s, std::chrono::minutes(5), std::chrono::milliseconds(c.poll_ms),
                                                [&](std::chrono::milliseconds d) { pauses.push_back(d.count()); });
    EXPECT_EQ(text, "再出品しますか？");
    EXPECT_EQ(pauses, c.pauses);
    ASSERT_EQ(fake->sent.size(), static_cast<size_t>(c.absent + 1));
    for (const auto& r : fake->sent) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.url, "http://127.0.0.1:9/session/S1/alert/text");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebDriverAlertPolls,
    ::testing::Values(AlertPollCase{"OpenAtOnce", 0, 500, {}},
                      AlertPollCase{"SoonAfter", 2, 500, {50, 100}},
                      AlertPollCase{"LateGrowsToThePoll", 7, 500, {50, 100, 200, 400, 500, 500, 500}},
                      AlertPollCase{"PollShorterThanTheFirst", 3, 20, {20, 20, 20}}),
    testenv::case_name);

// A wait that finds no dialog ends at its limit: no pause runs past it.
TEST(WebDriverAlert, GivesUpAtTheLimit) {
    FakeTransport* fake = nullptr;
    auto s = session_with(fake);
    for (int i = 0; i < 100; ++i) fake->replies.push_back({404, R"({"value":{"error":"no such alert","message":""}})", {}});
    std::chrono::milliseconds slept{0};
    const auto started = std::chrono::steady_clock::now();
    try {
        wd::wait_for_alert(s, std::chrono::milliseconds(300), std::chrono::milliseconds(500),
                           [&](std::chrono::milliseconds d) {
                               slept += d;
                               std::this_thread::sleep_for(d);
                           });
        FAIL();
    } catch (const wd::WebDriverError& e) {
        EXPECT_EQ(e.code, wd::ErrorCode::Timeout);
    }
    // Each pause is at most the time left (the sleeps take at least as
    // long), and the wait gives up only once its limit is reached.
    EXPECT_LE(slept.count(), 300);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

// Whether the page of an element has gone, as each driver words it; any
// other answer is an error of its own, not a page that went away.
struct GoneCase {
    const char* name;
    long status;
    const char* body;
    enum { Here, Gone, Throws } expect;
};
inline void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class ElementGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(ElementGone, ReadsEachDriversWords) {
    FakeTransport* fake = nullptr;
    auto s = session_with(fake);
    fake->replies.push_back({GetParam().status, GetParam().body, {}});
    try {
        const bool gone = wd::element_gone(s, wd::Element{"E1"});
        ASSERT_NE(GetParam().expect, GoneCase::Throws) << "no error";
        EXPECT_EQ(gone, GetParam().expect == GoneCase::Gone);
    } catch (const wd::WebDriverError& e) {
        EXPECT_EQ(GetParam().expect, GoneCase::Throws) << e.what();
    }
    ASSERT_EQ(fake->sent.size(), 1u);
    EXPECT_EQ(fake->sent[0].url, "http://127.0.0.1:9/session/S1/element/E1/enabled");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ElementGone,
    ::testing::Values(
        GoneCase{"still_there", 200, R"({"value":true})", GoneCase::Here},
        GoneCase{"stale", 404, R"({"value":{"error":"stale element reference","message":"not attached"}})",
                 GoneCase::Gone},
        GoneCase{"unknown_in_this_page", 404, R"({"value":{"error":"no such element","message":""}})", GoneCase::Gone},
        GoneCase{"old_document_while_the_page_is_replaced", 500,
                 R"({"value":{"error":"unknown error","message":"unknown error: unhandled inspector error: )"
                 R"({\"code\":-32000,\"message\":\"Node with given id does not belong to the document\"}"}})",
                 GoneCase::Gone},
        GoneCase{"other_unknown_error", 500, R"({"value":{"error":"unknown error","message":"session deleted"}})",
                 GoneCase::Throws},
        GoneCase{"dialog_in_the_way", 500, R"({"value":{"error":"unexpected alert open","message":""}})",
                 GoneCase::Throws}),
    testenv::case_name);

struct EndpointCase {
    const char* written;
    const char* url;  // nullptr: refused
};

class Endpoint : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(Endpoint, AcceptsOnlyPlainHttpAddresses) {
    const auto got = wd::endpoint_url(GetParam().written);
    if (GetParam().url) {
        ASSERT_TRUE(got) << GetParam().written;
        EXPECT_EQ(*got, GetParam().url);
    } else {
        EXPECT_FALSE(got) << *got;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Endpoint,
    ::testing::Values(EndpointCase{"http://127.0.0.1:9515", "http://127.0.0.1:9515"},
                      EndpointCase{"http://127.0.0.1:9515/", "http://127.0.0.1:9515"},
                      EndpointCase{"HTTPS://grid.example.com/wd/hub/", "HTTPS://grid.example.com/wd/hub"},
                      EndpointCase{"http://[::1]:4444", "http://[::1]:4444"},
                      EndpointCase{"http://localhost", "http://localhost"},
                      EndpointCase{"http://selenium_hub:4444/wd/hub", "http://selenium_hub:4444/wd/hub"},
                      EndpointCase{"http://chrome_node_1.grid_net:5555", "http://chrome_node_1.grid_net:5555"},
                      EndpointCase{"127.0.0.1:9515", nullptr}, EndpointCase{"ftp://127.0.0.1:9515", nullptr},
                      EndpointCase{"file:///usr/bin/chromedriver", nullptr}, EndpointCase{"http://", nullptr},
                      EndpointCase{"http://127.0.0.1:0", nullptr}, EndpointCase{"http://127.0.0.1:65536", nullptr},
                      EndpointCase{"http://127.0.0.1:port", nullptr},
                      EndpointCase{"http://user:secret@grid.example", nullptr},
                      EndpointCase{"http://grid.example/?a=b", nullptr},
                      EndpointCase{"http://grid.example/#top", nullptr},
                      EndpointCase{"http://grid example", nullptr}, EndpointCase{" http://127.0.0.1:9515", nullptr}));

TEST(WebDriverEndpoint, PlainHttpToAnotherComputerIsInClear) {
    for (const char* url : {"http://grid.example:4444/wd/hub", "http://selenium_hub:4444", "http://192.168.1.20:9515",
                            "HTTP://[fe80::1]:4444", "http://127.example.com"})
        EXPECT_TRUE(wd::sends_in_clear(url)) << url;
    for (const char* url : {"http://127.0.0.1:9515", "http://127.1.2.3", "http://localhost:4444/wd/hub",
                            "http://LOCALHOST", "http://[::1]:4444", "https://grid.example/wd/hub"})
        EXPECT_FALSE(wd::sends_in_clear(url)) << url;
}

// The browser's DevTools socket: the grid's relay as the grid names it, or
// the address the driver reports, asked only where the driver is on this
// computer; nothing else is taken.
TEST(WebDriverDevTools, FoundOnlyWhereTheEndpointGivesOne) {
    httplib::Server version;
    std::atomic<int> asked{0};
    version.Get("/json/version", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content(R"({"Browser":"Chrome/156","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/browser/b1"})",
                        "application/json");
    });
    const int port = version.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { version.listen_after_bind(); });
    while (!version.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string debugger = "127.0.0.1:" + std::to_string(port);
    const auto url_of = [](const std::string& base, json caps) {
        wd::Session s;
        s.base_url = base;
        s.capabilities = std::move(caps);
        return wd::devtools_socket_url(s, std::chrono::seconds(5));
    };
    const json driver_caps{{"goog:chromeOptions", {{"debuggerAddress", debugger}}}};
    EXPECT_EQ(url_of("http://127.0.0.1:9515", driver_caps), "ws://127.0.0.1:1/devtools/browser/b1");
    EXPECT_EQ(url_of("http://localhost:9515", driver_caps), "ws://127.0.0.1:1/devtools/browser/b1");
    EXPECT_EQ(asked.load(), 2);
    // A driver on another computer reports an address of that computer.
    EXPECT_EQ(url_of("http://grid.example:9515", driver_caps), std::nullopt);
    EXPECT_EQ(url_of("http://127.0.0.1:9515", {{"goog:chromeOptions", {{"debuggerAddress", "evil.example:80"}}}}),
              std::nullopt);
    EXPECT_EQ(asked.load(), 2) << "asked an address it should not have";
    EXPECT_EQ(url_of("http://127.0.0.1:9515", json::object()), std::nullopt);
    EXPECT_EQ(url_of("http://127.0.0.1:9515", nullptr), std::nullopt);
    // A grid relays the protocol itself, even from another computer.
    EXPECT_EQ(url_of("http://grid.example:4444/wd/hub", {{"se:cdp", "ws://grid.example:4444/session/s1/se/cdp"}}),
              "ws://grid.example:4444/session/s1/se/cdp");
    EXPECT_EQ(url_of("https://grid.example/wd/hub", {{"se:cdp", "wss://grid.example/session/s1/se/cdp"}}), std::nullopt);
    version.stop();
    serving.join();
    // A driver whose browser has gone answers nothing.
    EXPECT_EQ(url_of("http://127.0.0.1:9515", driver_caps), std::nullopt);
}

// What goes over the wire, as a strict peer sees it: a browser grid refuses
// a command whose content type is not JSON, so a DELETE after a POST on
// the same connection must carry neither the POST's body nor a form type.
TEST(WebDriverWire, BodilessCommandsGoOutBare) {
    struct Seen {
        std::string method, content_type, length, body;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    httplib::Server peer;
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back({req.method, req.get_header_value("Content-Type"), req.get_header_value("Content-Length"),
                        req.body});
        res.set_content(R"({"value":null})", "application/json; charset=utf-8");
    };
    peer.Post(".*", record);
    peer.Delete(".*", record);
    peer.Get(".*", record);
    const int port = peer.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { peer.listen_after_bind(); });
    while (!peer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    wd::CurlTransport transport(std::chrono::seconds(5));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const json body = {{"url", "https://example.test/"}};
    wd::execute(transport, base, "POST", "/session/S1/url", &body);
    wd::execute(transport, base, "DELETE", "/session/S1");
    wd::execute(transport, base, "POST", "/session/S1/refresh");
    wd::execute(transport, base, "GET", "/status");
    wd::execute(transport, base, "DELETE", "/session/S2");
    peer.stop();
    serving.join();

    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].content_type, "application/json; charset=utf-8");
    EXPECT_EQ(seen[0].body, body.dump());
    for (const size_t i : {1u, 4u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].method, "DELETE");
        EXPECT_EQ(seen[i].content_type, "");
        EXPECT_EQ(seen[i].body, "");
        EXPECT_TRUE(seen[i].length.empty() || seen[i].length == "0") << seen[i].length;
    }
    EXPECT_EQ(seen[2].content_type, "application/json; charset=utf-8") << "a POST without parameters sends {}";
    EXPECT_EQ(seen[2].body, "{}");
    EXPECT_EQ(seen[3].method, "GET");
    EXPECT_EQ(seen[3].body, "");
}

TEST(WebDriverXPath, LiteralQuoting) {
    EXPECT_EQ(wd::xpath_literal("21時から22時"), "\"21時から22時\"");
    EXPECT_EQ(wd::xpath_literal("a\"b"), "'a\"b'");
    EXPECT_EQ(wd::xpath_literal("a\"b'c"), "concat(\"a\", '\"', \"b'c\")");
}

}  // namespace
