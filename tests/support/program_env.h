// The real program on its own X display: found among the display's windows,
// clicked and typed at like a user, closed like a window manager closes
// windows; the processes it started are found in the test's process tree.
#pragma once

#include "platform/process.h"
#include "test_env.h"

#include <X11/Xlib.h>

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testenv {

int port_of(const std::string& origin);

// An X connection that ignores errors over windows that vanish meanwhile.
struct Display {
    explicit Display(const std::string& name);
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    Display(Display&& other) noexcept : dpy(std::exchange(other.dpy, nullptr)) {}
    ~Display();
    ::Display* dpy;
};

// The title as a window manager shows it (UTF-8 _NET_WM_NAME, else WM_NAME).
std::string window_title(::Display* dpy, Window w);
// Whether `w` lies above `other` in the stacking order of the screen's
// top-level windows.
bool stacked_above(::Display* dpy, Window w, Window other);
// A window of that title, below `w`, owned by one of the processes.
Window find_window(::Display* dpy, Window w, const char* title, const std::vector<int>& pids);

class ProgramTest : public ToolTest {
protected:
    // What runs: a file copied into the test's folder, started through the
    // launcher (nothing: directly).
    struct Program {
        std::string source;
        std::string file_name;
        std::vector<std::string> launcher;
        std::string folder_name = "program";
        std::chrono::seconds start_limit{20};  // for the first window
        std::chrono::seconds run_limit{120};   // for the whole run
    };
    explicit ProgramTest(Program p) : program_(std::move(p)) {}

    proc::ChildProcess xvfb;
    std::string display;
    std::filesystem::path dir;

    // The log goes to the test's folder; false: the program starts without
    // HOME or XDG_STATE_HOME, and so without a place for its log.
    bool log_folder = true;
    // The program's arguments at the next launch.
    std::vector<std::string> arguments;
    // How far the program's clock runs ahead of the real one from its next
    // launch on: a case that waits for a time of day moves the program's
    // clock close to it rather than waiting for it. Only ever moved forward.
    std::chrono::seconds clock_ahead{0};
    // Where the program writes its log-on entry (XDG_CONFIG_HOME).
    std::filesystem::path config_dir() const { return dir / "config"; }

    void SetUp() override;
    // The program and every process it started that still runs, also
    // those whose parent has ended.
    std::vector<int> started_processes() const;
    // The program's own process; 0 when it does not run.
    int program_pid() const;
    // Waits for what the program does: until `done`, or the program has
    // ended (false); the program's whole run limit only guards against a
    // hang, so that a busy machine never outruns the wait.
    bool wait_for_program(const std::function<bool()>& done) const;
    void TearDown() override;
    void write_settings(const std::string& text);

    // Starts the program, its log in the test's folder; the future gives its
    // exit status and output. Without standard streams, it starts with
    // standard input, output and error closed; with `output`, its standard
    // output goes to that file instead, and its errors to a file beside it.
    std::future<proc::RunResult> launch(bool standard_streams = true, const std::filesystem::path& output = {});
    // Starts the program as the desktop starts a log-on entry: GLib's own
    // launcher runs the entry's command line from the folder `from`, with
    // the test's display and folders; the future ends with the program.
    std::future<proc::RunResult> launch_entry(const std::filesystem::path& entry, const std::filesystem::path& from);
    Window wait_for_window(::Display* dpy, const char* title = "Osvenka");
    // A case's start: the test's display, the program launched on it, and
    // its window titled `title` once drawn (0: the display or the window
    // never came).
    struct Opened {
        Display x;
        std::future<proc::RunResult> run;
        Window window = 0;
    };
    Opened open_program(const char* title = "Osvenka", const std::filesystem::path& output = {});
    // Clicks the centre of a control, placed as the same window lays it out here.
    void click(::Display* dpy, Window w, QWidget* control);
    // Gives the window the keyboard and types keys (X key names) into it.
    static void type(::Display* dpy, Window w, const std::vector<std::string>& keys);
    static void close_window(::Display* dpy, Window w);
    // Closes the window and waits for the program to end; checks that it
    // ended cleanly, in time, with nothing it started left behind.
    proc::RunResult close_and_expect_clean_exit(::Display* dpy, Window w, std::future<proc::RunResult>& run,
                                                std::chrono::seconds limit);
    // Starts the program, ticks account 1 and presses the immediate run's
    // button; the window, or 0 when none appeared.
    Window start_run_now(::Display* dpy, std::future<proc::RunResult>& run, bool standard_streams = true);
    // Starts the program, ticks account 1 and starts an immediate run;
    // returns once its browser is inside a command, waiting for a list the
    // site holds back, with the program's process id in `pid`.
    ::testing::AssertionResult start_busy_pass(fake::Site& site, ::Display* dpy, std::future<proc::RunResult>& run,
                                               int& pid, bool standard_streams = true);

private:
    std::string clock_environment() const;
    Program program_;
    std::unique_ptr<TempDir> temp_;
};

// A pass as the program's history file holds it, read past the program's
// own code.
struct HistoryRow {
    std::string result, reason, login_id;
    long long relisted = 0;
    long long started = 0;  // seconds since the epoch
    bool operator==(const HistoryRow&) const = default;
};
std::vector<HistoryRow> history_rows(const std::filesystem::path& file);

// The account's password, which must never reach the console or the log.
inline const char* const program_password = "Pw-7q%9z";

}  // namespace testenv
