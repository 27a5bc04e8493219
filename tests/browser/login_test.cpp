#include "common_func.h"
#include "relist.h"
#include "platform/process.h"
#include "platform/system.h"
#include "test_env.h"
#include "case_name.h"

#include <memory>
#include <ostream>
#include <stdexcept>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {


const char* const secret = "Pw-7f3kq%9";

class LoginTest : public testenv::SiteTest {
protected:
    void SetUp() override {
        SiteTest::SetUp();
        site.add_account("seller1", secret, fake::items(3));
    }
    void TearDown() override {
        EXPECT_EQ(console.text().find(secret), std::string::npos) << "the password reached the console";
        SiteTest::TearDown();
    }
    bool alive(int a) {
        try {
            window_handle_of(a);
            return true;
        } catch (const wd::Error&) {
            return false;
        }
    }
};

// What the login form is given, what the site was sent and what the
// console says; an empty ID is typed as nothing and the form still sent.
struct LoginCase {
    const char* name;
    const char* id;
    bool right_password;
    bool logged_in;
};
inline void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginOutcome : public LoginTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginOutcome, IsWhatTheSiteSays) {
    const auto& c = GetParam();
    set_account(0, c.id, c.right_password ? secret : "wrong");
    set_driver(0);
    EXPECT_EQ(login(0), c.logged_in);
    ASSERT_EQ(site.logins().size(), 1u) << "the form is sent once";
    EXPECT_EQ(site.logins()[0].account, c.id);
    EXPECT_EQ(site.logins()[0].success, c.logged_in);
    EXPECT_EQ(console.lines(), c.logged_in ? std::vector<std::string>{} : std::vector<std::string>{"ログイン失敗"});
    EXPECT_TRUE(alive(0)) << "the browser stays open either way";
}

INSTANTIATE_TEST_SUITE_P(Table, LoginOutcome,
                         ::testing::Values(LoginCase{"right_password", "seller1", true, true},
                                           LoginCase{"wrong_password", "seller1", false, false},
                                           LoginCase{"empty_id", "", true, false}),
                         testenv::case_name);

struct MissingCase {
    const char* name;
    fake::LoginFault fault;
    const char* message;
};
// Names the case in test listings.
inline void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingElement : public LoginTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingElement, EachStepHasItsMessage) {
    site.set_login_fault(GetParam().fault);
    set_account(0, "seller1", secret);
    set_driver(0);
    EXPECT_FALSE(login(0));
    EXPECT_EQ(console.lines(), std::vector<std::string>{GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(Table, MissingElement,
                         ::testing::Values(MissingCase{"username", fake::LoginFault::NoUsername, "ID入力が見つからない"},
                                           MissingCase{"next", fake::LoginFault::NoNextButton, "次へボタンが見つからない"},
                                           MissingCase{"password", fake::LoginFault::NoPassword,
                                                       "パスワード入力欄が見つからない"},
                                           MissingCase{"login_button", fake::LoginFault::NoLoginButton,
                                                       "ログインボタンが見つからない"}),
                         testenv::case_name);

TEST_F(LoginTest, SiteThatCannotBeReachedEndsTheLoginBeforeItsFirstStep) {
    // Chrome shows its own error page for a port it will not open; the
    // navigation itself succeeds. The login ends there, saying the site
    // could not be opened, rather than looking for its fields on Chrome's
    // page and blaming the ID.
    common_data.target_url = "http://127.0.0.1:9/mypage";
    set_account(0, "seller1", secret);
    set_driver(0);
    try {
        login(0);
        FAIL() << "the login went on: " << console.text();
    } catch (const BrowserStartError& e) {
        EXPECT_NE(e.reason.find("出品管理サイトを開けませんでした。"), std::string::npos) << e.reason;
        EXPECT_NE(std::string(e.what()).find("ERR_UNSAFE_PORT"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(console.lines().empty()) << console.text();
    EXPECT_TRUE(site.logins().empty());
}

// The browser refuses to go to the site: the reason says whether the
// address built into the program or the connection is to blame.
struct NavigationCase {
    const char* name;
    const char* target;
    const char* told;
    const char* not_told;
};
inline void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.name; }

class NavigationFails : public LoginTest, public ::testing::WithParamInterface<NavigationCase> {};

bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

// A server on this computer that speaks TLS with a certificate nothing
// trusts, as a site whose certificate has lapsed or been replaced.
struct UntrustedTlsServer {
    testenv::TempDir dir{"untrusted-tls"};
    int port = proc::free_loopback_port();
    proc::ChildProcess server;
    UntrustedTlsServer() {
        using namespace std::chrono_literals;
        const auto key = (dir.path / "key.pem").string(), cert = (dir.path / "cert.pem").string();
        const auto made = proc::run_capture({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                             key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                             "subjectAltName=IP:127.0.0.1"},
                                            60s);
        if (made.exit_code != 0) throw std::runtime_error("openssl could not make the test certificate");
        server = proc::ChildProcess::spawn({"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept",
                                            "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key});
        testenv::wait_until([&] { return port_open(port) || !server.running(); }, 30s);
    }
};

// "{refused}" stands for a port on this computer where nothing listens,
// "{untrusted}" for the server above.
std::string target_of(const std::string& written, std::unique_ptr<UntrustedTlsServer>& tls) {
    if (const auto at = written.find("{refused}"); at != std::string::npos)
        return std::string(written).replace(at, 9, std::to_string(proc::free_loopback_port()));
    if (const auto at = written.find("{untrusted}"); at != std::string::npos) {
        tls = std::make_unique<UntrustedTlsServer>();
        return std::string(written).replace(at, 11, std::to_string(tls->port));
    }
    return written;
}

TEST_P(NavigationFails, IsABrowserStartErrorThatNamesTheCause) {
    std::unique_ptr<UntrustedTlsServer> tls;
    common_data.target_url = target_of(GetParam().target, tls);
    set_account(0, "seller1", secret);
    set_driver(0);
    try {
        login(0);
        FAIL() << "the login went on: " << console.text();
    } catch (const BrowserStartError& e) {
        EXPECT_NE(e.reason.find(GetParam().told), std::string::npos) << e.reason;
        EXPECT_EQ(e.reason.find(GetParam().not_told), std::string::npos) << e.reason;
    }
    EXPECT_TRUE(console.lines().empty()) << "no login step was tried: " << console.text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationFails,
    ::testing::Values(
        // No such port: the browser refuses to go there.
        NavigationCase{"no_such_port", "http://127.0.0.1:99999/mypage", "出品管理サイトを開けませんでした。インターネット接続",
                       "組み込まれた"},
        // The site's own trouble is told as the site's, naming it, never as
        // the browser's or the connection's.
        NavigationCase{"site_refuses_the_connection", "http://127.0.0.1:{refused}/mypage",
                       "）が接続を受け付けませんでした。サイトが止まっているか、メンテナンス中の可能性があります。",
                       "インターネット接続を確認して"},
        NavigationCase{"site_certificate_not_trusted", "https://127.0.0.1:{untrusted}/mypage",
                       "）の証明書を確かめられなかったため、サイトを開きませんでした。", "インターネット接続を確認して"},
        // A name that can never resolve, as the placeholder origin.
        NavigationCase{"no_such_name", "https://listing-site.invalid/mypage",
                       "出品管理サイトのアドレス（https://listing-site.invalid）が見つかりませんでした。"
                       "このプログラムに組み込まれたサイトのアドレスが正しくありません。",
                       "インターネット接続を確認してから"}),
    testenv::case_name);

TEST_F(LoginTest, LivenessFollowsTheSession) {
    EXPECT_FALSE(alive(1)) << "a slot that never held a session";

    set_driver(0);
    EXPECT_TRUE(alive(0));
    const int pid = session_of(0)->driver_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testenv::process_group_alive(pid));
    quit_session(0);
    EXPECT_FALSE(alive(0)) << "a quit session";
    EXPECT_TRUE(testenv::process_group_gone(pid)) << "driver or browser outlived the quit";

    set_driver(1);
    testenv::close_browser_window(1);
    EXPECT_FALSE(alive(1)) << "the browser window was closed";

    set_driver(2);
    const int third = session_of(2)->driver_pid();
    ASSERT_GT(third, 0);
    ::kill(third, SIGKILL);
    EXPECT_FALSE(alive(2)) << "the driver is gone";
}

TEST_F(LoginTest, DriverThatDiesAtStartLeavesTheSlotUsable) {
    const auto browser = drv::find_browser(common_data.installer);
    ASSERT_TRUE(browser);
    // A "driver" that reports the right version and then cannot serve.
    const std::string fake_driver = "/tmp/dead-driver-" + std::to_string(::getpid());
    std::ofstream(fake_driver) << "#!/bin/sh\necho 'ChromeDriver " << browser->version << "'\n";
    std::filesystem::permissions(fake_driver, std::filesystem::perms::owner_all);
    const auto saved = common_data.installer;
    common_data.installer.driver_candidates = {fake_driver};
    EXPECT_THROW(set_driver(0), BrowserStartError);
    EXPECT_FALSE(alive(0)) << "the failed session reads as not alive";
    common_data.installer = saved;
    std::filesystem::remove(fake_driver);

    // The next attempt replaces it and works.
    set_account(0, "seller1", secret);
    set_driver(0);
    EXPECT_TRUE(login(0));
}

TEST_F(LoginTest, QuitFromAnotherThreadDuringACommand) {
    set_driver(0);
    auto s = session_of(0);
    const int pid = s->driver_pid();
    ASSERT_GT(pid, 0);
    // The site holds the page back for a minute: the command is under way
    // in the browser when the quit comes, and only a quit that cuts it
    // short ends it in time.
    site.hold_list(true);
    std::atomic<bool> failed{false};
    std::thread worker([&] {
        try {
            wd::navigate(s->session(), site.origin() + "/closed");
        } catch (const wd::Error&) {
            failed = true;
        }
    });
    ASSERT_TRUE(testenv::wait_until([&] { return site.held_requests() > 0; }, std::chrono::seconds(30))) << "the command was not sent";
    const auto t0 = std::chrono::steady_clock::now();
    quit_session(0);
    worker.join();
    EXPECT_TRUE(failed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    EXPECT_TRUE(testenv::process_group_gone(pid));
}

// With a WebDriver endpoint set, the tool neither looks for a browser nor
// installs or starts a driver: the endpoint does all of that.
class WebDriverUrlTest : public LoginTest {
protected:
    void SetUp() override {
        LoginTest::SetUp();
        saved = common_data.installer;
        common_data.installer.browser_candidates = {"/nonexistent/chrome"};
        common_data.installer.driver_candidates = {driver.script.string()};
        common_data.installer.distribution_url = "http://127.0.0.1:1/never-asked";
        common_data.installer.cache_dir = cache.string();
    }
    void TearDown() override {
        common_data.webdriver_url.clear();
        common_data.installer = saved;
        EXPECT_TRUE(std::filesystem::is_empty(cache)) << "a driver was installed";
        EXPECT_FALSE(driver.started()) << "the tool started a driver of its own";
        LoginTest::TearDown();
    }
    drv::InstallerConfig saved;
    testenv::RecordingDriver driver;  // at hand, and never to be used
    testenv::TempDir temp{"wd-url-cache"};
    const std::filesystem::path cache = temp.path;
};

// The user's driver, at the root of its address or under a path of its
// own (a grid's /wd/hub).
class RunningDriver : public WebDriverUrlTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunningDriver, LogsInThroughIt) {
    const int port = proc::free_loopback_port();
    const std::string path = GetParam();
    std::vector<std::string> args{"/usr/bin/chromedriver", "--port=" + std::to_string(port)};
    if (!path.empty()) args.push_back("--url-base=" + path);
    auto driver = proc::ChildProcess::spawn(args);
    common_data.webdriver_url = "http://127.0.0.1:" + std::to_string(port) + path;
    // The user's driver runs before the tool turns to it.
    wd::CurlTransport t(std::chrono::seconds(5));
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        try {
            ready = wd::status(t, common_data.webdriver_url).value("ready", false);
        } catch (const wd::Error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(ready) << "the driver did not start at " << common_data.webdriver_url;
    set_account(0, "seller1", secret);
    set_driver(0);
    ASSERT_TRUE(login(0));
    ASSERT_EQ(site.logins().size(), 1u);
    EXPECT_TRUE(site.logins()[0].success);

    // Quitting ends the browser's session, never the user's driver.
    const std::string id = session_of(0)->session().id;
    quit_session(0);
    EXPECT_TRUE(driver.running()) << "the tool stopped a driver it did not start";
    EXPECT_THROW(wd::execute(t, common_data.webdriver_url, "GET", "/session/" + id + "/url"), wd::WebDriverError)
        << "the session outlived quit";
}

INSTANTIATE_TEST_SUITE_P(Table, RunningDriver, ::testing::Values("", "/wd/hub"), [](const auto& info) {
    return std::string(*info.param ? "under_a_path" : "at_the_root");
});

TEST_F(WebDriverUrlTest, UnreachableEndpointIsToldAndStartsNothing) {
    common_data.webdriver_url = "http://127.0.0.1:" + std::to_string(proc::free_loopback_port());
    const auto t0 = std::chrono::steady_clock::now();
    try {
        set_driver(0);
        FAIL() << "no error";
    } catch (const BrowserStartError& e) {
        EXPECT_NE(e.reason.find("[WEBDRIVER] の url（" + common_data.webdriver_url + "）"), std::string::npos)
            << e.reason;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "a dead endpoint is not waited for";
    EXPECT_TRUE(session_of(0)->ended());
}

// As root, Chrome starts only with its sandbox off: the message says so,
// and how the build passes the switch, not to close Chrome.
TEST_F(LoginTest, RootWithoutTheSandboxSwitchIsNamed) {
    if (!sys::runs_as_root()) GTEST_SKIP() << "not running as root: Chrome starts with its sandbox here";
    const auto saved = common_data.browser_args;
    std::erase(common_data.browser_args, std::string("--no-sandbox"));
    try {
        set_driver(0);
        FAIL() << "Chrome started as root without --no-sandbox";
    } catch (const BrowserStartError& e) {
        EXPECT_EQ(e.reason.rfind("このプログラムが管理者（root）として動いているため、Chrome を起動できませんでした。", 0), 0u)
            << e.reason;
        EXPECT_NE(e.reason.find("OSVENKA_BROWSER_ARGS に --no-sandbox を加えて"), std::string::npos) << e.reason;
    }
    common_data.browser_args = saved;
    EXPECT_FALSE(alive(0));
}

// Without a network (the night's short outage), no name resolves: that
// is no wrong address built into the program, and the resolver tells the
// two apart. The login runs in a network
// of its own that has only loopback, so the site and the browser work and
// the name server cannot be reached.
TEST_F(LoginTest, NoNetworkIsNotAWrongAddress) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto result = proc::run_capture({"/usr/bin/unshare", "-n", "/bin/sh", "-c",
                                           "ip link set lo up && exec \"$0\" --gtest_also_run_disabled_tests "
                                           "--gtest_filter=OfflineChild.DISABLED_*",
                                           self},
                                          std::chrono::seconds(120));
    if (result.exit_code != 0 && result.output.find("[ RUN") == std::string::npos)
        GTEST_SKIP() << "no network namespace of our own here: " << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

class OfflineChild : public LoginTest {};

// Run as a child by the test above, never by CTest.
TEST_F(OfflineChild, DISABLED_NameThatDoesNotResolve) {
    ASSERT_EQ(sys::look_up("localhost"), sys::NameLookup::Found);
    ASSERT_EQ(sys::look_up("listing-site.invalid"), sys::NameLookup::NoAnswer);
    common_data.target_url = "https://listing-site.invalid/mypage";
    set_account(0, "seller1", secret);
    set_driver(0);
    try {
        login(0);
        FAIL() << "the login went on: " << console.text();
    } catch (const BrowserStartError& e) {
        // The browser may tell "no connection" itself, or only that the
        // name did not resolve; either way the connection is named.
        EXPECT_NE(e.reason.find("インターネット接続を確"), std::string::npos) << e.reason;
        EXPECT_EQ(e.reason.find("組み込まれたサイトのアドレスが正しく"), std::string::npos) << e.reason;
    }
}

TEST_F(LoginTest, NoBrowserStartsOnceShutdownHasBegun) {
    // A worker reaching set_driver after the window began to close (and
    // after shutdown looked at the slots) must not leave a browser behind.
    testenv::RecordingDriver driver;
    const auto saved = common_data.installer;
    common_data.installer.driver_candidates = {driver.script.string()};
    common_data.flag_closing = true;
    EXPECT_THROW(set_driver(0), BrowserStartError);
    const auto s = session_of(0);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->ended());
    EXPECT_FALSE(driver.started()) << "a driver was started";
    common_data.installer = saved;
}

}  // namespace
