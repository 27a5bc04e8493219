#include "program_env.h"

#include "platform/sqlite_db.h"

#include "platform/system.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <sys/prctl.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace testenv {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
std::string shell_quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
}  // namespace

int port_of(const std::string& origin) { return std::atoi(origin.substr(origin.rfind(':') + 1).c_str()); }

std::vector<int> ProgramTest::started_processes() const {
    // Everything this test started, less its X server. A process whose
    // parent ended is handed to this test (it is their subreaper), so what
    // the program leaves behind stays in the tree; Chromium's own processes
    // rewrite their environment and command line, so nothing they carry
    // can tell them.
    const auto all = processes();
    std::vector<int> out, parents{::getpid()};
    while (!parents.empty()) {
        const int parent = parents.back();
        parents.pop_back();
        for (const auto& p : all) {
            if (p.ppid != parent || p.pid == xvfb.pid()) continue;
            parents.push_back(p.pid);
            if (p.state != 'Z' && p.state != 'X') out.push_back(p.pid);
        }
    }
    return out;
}

// Windows come and go while a test walks the tree; Xlib's default handler
// would end the test process over a window that has just been destroyed.
namespace {
int ignore_x_errors(::Display*, XErrorEvent*) { return 0; }
}  // namespace

Display::Display(const std::string& name) : dpy(XOpenDisplay(name.c_str())) { XSetErrorHandler(ignore_x_errors); }

Display::~Display() {
    if (dpy) XCloseDisplay(dpy);
}

namespace {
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

}  // namespace

// The title as the window manager shows it: UTF-8 in _NET_WM_NAME (a
// Japanese title is nothing readable in WM_NAME), else WM_NAME.
bool stacked_above(::Display* dpy, Window w, Window other) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return false;
    int at_w = -1, at_other = -1;  // bottom first
    for (unsigned i = 0; i < n; ++i) {
        if (children[i] == w) at_w = static_cast<int>(i);
        if (children[i] == other) at_other = static_cast<int>(i);
    }
    if (children) XFree(children);
    return at_w > at_other && at_other >= 0;
}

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

namespace {

int number_in(const fs::path& file) {
    std::ifstream in(file);
    int n = 0;
    return in >> n ? n : 0;
}

std::string exe_name(int pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
}

// The program's helper ignores the signals that end the program, so that
// it outlives it to clean up; the program itself never does.
bool ignores_sigterm(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

}  // namespace

// Not the first child found: this test is the subreaper of everything the
// program starts, and Chromium's crash handlers, which leave their parent,
// are children of the test too; once process ids wrap, one of them comes
// first in id order, and a signal meant for the program went to it.
int ProgramTest::program_pid() const {
    const auto tree = started_processes();
    const auto in_tree = [&](int pid) { return pid > 0 && std::find(tree.begin(), tree.end(), pid) != tree.end(); };
    // The program's own word, once it runs as the one copy: its instance
    // lock holds its process id (left from an earlier start until then).
    if (const int pid = number_in(dir / "state" / "osvenka" / "instance.lock");
        in_tree(pid) && exe_name(pid) == program_.file_name)
        return pid;
    // Before it holds the lock, or where it has no state folder: the one
    // process of the program's file that is not its helper.
    for (const int pid : tree)
        if (exe_name(pid) == program_.file_name && !ignores_sigterm(pid)) return pid;
    // Through a launcher (Wine): what was launched, while it runs.
    if (const int pid = number_in(temp_->path / "launched.pid"); in_tree(pid)) return pid;
    return 0;
}

bool ProgramTest::wait_for_program(const std::function<bool()>& done) const {
    bool ended = false;
    wait_until([&] { return done() || (ended = program_pid() == 0); }, program_.run_limit);
    return !ended && done();
}

void ProgramTest::SetUp() {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << "processes the program leaves behind could not be found";
    // A display of its own: other tests' browsers would otherwise cover
    // the window this test clicks.
    for (int n = 200 + ::getpid() % 100; n < 400 && display.empty(); ++n) {
        if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
        xvfb = proc::ChildProcess::spawn({"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0",
                                          "1280x1024x24", "-nolisten", "tcp"});
        const std::string name = ":" + std::to_string(n);
        if (wait_until([&] { return Display(name).dpy != nullptr || !xvfb.running(); }, 10s) &&
            xvfb.running())
            display = name;
    }
    ASSERT_FALSE(display.empty()) << "cannot start Xvfb";
    ToolTest::SetUp();
    temp_ = std::make_unique<TempDir>("osvenka-test");
    dir = temp_->path / sys::u8path(program_.folder_name);
    fs::create_directories(dir);
    fs::copy_file(program_.source, dir / program_.file_name);
    write_settings("[LOGIN]\nid1 = seller1\npassword1 = Pw-7q%%9z\nid2 =\npassword2 =\nid3 =\npassword3 =\nid4 =\n"
                   "password4 =\n");
}

void ProgramTest::write_settings(const std::string& text) {
    std::ofstream(dir / "default.ini", std::ios::binary) << text;
}

void ProgramTest::TearDown() {
    temp_.reset();
    xvfb.stop();
    ToolTest::TearDown();
}

// The environment that moves the program's clock, none while it keeps the
// real one.
std::string ProgramTest::clock_environment() const {
    if (clock_ahead == std::chrono::seconds::zero()) return {};
    return " LD_PRELOAD=" + shell_quote(OSVENKA_CLOCK_AHEAD_LIB) +
           " OSVENKA_CLOCK_AHEAD=" + std::to_string(clock_ahead.count()) +
           " OSVENKA_CLOCK_AHEAD_OF=" + shell_quote(program_.file_name);
}

// Starts the program, its log in the test's folder; the future gives its
// exit status and output. Without standard streams, it starts with
// standard input, output and error closed.
std::future<proc::RunResult> ProgramTest::launch(bool standard_streams, const fs::path& output) {
    std::string cmd = "echo $$ >" + shell_quote((temp_->path / "launched.pid").string()) + " && cd " +
                      shell_quote(dir.string()) + " && exec env " +
                      (log_folder ? "XDG_STATE_HOME=" + shell_quote((dir / "state").string())
                                  : std::string("-u HOME -u XDG_STATE_HOME")) +
                      " XDG_CONFIG_HOME=" + shell_quote(config_dir().string()) + " DISPLAY=" + display +
                      " QT_QPA_PLATFORM=xcb" + clock_environment();
    for (const auto& word : program_.launcher) cmd += " " + shell_quote(word);
    cmd += " ./" + shell_quote(program_.file_name);
    for (const auto& word : arguments) cmd += " " + shell_quote(word);
    cmd += std::string() +
           (!standard_streams ? " <&- >&- 2>&-" : output.empty() ? " 2>&1"
                                                      : " >" + shell_quote(output.string()) + " 2>" +
                                                            shell_quote(output.string() + ".errors"));
    const auto limit = program_.run_limit;
    return std::async(std::launch::async, [cmd, limit] { return proc::run_capture({"/bin/sh", "-c", cmd}, limit); });
}

std::future<proc::RunResult> ProgramTest::launch_entry(const fs::path& entry, const fs::path& from) {
    const std::string cmd = "cd " + shell_quote(from.string()) + " && exec env XDG_STATE_HOME=" +
                            shell_quote((dir / "state").string()) + " XDG_CONFIG_HOME=" +
                            shell_quote(config_dir().string()) + " DISPLAY=" + display + " QT_QPA_PLATFORM=xcb" +
                            clock_environment() + " gio launch " + shell_quote(entry.string()) + " 2>&1";
    const auto limit = program_.run_limit;
    return std::async(std::launch::async, [cmd, limit] { return proc::run_capture({"/bin/sh", "-c", cmd}, limit); });
}

ProgramTest::Opened ProgramTest::open_program(const char* title, const std::filesystem::path& output) {
    Opened o{Display(display), {}, 0};
    if (!o.x.dpy) return o;
    o.run = launch(true, output);
    o.window = wait_for_window(o.x.dpy, title);
    return o;
}

Window ProgramTest::wait_for_window(::Display* dpy, const char* title) {
    Window w = 0;
    wait_until(
        [&] { return (w = find_window(dpy, DefaultRootWindow(dpy), title, started_processes())) != 0; },
        program_.start_limit);
    if (!w) return 0;
    XWindowAttributes attrs{};
    wait_until([&] { return XGetWindowAttributes(dpy, w, &attrs) && attrs.map_state == IsViewable; }, 10s);
    // Mapped is not yet painted: until the program has drawn its window, it
    // shows the black root behind it.
    wait_until(
        [&] {
            XImage* pixel = XGetImage(dpy, w, attrs.width / 2, attrs.height / 2, 1, 1, AllPlanes, ZPixmap);
            if (!pixel) return false;
            const unsigned long value = XGetPixel(pixel, 0, 0);
            XDestroyImage(pixel);
            return value != BlackPixel(dpy, DefaultScreen(dpy));
        },
        program_.start_limit);
    return w;
}

// Clicks the centre of a control, placed as the same window lays it out
// here. Other tests' browsers share the display and may cover the
// window, so it is raised and the click made only once the pointer is
// really over it.
void ProgramTest::click(::Display* dpy, Window w, QWidget* control) {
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
        if (!over) wait_until([] { return false; }, 100ms);
    }
    ASSERT_TRUE(over) << "the window stays covered";
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    // The server has the click once this returns; the program reads its
    // events in order, so the next motion cannot overtake it.
    XSync(dpy, False);
}

// Closes the window and waits for the program to end; checks that it
// ended cleanly, in time, with nothing it started left behind.
proc::RunResult ProgramTest::close_and_expect_clean_exit(::Display* dpy, Window w, std::future<proc::RunResult>& run,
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
    wait_until([&] { return started_processes().empty(); }, 3s);
    EXPECT_TRUE(started_processes().empty()) << "a driver or browser outlived the program";
    return result;
}

// Starts the program, ticks account 1 and starts an immediate run;
// returns once its browser is inside a command, waiting for a list the
// site holds back, with the program's process id in `pid`.
Window ProgramTest::start_run_now(::Display* dpy, std::future<proc::RunResult>& run, bool standard_streams) {
    run = launch(standard_streams);
    const Window w = wait_for_window(dpy);
    if (!w) return 0;
    click(dpy, w, common_data.Cb_account[0]);
    click(dpy, w, common_data.Btn_now);
    return w;
}

::testing::AssertionResult ProgramTest::start_busy_pass(fake::Site& site, ::Display* dpy,
                                                    std::future<proc::RunResult>& run, int& pid,
                                                    bool standard_streams) {
    site.add_account("seller1", program_password, fake::items(3));
    site.hold_list(true);
    if (!start_run_now(dpy, run, standard_streams)) return ::testing::AssertionFailure() << "no window";
    if (!wait_for_program([&] { return site.held_requests() > 0; }))
        return ::testing::AssertionFailure() << "the pass did not reach the list";
    if (started_processes().size() < 4)
        return ::testing::AssertionFailure() << "the browser should be running";
    pid = program_pid();
    if (pid <= 0) return ::testing::AssertionFailure() << "the program's process is not found";
    return ::testing::AssertionSuccess();
}

void ProgramTest::close_window(::Display* dpy, Window w) {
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

void ProgramTest::type(::Display* dpy, Window w, const std::vector<std::string>& keys) {
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    for (const auto& key : keys) {
        const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(key.c_str()));
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XSync(dpy, False);
        wait_until([] { return false; }, 150ms);  // one key at a time, as a hand types
    }
}

std::vector<HistoryRow> history_rows(const fs::path& file) {
    std::vector<HistoryRow> out;
    if (!fs::exists(file)) return out;
    auto db = sql::Database::open(file);
    auto rows = db.prepare("SELECT result, reason, login_id, relisted, started FROM passes ORDER BY id");
    while (rows.step()) out.push_back({rows.text(0), rows.text(1), rows.text(2), rows.integer(3), rows.integer(4)});
    return out;
}

}  // namespace testenv
