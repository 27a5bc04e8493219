// The real program on the real X display: clicked like a user, closed like
// a window manager closes windows.
#include "case_name.h"
#include "program_env.h"
#include "history.h"
#include "platform/sqlite_db.h"
#include "platform/system.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::ItemKind;

using testenv::Display;
using testenv::find_window;
using testenv::port_of;
const char* const password = testenv::program_password;

class ShutdownTest : public testenv::ProgramTest {
protected:
    ShutdownTest() : ProgramTest({.source = OSVENKA_BINARY, .file_name = "osvenka", .launcher = {}}) {}

    std::filesystem::path history_file() const { return dir / "state" / "osvenka" / "history.sqlite3"; }
    std::vector<std::pair<std::string, std::string>> history_rows() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : testenv::history_rows(history_file())) out.emplace_back(r.result, r.reason);
        return out;
    }
    // The history's write-ahead log or its index beside the file: what a
    // program that ended properly has folded into the file. Asked before
    // the test reads the file, whose own reading ends with the same fold.
    bool history_log_left() const {
        const auto f = history_file().native();
        return std::filesystem::exists(f + "-wal") || std::filesystem::exists(f + "-shm");
    }
};

TEST_F(ShutdownTest, ClosingWhileIdleEndsAtOnce) {
    auto [x, run, w] = open_program();
    ASSERT_TRUE(x.dpy);
    ASSERT_NE(w, 0u);
    close_and_expect_clean_exit(x.dpy, w, run, 5s);
}

// An option the tool does not know is refused with its usage and status 2,
// and no window opens: a mistyped --test-mail must not start a run's window.
TEST_F(ShutdownTest, AnUnknownOptionIsRefusedWithTheUsage) {
    for (const char* given : {"--help", "--test-mial", "--check-site=5", "--check-site=", "--check-sites"}) {
        arguments = {given};
        auto run = launch();
        ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << given;
        const auto result = run.get();
        EXPECT_EQ(result.exit_code, 2) << given << ": " << result.output;
        EXPECT_NE(result.output.find(std::string("「") + given + "」というオプションはありません。使い方: osvenka（画面を開きます）、"
                                     "osvenka --test-mail（"),
                  std::string::npos)
            << result.output;
        EXPECT_FALSE(fs::exists(dir / "state" / "osvenka" / "history.sqlite3")) << given << ": the window opened";
    }
}

// The site check from the command line: every check on the console, the
// report beside the history, nothing sent but the login, no pass in the
// history, no window and nothing left running.
TEST_F(ShutdownTest, TheSiteCheckTellsEachCheckAndSendsNothing) {
    fake::Site site(port_of(OSVENKA_SITE_ORIGIN));
    site.add_account("seller1", password, fake::items(2) + fake::items(2, ItemKind::Unrelistable));
    arguments = {"--check-site"};
    auto run = launch();
    ASSERT_EQ(run.wait_for(300s), std::future_status::ready);
    const auto result = run.get();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("アカウント1: ✓ 再出品の送信（"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("アカウント1: 確認の結果: すべての項目を確認できました。"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find(password), std::string::npos) << "the password reached the console";
    EXPECT_TRUE(site.relists().empty());
    EXPECT_TRUE(site.deletes().empty());
    EXPECT_EQ(site.remaining("seller1"), 4);
    const std::string said = "確認の記録: ";
    const auto at = result.output.find(said);
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string report = result.output.substr(at + said.size(), result.output.find('\n', at) - at - said.size());
    EXPECT_TRUE(fs::exists(sys::u8path(report))) << report;
    EXPECT_EQ(sys::u8path(report).parent_path().parent_path(), dir / "state" / "osvenka" / "site-check");
    EXPECT_FALSE(fs::exists(history_file())) << "the check is no pass";
    EXPECT_TRUE(wait_until([&] { return started_processes().empty(); }, 10s)) << "a browser was left behind";

    // No account with an ID: nothing to check.
    write_settings("[LOGIN]\nid1 =\npassword1 =\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\npassword4 =\n");
    auto empty = launch();
    ASSERT_EQ(empty.wait_for(60s), std::future_status::ready);
    const auto nothing = empty.get();
    EXPECT_EQ(nothing.exit_code, 2) << nothing.output;
    EXPECT_NE(nothing.output.find("確認するものがありません"), std::string::npos) << nothing.output;
}

// A check asked for while the tool runs is not done beside it, and says so
// with status 2, never 0.
TEST_F(ShutdownTest, TheSiteCheckDoesNotRunBesideARunningTool) {
    fake::Site site(port_of(OSVENKA_SITE_ORIGIN));
    site.add_account("seller1", password, fake::items(2));
    auto [x, first, w] = open_program();
    ASSERT_TRUE(x.dpy);
    ASSERT_NE(w, 0u);
    arguments = {"--check-site"};
    auto second = launch();
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    const auto result = second.get();
    EXPECT_EQ(result.exit_code, 2) << result.output;
    EXPECT_NE(result.output.find("Osvenka はすでに起動しているため、サイトの確認は行いませんでした。"), std::string::npos)
        << result.output;
    EXPECT_TRUE(site.logins().empty()) << "the check logged in beside the running tool";
    close_and_expect_clean_exit(x.dpy, w, first, 30s);
}

// A second start while the tool runs opens no second window that could run
// the same accounts: it ends at once, and the first window comes forward,
// above a window that covered it.
TEST_F(ShutdownTest, ASecondStartBringsTheFirstWindowForward) {
    auto [x, first, w] = open_program();
    ASSERT_TRUE(x.dpy);
    ASSERT_NE(w, 0u);
    const Window root = DefaultRootWindow(x.dpy);
    const Window cover = XCreateSimpleWindow(x.dpy, root, 0, 0, 1280, 1024, 0, 0, 0);
    XMapRaised(x.dpy, cover);
    XSync(x.dpy, False);
    const auto window_on_top = [&] { return testenv::stacked_above(x.dpy, w, cover); };
    ASSERT_FALSE(window_on_top());

    auto second = launch();
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready) << "the second start did not end";
    const auto result = second.get();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("Osvenka はすでに起動しています。開いている画面を前面に出しました。"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("設定ファイル"), std::string::npos) << "the second copy read on: " << result.output;
    EXPECT_TRUE(testenv::wait_until(window_on_top, 10s)) << "the first window did not come forward";
    XDestroyWindow(x.dpy, cover);
    XSync(x.dpy, False);
    const auto closed = close_and_expect_clean_exit(x.dpy, w, first, 5s);
    EXPECT_EQ(closed.output.find("すでに起動"), std::string::npos);

    // Once the first has ended, a start is the first again.
    auto again = launch();
    const Window w2 = wait_for_window(x.dpy);
    ASSERT_NE(w2, 0u);
    close_and_expect_clean_exit(x.dpy, w2, again, 5s);
}

// Without a home folder there is no place for the log: the console says
// so once, and the tool runs as usual.
TEST_F(ShutdownTest, WithoutAHomeFolderTheConsoleSaysThereIsNoLog) {
    log_folder = false;
    auto [x, run, w] = open_program();
    ASSERT_TRUE(x.dpy);
    ASSERT_NE(w, 0u);
    const auto result = close_and_expect_clean_exit(x.dpy, w, run, 5s);
    const std::string notice = "ユーザーのフォルダーの場所が分からないため、ログをファイルに残しません";
    const auto first = result.output.find(notice);
    ASSERT_NE(first, std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(notice, first + 1), std::string::npos) << "said more than once";
}

TEST_F(ShutdownTest, ClosingMidPassQuitsTheBrowserAndEndsCleanly) {
    fake::Site site(port_of(OSVENKA_SITE_ORIGIN));
    // Deleting does nothing here, so the pass keeps the browser busy for a while.
    site.add_account("seller1", password, fake::items(3, ItemKind::Unrelistable),
                     fake::Faults{.deleting = {.noop = true}});
    // The tool never writes its settings file, nor touches its time.
    const auto read_settings = [&] {
        std::ifstream in(dir / "default.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The log keeps seven days: six of the eight older ones and today's.
    const fs::path logs_folder = dir / "state" / "osvenka" / "log";
    fs::create_directories(logs_folder);
    for (int day = 1; day <= 8; ++day)
        std::ofstream(logs_folder / ("osvenka-2025-01-0" + std::to_string(day) + ".log")) << "old\n";
    Display x(display);
    ASSERT_TRUE(x.dpy);
    std::future<proc::RunResult> run;
    const Window w = start_run_now(x.dpy, run);
    ASSERT_NE(w, 0u);
    const std::string settings = read_settings();
    const auto settings_time = fs::last_write_time(dir / "default.ini");
    if (!wait_for_program([&] { return !site.relists().empty(); })) {
        close_window(x.dpy, w);
        FAIL() << "the run did not start: " << run.get().output;
    }
    ASSERT_FALSE(started_processes().size() < 3) << "the browser should be running";

    const auto result = close_and_expect_clean_exit(x.dpy, w, run, 10s);
    EXPECT_NE(result.output.find("今すぐ 処理開始ボタン押下"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("失敗"), std::string::npos) << result.output;

    EXPECT_EQ(read_settings(), settings);
    EXPECT_EQ(fs::last_write_time(dir / "default.ini"), settings_time);

    // The day's log holds the run's console lines, and never the password.
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(logs_folder)) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 7u);
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs.front().filename(), "osvenka-2025-01-03.log") << "the two oldest go";
    EXPECT_TRUE(std::regex_match(logs.back().filename().string(), std::regex(R"(osvenka-\d{4}-\d{2}-\d{2}\.log)")))
        << logs.back();
    std::ifstream in(logs.back());
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    for (const char* line : {"今すぐ 処理開始ボタン押下", "ログインを完了", "num_remaining = 全3件", "A"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " is missing from the log:\n" << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(result.output.find(line), std::string::npos) << "not a console line: " << line;
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(result.output.find(password), std::string::npos);
}

// A console nobody reads: the program's lines go to a pipe that is full
// before it starts. Stop, which prints from the window's thread, must not
// lock the window, nor may the lines it cannot write keep the program from
// ending.
TEST_F(ShutdownTest, StalledConsoleNeitherLocksTheWindowNorKeepsTheProgram) {
    const fs::path console_pipe = dir / "console";
    ASSERT_EQ(::mkfifo(console_pipe.c_str(), 0600), 0);
    const int reader = ::open(console_pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int writer = ::open(console_pipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ::fcntl(writer, F_SETPIPE_SZ, 4096);
    const std::string block(512, 'x');
    while (::write(writer, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN) << "the pipe is not full";
    auto [x, run, w] = open_program("Osvenka", console_pipe);
    ASSERT_TRUE(x.dpy);
    ASSERT_NE(w, 0u);
    for (int press = 0; press < 3; ++press) click(x.dpy, w, common_data.Btn_stop);  // each press prints a line
    close_and_expect_clean_exit(x.dpy, w, run, 10s);
    ::close(writer);
    ::close(reader);
}

// Ctrl+C, a closed terminal and a polite kill end the program as closing
// its window does, with the status a shell gives for the signal; SIGKILL
// gives it no chance, and its helper ends the browser all the same.
struct SignalCase {
    const char* name;
    int signo;
    int status;  // -1: killed
    bool standard_streams = true;  // false: started with standard input, output and error closed
    // Process ids wrap just after the program starts, so that the browser's
    // processes, some of them handed to this test, come before it in id order.
    bool ids_wrap = false;
};
inline void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// The next process id to be given out is the one after `last` (root only).
bool set_last_pid(long last) {
    std::ofstream out("/proc/sys/kernel/ns_last_pid");
    return static_cast<bool>(out << last << std::flush);
}

long pid_max() {
    std::ifstream in("/proc/sys/kernel/pid_max");
    long n = 32768;
    in >> n;
    return n;
}

class SignalShutdown : public ShutdownTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalShutdown, EndsAndLeavesNoBrowserBehind) {
    fake::Site site(port_of(OSVENKA_SITE_ORIGIN));
    Display x(display);
    ASSERT_TRUE(x.dpy);
    std::future<proc::RunResult> run;
    int pid = 0;
    if (GetParam().ids_wrap && !set_last_pid(pid_max() - 40))
        GTEST_SKIP() << "process ids can be moved only as root";
    ASSERT_TRUE(start_busy_pass(site, x.dpy, run, pid, GetParam().standard_streams));
    if (GetParam().ids_wrap) {
        const auto tree = started_processes();
        EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [pid](int p) { return p < pid; }))
            << "the ids did not wrap between the program (" << pid << ") and its browser: this case shows nothing";
    }

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, GetParam().signo), 0);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the program did not end";
    const auto result = run.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
    EXPECT_EQ(result.exit_code, GetParam().status) << result.output;
    EXPECT_TRUE(testenv::wait_until([&] { return started_processes().empty(); }, 10s))
        << "a driver or browser outlived the program: " << started_processes().size() << " processes";
    EXPECT_EQ(result.output.find("失敗"), std::string::npos) << result.output;
    std::cout << GetParam().name << " to the last process gone: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << " ms\n";

    // The pass under way is in the history: cut short by a program that
    // could end properly; left running by one that was killed, until the
    // program's next start says what became of it.
    using Rows = std::vector<std::pair<std::string, std::string>>;
    const std::pair<std::string, std::string> closed{"cut_short", "プログラムを終了したため、処理の途中で終わりました"};
    if (GetParam().status != -1) {
        EXPECT_FALSE(history_log_left()) << "the history's log was left beside its file";
        std::cout << GetParam().name << ": history.sqlite3 " << std::filesystem::file_size(history_file())
                  << " bytes, nothing beside it\n";
        EXPECT_EQ(history_rows(), Rows{closed});
        return;
    }
    // Killed, the program folded nothing: the pass is in the log, and read
    // from there.
    EXPECT_TRUE(std::filesystem::exists(history_file().native() + "-wal"));
    EXPECT_EQ(history_rows(), (Rows{{"running", ""}}));
    site.hold_list(false);
    auto again = launch();
    const Window w = wait_for_window(x.dpy);
    ASSERT_NE(w, 0u);
    const Rows killed{{"cut_short", "処理の途中でプログラムが終了しました（強制終了、停電など）"}};
    EXPECT_TRUE(testenv::wait_until([&] { return history_rows() == killed; }, 20s));
    close_and_expect_clean_exit(x.dpy, w, again, 30s);
    EXPECT_FALSE(history_log_left());
    EXPECT_EQ(history_rows(), killed);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalShutdown,
                         ::testing::Values(SignalCase{"sigint", SIGINT, 130}, SignalCase{"sigterm", SIGTERM, 143},
                                           SignalCase{"sighup", SIGHUP, 129}, SignalCase{"sigkill", SIGKILL, -1},
                                           SignalCase{"sigterm_once_ids_wrap", SIGTERM, 143, true, true},
                                           // The helper's socket must not land where standard
                                           // streams belong, where the first line written would go.
                                           SignalCase{"sigkill_without_standard_streams", SIGKILL, -1, false}),
                         testenv::case_name);

// Killed right after the site answered the pass's first relist, before the
// list was looked at again: the relist and its count are kept, each auction
// with its title, and the next start says once what the pass did and that
// the rest was not done.
TEST_F(ShutdownTest, AKillAfterAnAnsweredRelistKeepsItAndTheNextStartSaysSo) {
    fake::Site site(port_of(OSVENKA_SITE_ORIGIN));
    // The site answers the relist with a page of its own: the tool reads
    // the answer, then goes back to the list, which is held.
    site.add_account("seller1", password, fake::items(3), {.answer = {.own_page = true}});
    site.hold_list_after_relists(1);
    Display x(display);
    ASSERT_TRUE(x.dpy);
    std::future<proc::RunResult> run;
    ASSERT_NE(start_run_now(x.dpy, run), 0u);
    ASSERT_TRUE(wait_for_program([&] { return site.relists().size() == 1 && site.held_requests() > 0; }))
        << "the pass did not come back to the list after its relist";
    ASSERT_TRUE(testenv::wait_until([&] { return program_pid() > 0; }, 5s));
    ASSERT_EQ(::kill(program_pid(), SIGKILL), 0);
    run.get();
    const auto before = testenv::history_rows(history_file());
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].result, "running");
    EXPECT_EQ(before[0].relisted, site.relists()[0].relisted) << "the answered relist counts before any look";
    std::cout << "killed pass before the next start: " << before[0].result << ", relisted " << before[0].relisted
              << "\n";

    site.hold_list(false);
    auto again = launch();
    const Window w = wait_for_window(x.dpy);
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(testenv::wait_until([&] { return testenv::history_rows(history_file())[0].result == "cut_short"; }, 20s));
    const auto ended = close_and_expect_clean_exit(x.dpy, w, again, 30s);
    const std::string said = "前回、アカウント1（seller1）の再出品処理（今すぐ、";
    ASSERT_NE(ended.output.find(said), std::string::npos) << ended.output;
    EXPECT_EQ(ended.output.find(said), ended.output.rfind(said)) << "said once";
    EXPECT_NE(ended.output.find("サイトが 3件の再出品と 0件の削除を受け付けました。"), std::string::npos) << ended.output;
    EXPECT_NE(ended.output.find("残りの処理は行われていません"), std::string::npos);
    const auto after = testenv::history_rows(history_file());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].result, "cut_short");
    EXPECT_EQ(after[0].relisted, 3);
    std::cout << "killed pass after the next start: " << after[0].result << ", relisted " << after[0].relisted << "\n";

    history::Store store;
    store.set_file(history_file());
    std::vector<std::pair<std::string, std::string>> recorded, relisted;
    for (const auto& t : store.touched_by(1)) recorded.emplace_back(t.auction.id, t.auction.title);
    const auto relists = site.relists();
    for (int id : relists[0].relisted_ids) relisted.emplace_back(std::to_string(id), fake::title_of(id));
    EXPECT_EQ(recorded, relisted);
}

// A worker's box is open, waiting inside a nested event loop, when the tool
// is asked to end: by its window's close button or by a signal.
struct BoxOpenCase {
    const char* name;
    int signo;  // 0: the window is closed
    int status;
};
inline void PrintTo(const BoxOpenCase& c, std::ostream* os) { *os << c.name; }

class EndingWithABoxOpen : public ShutdownTest, public ::testing::WithParamInterface<BoxOpenCase> {};

TEST_P(EndingWithABoxOpen, EndsCleanly) {
    fake::Site site(port_of(OSVENKA_SITE_ORIGIN));
    site.add_account("seller1", "another password");  // the login fails and the worker shows its box
    Display x(display);
    ASSERT_TRUE(x.dpy);
    std::future<proc::RunResult> run;
    const Window w = start_run_now(x.dpy, run);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_for_program(
        [&] { return find_window(x.dpy, DefaultRootWindow(x.dpy), "確認", started_processes()) != 0; }))
        << "no box";
    ASSERT_GE(started_processes().size(), 4u) << "the failed browser is still open while the box is";
    // However it ends, the pass whose box was open is in the history file
    // alone, ended by the program's end.
    const auto history_kept = [&] {
        EXPECT_FALSE(history_log_left()) << "the history's log was left beside its file";
        EXPECT_EQ(history_rows(), (std::vector<std::pair<std::string, std::string>>{
                                      {"cut_short", "プログラムを終了したため、処理の途中で終わりました"}}));
    };
    if (GetParam().signo == 0) {
        close_and_expect_clean_exit(x.dpy, w, run, 10s);
        history_kept();
        return;
    }
    ASSERT_EQ(::kill(program_pid(), GetParam().signo), 0);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the program did not end";
    const auto result = run.get();
    EXPECT_EQ(result.exit_code, GetParam().status) << result.output;
    testenv::wait_until([&] { return started_processes().empty(); }, 3s);
    EXPECT_TRUE(started_processes().empty()) << "a driver or browser outlived the program";
    history_kept();
}

INSTANTIATE_TEST_SUITE_P(Table, EndingWithABoxOpen,
                         ::testing::Values(BoxOpenCase{"window_closed", 0, 0}, BoxOpenCase{"sigterm", SIGTERM, 143}),
                         testenv::case_name);

// A settings file the program must not even try to read: its box ends
// the program with status 1 once the user has closed it, and a signal
// that comes while it is open ends it as the signal says.
struct SettingsBoxCase {
    const char* name;
    int signo;  // 0: the user closes the box
    int status;
};
inline void PrintTo(const SettingsBoxCase& c, std::ostream* os) { *os << c.name; }

class UnusableSettingsFile : public ShutdownTest, public ::testing::WithParamInterface<SettingsBoxCase> {};

TEST_P(UnusableSettingsFile, EndsTheProgramFromItsBox) {
    fs::remove(dir / "default.ini");
    fs::create_directory(dir / "default.ini");
    Display x(display);
    ASSERT_TRUE(x.dpy);
    auto run = launch();
    Window box = 0;
    ASSERT_TRUE(testenv::wait_until(
        [&] { return (box = find_window(x.dpy, DefaultRootWindow(x.dpy), "確認", started_processes())) != 0; }, 20s))
        << "no box";
    if (GetParam().signo == 0) {
        close_window(x.dpy, box);
    } else {
        const int pid = program_pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, GetParam().signo), 0);
    }
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    const auto result = run.get();
    EXPECT_EQ(result.exit_code, GetParam().status) << result.output;
    EXPECT_NE(result.output.find((dir / "default.ini").string()), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("ふつうのファイルではありません"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Table, UnusableSettingsFile,
                         ::testing::Values(SettingsBoxCase{"closed_by_the_user", 0, 1},
                                           SettingsBoxCase{"sigterm", SIGTERM, 143},
                                           SettingsBoxCase{"sigint", SIGINT, 130}),
                         testenv::case_name);

// The program with a schedule kept across restarts, as the log-on entry
// starts it; long enough for a daily job to come due while it runs.
class KeptScheduleProgram : public testenv::ProgramTest {
protected:
    KeptScheduleProgram()
        : ProgramTest({.source = OSVENKA_BINARY, .file_name = "osvenka", .launcher = {}, .run_limit = 300s}) {}
    fs::path history_file() const { return dir / "state" / "osvenka" / "history.sqlite3"; }
    // The schedule the program keeps, in its own file: its accounts' IDs.
    std::optional<std::string> kept() const {
        std::ifstream in(dir / "state" / "osvenka" / "kept-schedule.json");
        if (!in) return std::nullopt;
        const auto j = nlohmann::json::parse(in, nullptr, false);
        if (!j.is_object() || !j.contains("accounts") || !j["accounts"].is_array() || j["accounts"].empty())
            return std::string();
        return j["accounts"][0].value("login_id", "");
    }
    fs::path entry() const { return config_dir() / "autostart" / "Osvenka.desktop"; }
};

// Started by the log-on entry with a schedule kept: the program arms it
// again and logs in at once; killed, it keeps both the schedule and the
// entry, and started again it runs the job at its time. A polite kill in
// the middle of that pass (the session ending) records the pass 中断 and
// keeps the schedule and the entry; closing the window removes both.
TEST_F(KeptScheduleProgram, ArmedAgainAfterAKillRunsTheJobAndEndsWithTheWindow) {
    fake::Site site(port_of(OSVENKA_SITE_ORIGIN));
    // Deleting does nothing here: the pass goes on round after round.
    site.add_account("seller1", password, fake::items(3, ItemKind::Unrelistable),
                     fake::Faults{.deleting = {.noop = true}});
    // The job's time: a whole minute beyond every wait of the first start,
    // which must not reach it; for the second, the program's clock is moved
    // close to it.
    const auto now = std::chrono::system_clock::now();
    const auto job = std::chrono::ceil<std::chrono::minutes>(now + 10min);
    const std::time_t job_t = std::chrono::system_clock::to_time_t(job);
    std::tm local{};
    localtime_r(&job_t, &local);
    {
        // Kept by the version before, in the history's own file: taken over
        // into a file of its own at the first start.
        history::Store store;
        store.set_file(history_file());
        store.open(now);
        store.close("", now);
        sql::Database db = sql::Database::open(history_file());
        db.exec("CREATE TABLE kept_schedule (account INTEGER PRIMARY KEY, login_id TEXT NOT NULL, hour INTEGER NOT NULL, "
                "minute INTEGER NOT NULL, price TEXT NOT NULL, armed INTEGER NOT NULL)");
        db.prepare("INSERT INTO kept_schedule VALUES (1, 'seller1', ?1, ?2, '800', ?3)")
            .bind(1, static_cast<long long>(local.tm_hour))
            .bind(2, static_cast<long long>(local.tm_min))
            .bind(3, std::chrono::floor<std::chrono::seconds>(now - 1h).time_since_epoch().count())
            .run();
    }
    arguments = {"--at-logon"};
    Display x(display);
    ASSERT_TRUE(x.dpy);

    const auto started = std::chrono::steady_clock::now();
    auto run = launch();
    ASSERT_NE(wait_for_window(x.dpy), 0u);
    ASSERT_TRUE(wait_for_program([&] { return site.logins().size() == 1; })) << "the resumed schedule's login";
    std::cout << "from the start to the resumed schedule's login: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
    // The day's log says it once the schedule is armed again.
    const auto log_says = [&](const std::string& text) {
        if (!fs::exists(dir / "state" / "osvenka" / "log")) return false;
        for (const auto& e : fs::directory_iterator(dir / "state" / "osvenka" / "log")) {
            std::ifstream in(e.path());
            if (std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(testenv::wait_until([&] { return log_says("前回の定期実行を再開しました（毎日 "); }, 30s));
    ASSERT_TRUE(testenv::wait_until([&] { return program_pid() > 0; }, 5s));
    ::kill(program_pid(), SIGKILL);
    const auto killed = run.get();
    EXPECT_EQ(kept(), "seller1") << killed.output;
    EXPECT_TRUE(fs::exists(entry())) << killed.output;

    // Started again as the desktop starts the entry: from another folder,
    // a few seconds before the job's time by its clock, as if the computer
    // had been off since the kill. A start slower than that finds the job
    // due a little late, which is still at its time.
    clock_ahead = std::chrono::ceil<std::chrono::seconds>(job - 5s - std::chrono::system_clock::now());
    ASSERT_GT(clock_ahead, 0s);
    run = launch_entry(entry(), fs::path("/"));
    Window w = wait_for_window(x.dpy);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_for_program([&] { return site.relists().size() >= 1; })) << "the job at its time";
    EXPECT_GE(std::chrono::system_clock::now() + clock_ahead, job) << "not before its time";
    ASSERT_TRUE(testenv::wait_until([&] { return program_pid() > 0; }, 5s));
    ::kill(program_pid(), SIGTERM);
    // GLib's launcher has long ended: its status says nothing of the program's.
    const auto ended = run.get();
    EXPECT_EQ(ended.output.find("遅れて始まりました"), std::string::npos) << "the job ran at its time\n" << ended.output;
    const auto rows = testenv::history_rows(history_file());
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(rows.back().started, std::chrono::system_clock::to_time_t(job)) << "the job's pass began at its minute";
    EXPECT_EQ(rows.back().result, "cut_short") << "the pass under way is recorded as cut short";
    EXPECT_EQ(rows.back().reason, "プログラムを終了したため、処理の途中で終わりました");
    EXPECT_TRUE(testenv::wait_until([&] { return started_processes().empty(); }, 15s)) << "the browser outlived it";
    EXPECT_EQ(kept(), "seller1") << "the session's end keeps the schedule\n" << ended.output;
    EXPECT_TRUE(fs::exists(entry()));

    arguments = {};
    run = launch();
    w = wait_for_window(x.dpy);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_for_program([&] { return site.logins().size() == 3; })) << "armed at a start by hand too";
    const auto closed = close_and_expect_clean_exit(x.dpy, w, run, 15s);
    EXPECT_FALSE(kept()) << closed.output;
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(closed.output.find(password), std::string::npos);
}

}  // namespace
