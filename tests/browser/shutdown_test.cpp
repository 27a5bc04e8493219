// The real program on the real X display: clicked like a user, closed like
// a window manager closes windows.
#include "platform/process.h"
#include "test_env.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <future>
#include <regex>
#include <iostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::ItemKind;

int port_of(const std::string& origin) { return std::atoi(origin.substr(origin.rfind(':') + 1).c_str()); }

// Processes whose environment carries the marker: the program and all it started.
std::vector<int> marked_processes(const std::string& marker) {
    std::vector<int> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream env("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
        if (all.find(marker) != std::string::npos) out.push_back(pid);
    }
    closedir(d);
    return out;
}

// Windows come and go while a test walks the tree; Xlib's default handler
// would end the test process over a window that has just been destroyed.
int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }

struct Display {
    explicit Display(const std::string& name) : dpy(XOpenDisplay(name.c_str())) { XSetErrorHandler(ignore_x_errors); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    ::Display* dpy;
    ~Display() {
        if (dpy) XCloseDisplay(dpy);
    }
};

long window_pid(::Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long items, rest;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", True), 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &rest, &data) == Success &&
        data && items == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// The title as the window manager shows it: UTF-8 in _NET_WM_NAME (a
// Japanese title is nothing readable in WM_NAME), else WM_NAME.
std::string window_title(::Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long items, rest;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &items, &rest, &data) == Success &&
        data && items > 0)
        title.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// The tool's window among all on the display: other tests may show theirs.
Window find_window(::Display* dpy, Window w, const char* title, const std::vector<int>& pids) {
    if (window_title(dpy, w) == title && std::find(pids.begin(), pids.end(), window_pid(dpy, w)) != pids.end())
        return w;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = find_window(dpy, children[i], title, pids);
        if (children) XFree(children);
    }
    return found;
}

// The process of ours among the marked ones: its parent is this test.
int program_pid(const std::string& marker) {
    const auto marked = marked_processes(marker);
    for (const auto& p : testenv::processes())
        if (p.ppid == ::getpid() && std::find(marked.begin(), marked.end(), p.pid) != marked.end()) return p.pid;
    return 0;
}

// The account's password, which must never reach the console or the log.
const char* const password = "Pw-7q%9z";

class ShutdownTest : public testenv::ToolTest {
protected:
    proc::ChildProcess xvfb;
    std::string display;
    fs::path dir;
    std::string marker = "OSVENKA_TEST_MARK=" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());

    void SetUp() override {
        // A display of its own: other tests' browsers would otherwise cover
        // the window this test clicks.
        for (int n = 200 + ::getpid() % 100; n < 400 && display.empty(); ++n) {
            if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            xvfb = proc::ChildProcess::spawn({"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0",
                                              "1280x1024x24", "-nolisten", "tcp"});
            const std::string name = ":" + std::to_string(n);
            if (testenv::wait_until([&] { return Display(name).dpy != nullptr || !xvfb.running(); }, 10s) &&
                xvfb.running())
                display = name;
        }
        ASSERT_FALSE(display.empty()) << "cannot start Xvfb";
        ToolTest::SetUp();
        dir = fs::temp_directory_path() / ("shutdown-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(OSVENKA_BINARY, dir / "osvenka");
        std::ofstream(dir / "default.ini") << "[LOGIN]\nid1 = seller1\npassword1 = Pw-7q%%9z\nid2 =\npassword2 =\n"
                                              "id3 =\npassword3 =\nid4 =\npassword4 =\n";
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
        xvfb.stop();
        ToolTest::TearDown();
    }

    // Starts the program, its log in the test's folder; the future gives its
    // exit status and output. Without standard streams, it starts with
    // standard input, output and error closed.
    std::future<proc::RunResult> launch(bool standard_streams = true) {
        const std::string cmd = "cd " + dir.string() + " && exec env " + marker + " DISPLAY=" + display +
                                " XDG_STATE_HOME=" + (dir / "state").string() + " QT_QPA_PLATFORM=xcb ./osvenka " +
                                (standard_streams ? "2>&1" : "<&- >&- 2>&-");
        return std::async(std::launch::async,
                          [cmd] { return proc::run_capture({"/bin/sh", "-c", cmd}, std::chrono::seconds(120)); });
    }

    Window wait_for_window(::Display* dpy) {
        Window w = 0;
        testenv::wait_until(
            [&] { return (w = find_window(dpy, DefaultRootWindow(dpy), "Osvenka", marked_processes(marker))) != 0; },
            20s);
        if (!w) return 0;
        XWindowAttributes attrs{};
        testenv::wait_until([&] { return XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable; }, 10s);
        testenv::wait_until([] { return false; }, 500ms);  // let it finish its first layout and paint
        return w;
    }

    // Clicks the centre of a control, placed as the same window lays it out
    // here. Other tests' browsers share the display and may cover the
    // window, so it is raised and the click made only once the pointer is
    // really over it.
    void click(::Display* dpy, Window w, QWidget* control) {
        const QPoint p = control->mapTo(common_data.frm_main.data(), control->rect().center());
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), p.x(), p.y(), &x, &y, &child);
        bool over = false;
        for (int attempt = 0; attempt < 50 && !over; ++attempt) {
            XRaiseWindow(dpy, w);
            XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
            XSync(dpy, False);
            Window root_return, under = 0;
            int rx, ry, wx, wy;
            unsigned mask;
            XQueryPointer(dpy, DefaultRootWindow(dpy), &root_return, &under, &rx, &ry, &wx, &wy, &mask);
            over = under == w;
            if (!over) testenv::wait_until([] { return false; }, 100ms);
        }
        ASSERT_TRUE(over) << "the window stays covered";
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
        testenv::wait_until([] { return false; }, 300ms);
    }

    // Closes the window and waits for the program to end; checks that it
    // ended cleanly, in time, with nothing it started left behind.
    proc::RunResult close_and_expect_clean_exit(::Display* dpy, Window w, std::future<proc::RunResult>& run,
                                                std::chrono::seconds limit) {
        const auto t0 = std::chrono::steady_clock::now();
        close_window(dpy, w);
        if (run.wait_for(limit + 20s) != std::future_status::ready) {
            ADD_FAILURE() << "the program did not end";
            return {};
        }
        auto result = run.get();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, limit);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        testenv::wait_until([&] { return marked_processes(marker).empty(); }, 3s);
        EXPECT_TRUE(marked_processes(marker).empty()) << "a driver or browser outlived the program";
        return result;
    }

    // Starts the program, ticks account 1 and starts an immediate run;
    // returns once its browser is inside a command, waiting for a list the
    // site holds back, with the program's process id in `pid`.
    ::testing::AssertionResult start_busy_pass(fake::Site& site, ::Display* dpy, std::future<proc::RunResult>& run,
                                               int& pid, bool standard_streams = true) {
        site.add_account("seller1", password, fake::items(3));
        run = launch(standard_streams);
        const Window w = wait_for_window(dpy);
        if (!w) return ::testing::AssertionFailure() << "no window";
        site.hold_list(true);
        click(dpy, w, common_data.Cb_account[0]);
        click(dpy, w, common_data.Btn_now);
        if (!testenv::wait_until([&] { return site.held_requests() > 0; }, 60s))
            return ::testing::AssertionFailure() << "the pass did not reach the list";
        if (marked_processes(marker).size() < 4)
            return ::testing::AssertionFailure() << "the browser should be running";
        pid = program_pid(marker);
        if (pid <= 0) return ::testing::AssertionFailure() << "the program's process is not found";
        return ::testing::AssertionSuccess();
    }

    static void close_window(::Display* dpy, Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &ev);
        XFlush(dpy);
    }
};

TEST_F(ShutdownTest, ClosingWhileIdleEndsAtOnce) {
    Display x(display);
    ASSERT_TRUE(x.dpy);
    auto run = launch();
    const Window w = wait_for_window(x.dpy);
    ASSERT_NE(w, 0u);
    close_and_expect_clean_exit(x.dpy, w, run, 5s);
}

TEST_F(ShutdownTest, ClosingMidPassQuitsTheBrowserAndEndsCleanly) {
    fake::Site site(port_of(OSVENKA_SITE_ORIGIN));
    // Deleting does nothing here, so the pass keeps the browser busy for a while.
    site.add_account("seller1", password, fake::items(3, ItemKind::Unrelistable), fake::Faults{.delete_noop = true});
    Display x(display);
    ASSERT_TRUE(x.dpy);
    auto run = launch();
    const Window w = wait_for_window(x.dpy);
    ASSERT_NE(w, 0u);
    click(x.dpy, w, common_data.Cb_account[0]);
    click(x.dpy, w, common_data.Btn_now);
    if (!testenv::wait_until([&] { return !site.relists().empty(); }, 60s)) {
        close_window(x.dpy, w);
        FAIL() << "the run did not start: " << run.get().output;
    }
    ASSERT_FALSE(marked_processes(marker).size() < 3) << "the browser should be running";

    const auto result = close_and_expect_clean_exit(x.dpy, w, run, 10s);
    EXPECT_NE(result.output.find("今すぐ 処理開始ボタン押下"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("失敗"), std::string::npos) << result.output;

    // The day's log holds the run's console lines, and never the password.
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(dir / "state" / "osvenka" / "log")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex(R"(osvenka-\d{4}-\d{2}-\d{2}\.log)")))
        << logs[0];
    std::ifstream in(logs[0]);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    for (const char* line : {"今すぐ 処理開始ボタン押下", "ログインを完了", "num_remaining = 全3件", "A"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " is missing from the log:\n" << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(result.output.find(line), std::string::npos) << "not a console line: " << line;
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(result.output.find(password), std::string::npos);
}

// Ctrl+C, a closed terminal and a polite kill end the program as closing
// its window does, with the status a shell gives for the signal; SIGKILL
// gives it no chance, and its helper ends the browser all the same.
struct SignalCase {
    const char* name;
    int signo;
    int status;  // -1: killed
    bool standard_streams = true;  // false: started with standard input, output and error closed
};
inline void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalShutdown : public ShutdownTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalShutdown, EndsAndLeavesNoBrowserBehind) {
    fake::Site site(port_of(OSVENKA_SITE_ORIGIN));
    Display x(display);
    ASSERT_TRUE(x.dpy);
    std::future<proc::RunResult> run;
    int pid = 0;
    ASSERT_TRUE(start_busy_pass(site, x.dpy, run, pid, GetParam().standard_streams));

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, GetParam().signo), 0);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the program did not end";
    const auto result = run.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
    EXPECT_EQ(result.exit_code, GetParam().status) << result.output;
    EXPECT_TRUE(testenv::wait_until([&] { return marked_processes(marker).empty(); }, 10s))
        << "a driver or browser outlived the program: " << marked_processes(marker).size() << " processes";
    EXPECT_EQ(result.output.find("失敗"), std::string::npos) << result.output;
    std::cout << GetParam().name << " to the last process gone: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
              << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Table, SignalShutdown,
                         ::testing::Values(SignalCase{"sigint", SIGINT, 130}, SignalCase{"sigterm", SIGTERM, 143},
                                           SignalCase{"sighup", SIGHUP, 129}, SignalCase{"sigkill", SIGKILL, -1},
                                           // The helper's socket must not land where standard
                                           // streams belong, where the first line written would go.
                                           SignalCase{"sigkill_without_standard_streams", SIGKILL, -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    auto run = launch();
    const Window w = wait_for_window(x.dpy);
    ASSERT_NE(w, 0u);
    click(x.dpy, w, common_data.Cb_account[0]);
    click(x.dpy, w, common_data.Btn_now);
    ASSERT_TRUE(testenv::wait_until(
        [&] { return find_window(x.dpy, DefaultRootWindow(x.dpy), "確認", marked_processes(marker)) != 0; }, 60s))
        << "no box";
    ASSERT_GE(marked_processes(marker).size(), 4u) << "the failed browser is still open while the box is";
    if (GetParam().signo == 0) {
        close_and_expect_clean_exit(x.dpy, w, run, 10s);
        return;
    }
    ASSERT_EQ(::kill(program_pid(marker), GetParam().signo), 0);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the program did not end";
    const auto result = run.get();
    EXPECT_EQ(result.exit_code, GetParam().status) << result.output;
    testenv::wait_until([&] { return marked_processes(marker).empty(); }, 3s);
    EXPECT_TRUE(marked_processes(marker).empty()) << "a driver or browser outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Table, EndingWithABoxOpen,
                         ::testing::Values(BoxOpenCase{"window_closed", 0, 0}, BoxOpenCase{"sigterm", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings file the program must not even try to read ends it with
// status 1 once the user has closed the box.
TEST_F(ShutdownTest, UnusableSettingsFileEndsWithStatusOne) {
    fs::remove(dir / "default.ini");
    fs::create_directory(dir / "default.ini");
    Display x(display);
    ASSERT_TRUE(x.dpy);
    auto run = launch();
    Window box = 0;
    ASSERT_TRUE(testenv::wait_until(
        [&] { return (box = find_window(x.dpy, DefaultRootWindow(x.dpy), "確認", marked_processes(marker))) != 0; }, 20s))
        << "no box";
    close_window(x.dpy, box);
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    const auto result = run.get();
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find((dir / "default.ini").string()), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("ふつうのファイルではありません"), std::string::npos) << result.output;
}

}  // namespace
