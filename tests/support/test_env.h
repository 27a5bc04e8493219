// What the tests share: a captured console, short timings, a fresh window
// per test, a catcher for message boxes, and a way to wait while the Qt
// event loop runs.
#pragma once

#include "common_data.h"
#include "fake_site.h"
#include "local_clock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

// Collects every console line the tool writes while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::vector<std::string> lines() const;
    std::string text() const;
    bool has_line(const std::string& line) const;
    bool has_line_starting(const std::string& start) const;
    // Lines that are the message with the log's time stamp before it.
    int count_stamped(const std::string& message) const;
    // Stamped lines that say the account's pass completed (0-based).
    int completions(int account) const;
    // Lines that end with the text.
    int count_ending(const std::string& suffix) const;
    // Lines that are exactly one of `wanted`, in order.
    std::vector<std::string> only(const std::vector<std::string>& wanted) const;
    // The thread that wrote each line.
    std::vector<std::thread::id> threads() const;

private:
    struct Store {
        std::mutex mutex;
        std::vector<std::string> lines;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<Store> lines_;
    std::function<void(const std::string&)> previous_;
};


// Pauses short enough for tests, long enough for a page to react.
Timings fast_timings();

// Runs the Qt event loop until pred() holds or the time is up.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit);

// Calls `look` every 30 ms with each box that is open, from inside the
// box's own wait, until stopped: a test plays the user at the box.
class MessageBoxWatcher {
public:
    explicit MessageBoxWatcher(std::function<void(QMessageBox*)> look);
    void stop() { timer_.stop(); }

private:
    QTimer timer_;
};

// Answers every "確認" box with OK and remembers its text.
class MessageBoxCatcher {
public:
    MessageBoxCatcher();
    std::vector<std::string> texts() const;

private:
    std::vector<std::string> texts_;
    MessageBoxWatcher watcher_;
};

// Every status the window shows, in order, with its colour ("" for the default).
class StatusRecorder : public QObject {
public:
    StatusRecorder();
    std::vector<std::string> texts() const;
    std::vector<std::string> colors() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::pair<std::string, std::string>> seen_;
};

// Every input of the window but the price field: the controls that lock
// and unlock together (per account its check box, ID and password; the two
// menus; the three buttons).
std::vector<QWidget*> switched_controls();
// True when every one of them is enabled (or every one disabled).
bool all_switched(bool enabled);

// Closes the account's browser window behind the tool's back, as a user might.
void close_browser_window(int account);

// The system's driver behind a script that leaves a mark whenever it is
// started to serve (asking its version leaves none): whether a driver was
// started at all, also when it has been ended since.
struct RecordingDriver {
    TempDir dir{"recording-driver"};
    std::filesystem::path script = dir.path / "chromedriver";
    RecordingDriver();
    bool started() const;
};

// One process as /proc shows it.
struct ProcessInfo {
    int pid = 0;
    char state = 0;  // 'Z': ended, never reaped
    int ppid = 0;
    int pgrp = 0;
    double cpu_seconds = 0;
};
std::vector<ProcessInfo> processes();

// True while any process of the group led by pid runs.
bool process_group_alive(int pid);
// True once no process of the group runs, waiting at most `limit`: the
// members a group's SIGKILL reached take a moment to go.
bool process_group_gone(int pid, std::chrono::milliseconds limit = std::chrono::seconds(5));
// No worker holds the browsers (a run, a job or a login has let go).
bool browsers_free();

// A fresh window and a clean record for each test; every browser quit after it.
class ToolTest : public ::testing::Test {
protected:
    // The per-user state folder of the test: its run history.
    TempDir state_dir{"state"};
    // Rows posted for deletion that no relist named, before the test.
    int unnamed_before = 0;
    void SetUp() override;
    void TearDown() override;
    // Fills account a's fields and ticks it.
    void set_account(int a, const std::string& id, const std::string& password, bool ticked = true);
    // The status line's text and colour.
    std::string status_text() const;
    std::string status_color() const;
    // Start the site and point the tool at it.
    void use_site(fake::Site& site);
};

// What the site recorded of a healthy pass of one account: one successful
// login, every item relisted (the buy-it-now price on each relist when one
// is given), nothing deleted, the list empty.
::testing::AssertionResult healthy_pass(const fake::Site& site, const std::string& id, int items,
                                        const std::string& price);

// A tool test against its own fake listing site, with the console captured.
class SiteTest : public ToolTest {
protected:
    fake::Site site;
    ConsoleCapture console;
    void SetUp() override;
    // Account index a on the site as "seller<a+1>" with password "pw"; its
    // row in the window gets that ID, `password` and a tick.
    void add_account(int a, std::vector<fake::ItemKind> items, fake::Faults faults = {},
                     const std::string& password = "pw");
    // Gives the site the data-grid library for its grid-drawn lists; false
    // where the test command could not fetch it (the case then skips).
    bool grid_library();
};

// Skips the case where the site cannot draw a list with the grid library.
#define OSVENKA_NEEDS_GRID_LIBRARY()                                                                       \
    if (!grid_library())                                                                                  \
    GTEST_SKIP() << "the data-grid library could not be fetched from the npm registry (scripts/fetch-grid.sh)"


}  // namespace testenv
