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
#include <future>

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

struct Display {
    explicit Display(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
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

// The tool's window among all on the display: other tests may show theirs.
Window find_window(::Display* dpy, Window w, const char* title, const std::vector<int>& pids) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = std::string(name) == title &&
                           std::find(pids.begin(), pids.end(), window_pid(dpy, w)) != pids.end();
        XFree(name);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = find_window(dpy, children[i], title, pids);
        if (children) XFree(children);
    }
    return found;
}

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
        std::ofstream(dir / "default.ini") << "[LOGIN]\nid1 = seller1\npassword1 = pw\nid2 =\npassword2 =\n"
                                              "id3 =\npassword3 =\nid4 =\npassword4 =\n";
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
        xvfb.stop();
        ToolTest::TearDown();
    }

    // Starts the program; the future gives its exit status and output.
    std::future<proc::RunResult> launch() {
        const std::string cmd = "cd " + dir.string() + " && exec env " + marker + " DISPLAY=" + display +
                                " QT_QPA_PLATFORM=xcb ./osvenka 2>&1";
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
    site.add_account("seller1", "pw", fake::items(3, ItemKind::Unrelistable), fake::Faults{.delete_noop = true});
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
}

}  // namespace
