// Passes through a WebDriver endpoint that runs already, as a seller who
// runs the browsers elsewhere sets it: a bare ChromeDriver, and a real
// browser grid (the Selenium server in standalone mode, with the system's
// ChromeDriver behind it). A grid is stricter than a driver: it refuses a
// command whose content type is not JSON.
#include "main.h"
#include "relist.h"
#include "site_check.h"
#include "platform/process.h"
#include "platform/webdriver.h"
#include "test_env.h"
#include "case_name.h"

#include <QTest>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <thread>

namespace {

using testenv::wait_until;
using namespace std::chrono_literals;

// Own: no endpoint, the tool's own driver, for the same pass side by side.
enum class Kind { Own, Driver, Grid };

struct EndpointCase {
    const char* name;
    Kind kind;
};

// One endpoint on a loopback port of its own, ended with the test.
struct Endpoint {
    proc::ChildProcess process;
    std::string url;

    explicit Endpoint(Kind kind) {
        const int port = proc::free_loopback_port();
        if (kind == Kind::Driver) {
            process = proc::ChildProcess::spawn({"/usr/bin/chromedriver", "--port=" + std::to_string(port)});
            url = "http://127.0.0.1:" + std::to_string(port);
        } else {
            // Only the drivers on the PATH, none fetched: the machine may
            // have no way out.
            process = proc::ChildProcess::spawn({"/usr/bin/java", "-jar", OSVENKA_SELENIUM_JAR, "standalone", "--host",
                                                 "127.0.0.1", "--port", std::to_string(port), "--max-sessions", "4",
                                                 "--override-max-sessions", "true", "--selenium-manager", "false"});
            url = "http://127.0.0.1:" + std::to_string(port) + "/wd/hub";
        }
    }
    ~Endpoint() { process.stop(); }

    bool ready() {
        wd::CurlTransport t(5s);
        return wait_until(
            [&] {
                try {
                    return wd::status(t, url).value("ready", false);
                } catch (const wd::Error&) {
                    return false;
                }
            },
            90s);
    }
    // The sessions among `ids` that the endpoint still knows.
    int open_sessions(const std::vector<std::string>& ids) {
        wd::CurlTransport t(10s);
        int open = 0;
        for (const auto& id : ids) {
            try {
                wd::execute(t, url, "GET", "/session/" + id + "/url");
                ++open;
            } catch (const wd::WebDriverError& e) {
                if (e.code != wd::ErrorCode::InvalidSessionId) ++open;
            }
        }
        return open;
    }
};

class ThroughEndpoint : public testenv::SiteTest, public ::testing::WithParamInterface<EndpointCase> {
protected:
    std::unique_ptr<testenv::MessageBoxCatcher> boxes;
    std::unique_ptr<Endpoint> endpoint;
    bool set_up = false;

    void SetUp() override {
        if (GetParam().kind == Kind::Grid && std::string(OSVENKA_SELENIUM_JAR).empty())
            GTEST_SKIP() << "no Selenium server at hand: scripts/fetch-selenium.sh fetches it";
        SiteTest::SetUp();
        boxes = std::make_unique<testenv::MessageBoxCatcher>();
        set_up = true;
        if (GetParam().kind == Kind::Own) return;
        endpoint = std::make_unique<Endpoint>(GetParam().kind);
        ASSERT_TRUE(endpoint->ready()) << "the endpoint did not come up at " << endpoint->url;
        common_data.webdriver_url = endpoint->url;
    }
    void TearDown() override {
        if (!set_up) return;
        SiteTest::TearDown();
        common_data.webdriver_url.clear();
        boxes.reset();
        endpoint.reset();
    }
    std::vector<std::string> session_ids() {
        std::vector<std::string> ids;
        for (int a = 0; a < common_data.num_account; ++a)
            if (auto s = session_of(a)) ids.push_back(s->session().id);
        return ids;
    }
};

class PassThrough : public ThroughEndpoint {};
class BusyEndpoint : public ThroughEndpoint {};

TEST_P(PassThrough, TwoAccountsRelistAndClosingLeavesNoSession) {
    add_account(0, fake::items(4));
    add_account(1, fake::items(3));
    const auto t0 = std::chrono::steady_clock::now();
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    ASSERT_TRUE(wait_until([] { return testenv::all_switched(true); }, 240s)) << console.text();
    std::cout << GetParam().name << ": a pass of two accounts took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << " ms\n";
    EXPECT_TRUE(testenv::healthy_pass(site, "seller1", 4, "800"));
    EXPECT_TRUE(testenv::healthy_pass(site, "seller2", 3, ""));
    EXPECT_EQ(console.completions(0), 1) << console.text();
    EXPECT_EQ(console.completions(1), 1) << console.text();
    EXPECT_TRUE(boxes->texts().empty());

    // Both sessions, the idle one too, end with the window.
    const auto ids = session_ids();
    ASSERT_EQ(ids.size(), 2u);
    std::vector<int> drivers;
    for (int a = 0; a < 2; ++a) drivers.push_back(session_of(a)->driver_pid());
    if (endpoint) {
        ASSERT_EQ(endpoint->open_sessions(ids), 2);
    }
    common_data.frm_main->close();
    ASSERT_TRUE(wait_until([] { return common_data.frm_main.isNull(); }, 90s));
    if (endpoint) {
        EXPECT_EQ(endpoint->open_sessions(ids), 0) << "sessions left open on the endpoint";
    }
    // The tool's own drivers are known by their process; an endpoint's are not the tool's.
    for (const int pid : drivers) {
        if (endpoint) {
            EXPECT_LE(pid, 0) << "a driver of the tool's own beside an endpoint";
            continue;
        }
        ASSERT_GT(pid, 0) << "the tool's own driver has no known process";
        EXPECT_TRUE(testenv::process_group_gone(pid)) << "the tool's own driver outlived the window";
    }
    EXPECT_FALSE(console.has_line_starting("アカウント1: default.ini の [WEBDRIVER]")) << console.text();
}

class GatedDelete : public ThroughEndpoint {};

// The delete is held where it leaves the browser however the browser is
// reached: a delete that only navigates to a select-all is kept from the
// site, one that names the rows in a GET form goes. And the page's watch
// is there before the page's own scripts: a relist and a delete sent
// through the fetch the page kept as it loaded are both seen.
TEST_P(GatedDelete, HeldAtTheNetworkLayerThroughTheEndpoint) {
    add_account(0, fake::items(2, fake::ItemKind::Unrelistable),
                {.deleting = {.after_confirm = fake::AfterConfirm::NavigateAll}});
    add_account(1, fake::items(2, fake::ItemKind::Unrelistable),
                {.deleting = {.after_confirm = fake::AfterConfirm::GetForm}});
    add_account(2, fake::items(2) + fake::items(2, fake::ItemKind::Unrelistable),
                {.relist = {.after_confirm = fake::AfterConfirm::SavedFetchJson},
                 .deleting = {.after_confirm = fake::AfterConfirm::SavedFetchJson}});
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    ASSERT_TRUE(wait_until([] { return testenv::all_switched(true); }, 420s)) << console.text();
    std::map<std::string, int> deleted;
    for (const auto& d : site.deletes()) deleted[d.account] += d.deleted;
    EXPECT_EQ(deleted["seller1"], 0) << console.text();
    EXPECT_EQ(site.remaining("seller1"), 2);
    EXPECT_TRUE(console.has_line("削除の送信に行の指定がなかった（すべて選択などの指定だけでした）ため、送信を止めました。"))
        << console.text();
    EXPECT_EQ(deleted["seller2"], 2) << console.text();
    EXPECT_EQ(site.remaining("seller2"), 0);
    EXPECT_EQ(deleted["seller3"], 2) << console.text();
    EXPECT_EQ(site.remaining("seller3"), 0);
    EXPECT_EQ(console.completions(1), 1) << console.text();
    EXPECT_EQ(console.completions(2), 1) << console.text();
    EXPECT_EQ(site.unnamed_deletes(), 0);
    common_data.frm_main->close();
    ASSERT_TRUE(wait_until([] { return common_data.frm_main.isNull(); }, 90s));
}

// A WebDriver endpoint that tells no DevTools address: every command goes
// through to a real ChromeDriver, but the new session's capabilities come
// back without "goog:chromeOptions", and the browser's own commands
// ("goog/cdp/execute") are unknown, as at an endpoint that keeps the
// browser's protocol to itself.
struct TellsNoDevTools {
    Endpoint driver{Kind::Driver};
    httplib::Server relay;
    std::thread serving;
    std::string url;

    TellsNoDevTools() {
        const auto forward = [this](const httplib::Request& req, httplib::Response& res) {
            if (req.path.ends_with("/goog/cdp/execute")) {
                res.status = 404;
                res.set_content(R"({"value":{"error":"unknown command","message":"unknown command: )" + req.path +
                                    R"(","stacktrace":""}})",
                                "application/json; charset=utf-8");
                return;
            }
            const auto at = driver.url.find("//");
            httplib::Client c(driver.url.substr(at + 2));
            c.set_read_timeout(std::chrono::seconds(300));
            httplib::Result r = req.method == "POST"     ? c.Post(req.path, req.body, "application/json")
                                : req.method == "DELETE" ? c.Delete(req.path)
                                                         : c.Get(req.path);
            if (!r) {
                res.status = 502;
                return;
            }
            std::string body = r->body;
            if (req.method == "POST" && req.path == "/session") {
                auto reply = nlohmann::json::parse(body, nullptr, false);
                if (reply.is_object() && reply.contains("value") && reply["value"].contains("capabilities"))
                    reply["value"]["capabilities"].erase("goog:chromeOptions");
                body = reply.dump();
            }
            res.status = r->status;
            res.set_content(body, "application/json; charset=utf-8");
        };
        relay.Get(".*", forward);
        relay.Post(".*", forward);
        relay.Delete(".*", forward);
        const int port = relay.bind_to_any_port("127.0.0.1");
        url = "http://127.0.0.1:" + std::to_string(port);
        serving = std::thread([this] { relay.listen_after_bind(); });
        while (!relay.is_running()) std::this_thread::sleep_for(10ms);
    }
    ~TellsNoDevTools() {
        relay.stop();
        serving.join();
    }
};

class WithoutDevTools : public testenv::SiteTest {};

// Where nothing can hold the delete outside the page, nothing is deleted:
// the relists run, and the pass ends at its first delete, saying why. The
// page's watch, which such an endpoint will not put in at each page's
// start, goes into the page as the tool is about to click: each relist is
// still known as sent.
TEST_F(WithoutDevTools, RelistsRunAndNothingIsDeleted) {
    TellsNoDevTools endpoint;
    ASSERT_TRUE(endpoint.driver.ready());
    common_data.webdriver_url = endpoint.url;
    testenv::MessageBoxCatcher boxes;
    add_account(1, fake::items(2) + fake::items(2, fake::ItemKind::Unrelistable));
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    ASSERT_TRUE(wait_until([] { return testenv::all_switched(true); }, 240s)) << console.text();
    EXPECT_TRUE(site.deletes().empty()) << console.text();
    ASSERT_EQ(site.relists().size(), 2u) << console.text();
    EXPECT_EQ(site.remaining("seller2"), 2);
    EXPECT_TRUE(console.has_line_starting("アカウント2: 削除できませんでした（WebDriver の接続先が、削除の送信をブラウザーの中で確かめる接続"))
        << console.text();
    EXPECT_EQ(console.completions(1), 0);
    common_data.frm_main->close();
    ASSERT_TRUE(wait_until([] { return common_data.frm_main.isNull(); }, 90s));
    common_data.webdriver_url.clear();
}

// The site check at such an endpoint checks every element up to the first
// bulk click, says why it stops there, and sends nothing.
TEST_F(WithoutDevTools, TheSiteCheckStopsBeforeTheFirstBulkClick) {
    TellsNoDevTools endpoint;
    ASSERT_TRUE(endpoint.driver.ready());
    common_data.webdriver_url = endpoint.url;
    add_account(1, fake::items(2) + fake::items(2, fake::ItemKind::Unrelistable));
    testenv::TempDir reports{"site-check"};
    const auto checked = check_site({1}, false, reports.path / "report");
    EXPECT_EQ(checked.status, 1) << console.text();
    EXPECT_TRUE(console.has_line_starting("アカウント2: ✗ ブラウザーの中で送信を止める接続（DevTools）（default.ini の [WEBDRIVER] の接続先が"))
        << console.text();
    for (const char* line : {"アカウント2: ✓ 一覧の行（4 行", "アカウント2: ✓ 一覧の見出し（.aid.header）（あります）",
                             "アカウント2: ✓ 出品ボタン（.btn.btn-primary）（あります）",
                             "アカウント2: ✓ 削除ボタン（.deleteButton.btn.btn-danger）（あります）"})
        EXPECT_TRUE(console.has_line_starting(line)) << line << "\n" << console.text();
    EXPECT_FALSE(console.has_line_starting("アカウント2: ✓ 見出しのクリックで選ばれた行")) << "a bulk step was taken";
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
    common_data.webdriver_url.clear();
}

// The endpoint carries out a session's commands one at a time: closing while
// the browser waits for a slow page must still end the session, once that
// page is done, and not give up after a moment.
TEST_P(BusyEndpoint, ClosingWhileTheBrowserIsBusyEndsTheSession) {
    add_account(0, fake::items(3));
    QTest::mouseClick(common_data.Btn_now, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return site.successful_logins("seller1") == 1; }, 120s)) << console.text();
    site.hold_list(true);
    ASSERT_TRUE(wait_until([&] { return site.held_requests() > 0; }, 120s)) << console.text();
    const auto ids = session_ids();
    ASSERT_EQ(ids.size(), 1u);

    // The page comes six seconds after the window was closed.
    std::thread answer([this] {
        std::this_thread::sleep_for(6s);
        site.hold_list(false);
    });
    const auto t0 = std::chrono::steady_clock::now();
    common_data.frm_main->close();
    ASSERT_TRUE(wait_until([] { return common_data.frm_main.isNull(); }, 90s));
    const auto took = std::chrono::steady_clock::now() - t0;
    answer.join();
    std::cout << GetParam().name << ": the busy session ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the window closed\n";
    EXPECT_EQ(endpoint->open_sessions(ids), 0) << "the session was left open on the endpoint";
    EXPECT_GE(took, 5s) << "the browser was not busy: the test shows nothing";
    ASSERT_TRUE(wait_until(testenv::browsers_free, 60s));
    for (const auto& line : console.lines()) EXPECT_EQ(line.find("失敗"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, GatedDelete,
                         ::testing::Values(EndpointCase{"own_driver", Kind::Own},
                                           EndpointCase{"chromedriver", Kind::Driver},
                                           EndpointCase{"selenium_grid", Kind::Grid}),
                         testenv::case_name);
INSTANTIATE_TEST_SUITE_P(Table, PassThrough,
                         ::testing::Values(EndpointCase{"own_driver", Kind::Own},
                                           EndpointCase{"chromedriver", Kind::Driver},
                                           EndpointCase{"selenium_grid", Kind::Grid}),
                         testenv::case_name);
INSTANTIATE_TEST_SUITE_P(Table, BusyEndpoint,
                         ::testing::Values(EndpointCase{"chromedriver", Kind::Driver},
                                           EndpointCase{"selenium_grid", Kind::Grid}),
                         testenv::case_name);

}  // namespace
