// The Windows build of the program under Wine: its window from a folder
// with a Japanese name, the box for a broken settings file, a relisting
// pass through a ChromeDriver of the test's own (a Windows program under
// Wine cannot manage a Linux driver as its child), and its end.
// Before the X11 headers, whose macros (Success) clash with its names.
#include <httplib.h>

#include "platform/system.h"
#include "program_env.h"

#include <QWidget>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testenv::Display;
using testenv::find_window;
using testenv::wait_until;

// One Wine prefix for all cases: the first start of a new one takes long.
const fs::path wine_prefix = fs::path(OSVENKA_WINE_PREFIX);

// Account 1 of the site, reached through a WebDriver endpoint on a port of
// the test's own.
std::string settings_with_endpoint(int port) {
    return "[LOGIN]\nid1 = seller1\npassword1 = Pw-7q%%9z\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\n"
           "password4 =\n[WEBDRIVER]\nurl = http://127.0.0.1:" +
           std::to_string(port) + "\n";
}

// The keys that tick account 1 (it has the focus) and press "処理開始" of
// the immediate run: the Tab presses between them are counted along the
// same window's focus chain here.
std::vector<std::string> keys_to_run_account_1_now() {
    std::vector<std::string> keys{"space"};
    int n = 0;
    QWidget* w = common_data.Cb_account[0];
    while (w && w != common_data.Btn_now.data() && n < 100) {
        w = w->nextInFocusChain();
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) ++n;
    }
    keys.insert(keys.end(), static_cast<size_t>(n), "Tab");
    keys.push_back("space");
    return keys;
}

class WindowsProgramTest : public testenv::ProgramTest {
protected:
    explicit WindowsProgramTest(std::string source = OSVENKA_WINDOWS_EXE)
        : ProgramTest({.source = std::move(source),
                       .file_name = "osvenka.exe",
                       .launcher = {OSVENKA_WINE_RUN, wine_prefix.string()},
                       .folder_name = "出品ツール",
                       .start_limit = 240s,
                       .run_limit = 600s}) {}

    // The day's log, where a Windows program keeps it (%LOCALAPPDATA%); the
    // demo keeps its own state folder.
    std::string log_text(const char* state = "osvenka") const {
        std::string all;
        const fs::path users = wine_prefix / "drive_c" / "users";
        if (!fs::exists(users)) return all;
        for (const auto& user : fs::directory_iterator(users)) {
            const fs::path logs = user.path() / "AppData" / "Local" / state / "log";
            if (!fs::exists(logs)) continue;
            for (const auto& f : fs::directory_iterator(logs)) {
                std::ifstream in(f.path(), std::ios::binary);
                all.append(std::istreambuf_iterator<char>(in), {});
            }
        }
        return all;
    }
    static std::string command_of(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string cmd(std::istreambuf_iterator<char>(in), {});
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        return cmd;
    }
    // Wine's own server and services, which stay for the prefix's next
    // program (the server a minute, see cmake/wine-run).
    static bool wines_own(const std::string& cmd) {
        return cmd.find("wineserver") != std::string::npos || cmd.starts_with("C:\\windows\\system32\\");
    }
    // Wine ends with the case: its server, and the services it started.
    void TearDown() override {
        proc::run_capture({"env", "WINEPREFIX=" + wine_prefix.string(), "wineserver", "-k"}, 60s);
        EXPECT_TRUE(wait_until(
            [&] {
                for (const int pid : started_processes())
                    if (wines_own(command_of(pid))) return false;
                return true;
            },
            30s))
            << "Wine outlived its server";
        ProgramTest::TearDown();
    }
    void SetUp() override {
        ProgramTest::SetUp();
        // Each case reads only the log lines it caused, whichever user
        // Wine runs the program as.
        const fs::path users = wine_prefix / "drive_c" / "users";
        std::error_code ec;
        if (fs::exists(users))
            for (const auto& user : fs::directory_iterator(users, ec))
                fs::remove_all(user.path() / "AppData" / "Local" / "osvenka", ec);
    }
    // Waits for the program and everything Wine started for it to end.
    // Processes of the test's own (a driver it started, in its own group)
    // are not the program's.
    proc::RunResult wait_for_end(std::future<proc::RunResult>& run, std::chrono::seconds limit,
                                 int own_group = 0) {
        if (run.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the program did not end";
            return {};
        }
        auto result = run.get();
        const auto left_behind = [&] {
            std::vector<int> left;
            const auto all = testenv::processes();
            for (const int pid : started_processes()) {
                const auto p = std::find_if(all.begin(), all.end(), [&](const auto& q) { return q.pid == pid; });
                if (wines_own(command_of(pid))) continue;
                if (own_group <= 0 || p == all.end() || p->pgrp != own_group) left.push_back(pid);
            }
            return left;
        };
        if (!wait_until([&] { return left_behind().empty(); }, 30s)) {
            std::string left;
            for (const int pid : left_behind()) left += "\n  " + std::to_string(pid) + ": " + command_of(pid);
            ADD_FAILURE() << "Wine or the program outlived it:" << left;
        }
        return result;
    }
    // The window's texts as a reader sees them: a screenshot of it, read by
    // OCR (Qt draws its own controls, so no other tool can ask Wine for them).
    // Its left part, where the labels and the status stand: a button far to
    // the right on the status line breaks the OCR's reading of that line.
    std::string read_window(Window w) const {
        const std::string cmd = "import -display " + display + " -window " + std::to_string(w) +
                                " -crop 60%x100%+0+0 -resize 300% -colorspace Gray png:- | tesseract - - -l jpn 2>/dev/null";
        std::string text = proc::run_capture({"/bin/sh", "-c", cmd}, 60s).output;
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    }
};

TEST_F(WindowsProgramTest, WindowOpensFromAJapaneseFolderAndClosesWithStatusZero) {
    auto [x, run, w] = open_program();
    ASSERT_TRUE(x.dpy);
    ASSERT_NE(w, 0u) << "no window titled Osvenka";
    std::string seen;
    EXPECT_TRUE(wait_until([&] { return (seen = read_window(w)).find("待機中") != std::string::npos; }, 60s))
        << "the status is not legible: " << seen;
    close_window(x.dpy, w);
    const auto result = wait_for_end(run, 60s);
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// A second start while the tool runs ends at once with status 0, and the
// first window comes forward above a window that covered it.
TEST_F(WindowsProgramTest, ASecondCopyEndsWithStatusZeroAndBringsTheFirstForward) {
    auto [x, first, w] = open_program();
    ASSERT_TRUE(x.dpy);
    ASSERT_NE(w, 0u) << "no window titled Osvenka";
    const Window cover = XCreateSimpleWindow(x.dpy, DefaultRootWindow(x.dpy), 0, 0, 1280, 1024, 0, 0, 0);
    XMapRaised(x.dpy, cover);
    XSync(x.dpy, False);
    ASSERT_FALSE(testenv::stacked_above(x.dpy, w, cover));

    auto second = launch();
    ASSERT_EQ(second.wait_for(120s), std::future_status::ready) << "the second copy did not end";
    const auto result = second.get();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(wait_until([&] { return testenv::stacked_above(x.dpy, w, cover); }, 30s))
        << "the first window did not come forward";
    XDestroyWindow(x.dpy, cover);
    XSync(x.dpy, False);
    EXPECT_NE(log_text().find("Osvenka はすでに起動しています。開いている画面を前面に出しました。"), std::string::npos)
        << log_text();
    close_window(x.dpy, w);
    EXPECT_EQ(wait_for_end(first, 60s).exit_code, 0);
}

TEST_F(WindowsProgramTest, BrokenSettingsFileShowsItsBoxAndEndsWithStatusOne) {
    write_settings("[LOGIN]\nid1 = seller1\npassword1 = Pw-7q%%9z\nthis line is no entry\n");
    auto [x, run, box] = open_program("確認");
    ASSERT_TRUE(x.dpy);
    ASSERT_NE(box, 0u) << "no box";
    close_window(x.dpy, box);
    const auto result = wait_for_end(run, 60s);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    const std::string log = log_text();
    EXPECT_NE(log.find("出品ツール"), std::string::npos) << "the message names the file's Japanese folder:\n" << log;
    EXPECT_NE(log.find("4行目"), std::string::npos) << log;
    EXPECT_EQ(log.find("Pw-7q"), std::string::npos) << "the password reached the log";
}

TEST_F(WindowsProgramTest, RelistsThroughTheWebDriverUrlAndClosesTheBrowserWhenTheSessionEnds) {
    fake::Site site(testenv::port_of(OSVENKA_SITE_ORIGIN));
    site.add_account("seller1", testenv::program_password, fake::items(4));
    const int port = proc::free_loopback_port();
    auto driver = proc::ChildProcess::spawn({"/usr/bin/chromedriver", "--port=" + std::to_string(port)});
    write_settings(settings_with_endpoint(port));
    auto [x, run, w] = open_program();
    ASSERT_TRUE(x.dpy);
    ASSERT_NE(w, 0u) << "no window titled Osvenka";

    type(x.dpy, w, keys_to_run_account_1_now());
    const bool done = wait_until([&] { return log_text().find("アカウント1が再出品処理を完了") != std::string::npos; }, 300s);
    EXPECT_TRUE(done) << "the pass did not finish:\n" << log_text();
    EXPECT_TRUE(testenv::healthy_pass(site, "seller1", 4, "800"));
    const std::string log = log_text();
    for (const char* line : {"今すぐ 処理開始ボタン押下", "ログインを完了", "num_remaining = 全4件"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " is missing from the log:\n" << log;
    EXPECT_EQ(log.find("Pw-7q"), std::string::npos) << "the password reached the log";

    // The browser stays open for the next run, until Windows ends the
    // session (log-off, shut-down): then the program closes it, as when its
    // window is closed, before Windows ends the program.
    const auto browsers = [pid = driver.pid()] {
        int n = 0;
        for (const auto& p : testenv::processes()) n += p.ppid == pid && p.state != 'Z';
        return n;
    };
    EXPECT_GT(browsers(), 0) << "no browser open on the driver";
    const auto ended = proc::run_capture({"env", "DISPLAY=" + display, OSVENKA_WINE_RUN, wine_prefix.string(), "wineboot",
                                          "--end-session"},
                                         120s);
    EXPECT_EQ(ended.exit_code, 0) << ended.output;
    EXPECT_TRUE(wait_until([&] { return browsers() == 0; }, 30s)) << "the browser outlived the session";
    ASSERT_GT(driver.pid(), 0);
    wait_for_end(run, 60s, driver.pid());
    EXPECT_TRUE(driver.running()) << "the program stopped a driver it did not start";

    // The pass is in the history the Windows build of SQLite keeps.
    std::vector<testenv::HistoryRow> rows;
    for (const auto& user : fs::directory_iterator(wine_prefix / "drive_c" / "users"))
        for (auto& r : testenv::history_rows(user.path() / "AppData" / "Local" / "osvenka" / "history.sqlite3")) {
            EXPECT_GT(r.started, 0) << "a pass without its start";
            r.started = 0;  // the time of day the pass began is the machine's, not the test's
            rows.push_back(r);
        }
    EXPECT_EQ(rows, (std::vector<testenv::HistoryRow>{{"completed", "", "seller1", 4}}));
}

// A zip unpacked as Explorer would, into a folder of the build's own; the
// zip's one folder.
[[maybe_unused]] fs::path unpack(const std::string& zip, const std::string& folder) {
    const fs::path to = fs::path(OSVENKA_WINE_PREFIX).parent_path() / folder;
    fs::remove_all(to);
    fs::create_directories(to);
    const auto r = proc::run_capture(
        {"python3", "-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", zip, to.string()},
        60s);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return to / "osvenka";
}

[[maybe_unused]] std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The browser arguments a program was built with, as the packing script's
// guard reads them: the program's own texts name --no-sandbox too.
[[maybe_unused]] std::string built_browser_args(const fs::path& program) {
    const std::string text = file_text(program);
    const std::string open = "<osvenka-browser-args>", close = "</osvenka-browser-args>";
    const auto at = text.find(open);
    const auto end = at == std::string::npos ? at : text.find(close, at);
    EXPECT_NE(end, std::string::npos) << program << " holds no marked browser arguments";
    if (end == std::string::npos) return "(none)";
    return text.substr(at + open.size(), end - at - open.size());
}

#ifdef OSVENKA_WINDOWS_DEMO_ZIP
// The demo zip as a seller tries it first: unpacked into a folder with a
// Japanese name, the tool started from it starts the demo site beside it;
// account 1's pass completes against that site, and closing the tool ends
// the site too. The zip's own osvenka.exe is swapped for the same build
// with the tests' browser arguments (Chromium refuses to run as root
// without them), and there being no Chrome for Windows under Wine, its
// default.ini gets the address of a ChromeDriver of the test's own.
class DemoZipTest : public WindowsProgramTest {
protected:
    DemoZipTest() : WindowsProgramTest(OSVENKA_WINDOWS_DEMO_EXE) {}
};

TEST_F(DemoZipTest, RunsAccountOneAgainstItsOwnSiteAndEndsIt) {
    const fs::path zip = unpack(OSVENKA_WINDOWS_DEMO_ZIP, "unpacked-demo");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(zip)) names.push_back(sys::utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"default.ini", "osvenka-demo-site.exe", "osvenka.exe", "translations",
                                               "はじめに.txt"}));
    EXPECT_TRUE(fs::exists(zip / "translations" / "qtbase_ja.qm")) << "Qt's own texts in Japanese";
    EXPECT_EQ(built_browser_args(zip / "osvenka.exe"), "");
    EXPECT_NE(file_text(zip / sys::u8path("はじめに.txt")).find("本物の出品管理サイトには一切つながりません"),
              std::string::npos);
    fs::copy_file(zip / "osvenka-demo-site.exe", dir / "osvenka-demo-site.exe");
    const int port = proc::free_loopback_port();
    auto driver = proc::ChildProcess::spawn({"/usr/bin/chromedriver", "--port=" + std::to_string(port)});
    write_settings(file_text(zip / "default.ini") + "[WEBDRIVER]\r\nurl = http://127.0.0.1:" + std::to_string(port) +
                   "\r\n");
    Display x(display);
    ASSERT_TRUE(x.dpy);
    const auto started = std::chrono::steady_clock::now();
    auto run = launch();
    // The demo's own title: the keys typed go to that window.
    const Window w = wait_for_window(x.dpy, "Osvenka（デモ）");
    ASSERT_NE(w, 0u) << "no window titled Osvenka（デモ）";
    // As a seller would, once the demo's site is up: under Wine it takes
    // some seconds to start beside the tool.
    httplib::Client demo_site("127.0.0.1", testenv::port_of(OSVENKA_SITE_ORIGIN));
    ASSERT_TRUE(wait_until([&] { return static_cast<bool>(demo_site.Get("/mypage")); }, 120s))
        << "the demo site did not start\n" << log_text("osvenka-demo");
    type(x.dpy, w, keys_to_run_account_1_now());
    const bool done = wait_until([&] { return log_text("osvenka-demo").find("アカウント1が再出品処理を完了") != std::string::npos; }, 600s);
    EXPECT_TRUE(done) << "the pass did not finish:\n" << log_text("osvenka-demo");
    std::cout << "the demo's start and account 1's pass under Wine: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
    EXPECT_NE(log_text("osvenka-demo").find("num_remaining = 全350件"), std::string::npos) << "not the demo's site:\n" << log_text("osvenka-demo");
    EXPECT_EQ(log_text(), "") << "the demo wrote into the seller's own state folder";
    close_window(x.dpy, w);
    // Every process Wine started for it, the demo site among them, ends.
    EXPECT_EQ(wait_for_end(run, 60s, driver.pid()).exit_code, 0);
}
#endif

#ifdef OSVENKA_WINDOWS_ZIP
// The zip a seller downloads, built for a named site: unpacked as Explorer
// would, its program started from it. Which site it opens is read from the
// program itself, by a WebDriver endpoint of the test's own that records
// the address the program asks its browser to open.
fs::path unpacked_zip() {
    static const fs::path folder = unpack(OSVENKA_WINDOWS_ZIP, "unpacked-zip");
    return folder;
}

class SellerZipTest : public WindowsProgramTest {
protected:
    SellerZipTest() : WindowsProgramTest((unpacked_zip() / "osvenka.exe").string()) {}
};

// The zip's program beside the zip's own default.ini, as a seller first
// starts it: the file is read as it is (UTF-8, CRLF, empty logins), and the
// main window opens, not the box for a broken settings file.
TEST_F(SellerZipTest, ReadsItsOwnSettingsFileAndOpensTheMainWindow) {
    fs::copy_file(unpacked_zip() / "default.ini", dir / "default.ini", fs::copy_options::overwrite_existing);
    Display x(display);
    ASSERT_TRUE(x.dpy);
    auto run = launch();
    const Window w = wait_for_window(x.dpy);
    EXPECT_EQ(find_window(x.dpy, DefaultRootWindow(x.dpy), "確認", started_processes()), 0u) << log_text();
    ASSERT_NE(w, 0u) << "no main window:\n" << log_text();
    close_window(x.dpy, w);
    EXPECT_EQ(wait_for_end(run, 60s).exit_code, 0);
}

TEST_F(SellerZipTest, HoldsWhatASellerNeedsAndOpensItsSite) {
    const fs::path zip = unpacked_zip();
    const std::string ini = file_text(zip / "default.ini");
    const std::string readme = file_text(zip / sys::u8path("はじめに.txt"));
    EXPECT_NE(ini.find("[LOGIN]\r\nid1 =\r\n"), std::string::npos) << "default.ini with CRLF line ends: " << ini;
    for (const auto* text : {&ini, &readme}) {
        const auto lf = std::count(text->begin(), text->end(), '\n');
        size_t crlf = 0;
        for (size_t at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at + 2)) ++crlf;
        EXPECT_EQ(static_cast<size_t>(lf), crlf) << "a line ends without CR";
    }
    EXPECT_NE(readme.find(std::string("このプログラムが開く出品管理サイト: ") + OSVENKA_ZIP_ORIGIN + "\r\n"),
              std::string::npos)
        << readme;
    EXPECT_EQ(readme.find("@SITE_ORIGIN@"), std::string::npos);
    EXPECT_EQ(built_browser_args(zip / "osvenka.exe"), "") << "the tests' browser arguments reached the zip";

    // A WebDriver endpoint that answers just enough to be asked to open a
    // page, and records which.
    std::mutex mutex;
    std::vector<std::string> opened;
    httplib::Server endpoint;
    const auto answer = [](httplib::Response& res, const std::string& value) {
        res.set_content(R"({"value":)" + value + "}", "application/json; charset=utf-8");
    };
    endpoint.Get("/status", [&](const httplib::Request&, httplib::Response& res) {
        answer(res, R"({"ready":true,"message":"ready"})");
    });
    endpoint.Post("/session", [&](const httplib::Request&, httplib::Response& res) {
        answer(res, R"({"sessionId":"zip-check","capabilities":{"browserName":"chrome"}})");
    });
    endpoint.Post("/session/zip-check/url", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        opened.push_back(nlohmann::json::parse(req.body, nullptr, false).value("url", std::string("?")));
        answer(res, "null");
    });
    endpoint.Post(R"(/session/zip-check/elements?)", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        answer(res, R"({"error":"no such element","message":"none here","stacktrace":""})");
    });
    endpoint.Post(".*", [&](const httplib::Request&, httplib::Response& res) { answer(res, "null"); });
    endpoint.Get(".*", [&](const httplib::Request&, httplib::Response& res) { answer(res, "null"); });
    endpoint.Delete(".*", [&](const httplib::Request&, httplib::Response& res) { answer(res, "null"); });
    const int port = endpoint.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { endpoint.listen_after_bind(); });
    write_settings(settings_with_endpoint(port));
    Display x(display);
    ASSERT_TRUE(x.dpy);
    auto run = launch();
    const Window w = wait_for_window(x.dpy);
    EXPECT_NE(w, 0u) << "no window titled Osvenka";
    if (w) {
        type(x.dpy, w, keys_to_run_account_1_now());
        EXPECT_TRUE(wait_until(
            [&] {
                std::lock_guard lock(mutex);
                return !opened.empty();
            },
            120s))
            << "the program never asked for a page";
        close_window(x.dpy, w);
    }
    if (run.wait_for(120s) != std::future_status::ready) ADD_FAILURE() << "the program did not end";
    endpoint.stop();
    serving.join();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.front(), std::string(OSVENKA_ZIP_ORIGIN) + "/mypage");
}
#endif

}  // namespace
