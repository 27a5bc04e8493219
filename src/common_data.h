// The one record of state that every module of the tool shares: fixed
// settings, the browser sessions, the window's controls and run state.
#pragma once

#include "platform/chrome_session.h"
#include "platform/driver_installer.h"
#include "platform/ini.h"
#include "platform/line_writer.h"
#include "platform/mail.h"
#include "platform/scheduler.h"
#include "platform/watchdog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace history {
class Store;
}

// Where mail to the seller goes ([MAIL] of default.ini).
struct MailSettings {
    mail::Server server;
    std::string from, to;
    bool summary = false;  // also a mail for each daily job that went through
};

// Every wait of the tool. The values are those the tool runs with; tests
// shorten them.
struct Timings {
    std::chrono::milliseconds step_pause{2000};     // after each page step
    std::chrono::milliseconds round_pause{10000};   // between rounds of a relisting pass
    std::chrono::milliseconds implicit_wait{10000}; // for an element to appear
    std::chrono::milliseconds dialog_wait{300000};  // for a confirmation dialog
    std::chrono::milliseconds dialog_poll{500};
    // For the site's answer once the page has started to post a bulk action.
    std::chrono::milliseconds page_load{60000};
    std::chrono::milliseconds schedule_poll{1000};
};

using SessionSlot = std::atomic<std::shared_ptr<wd::ChromeSession>>;

struct CommonData {
    // Fixed settings.
    const std::string window_size = "650x380";
    std::string target_url;
    const int num_account = 4;
    const std::vector<std::string> list_hour;
    const std::vector<std::string> list_minute;
    const std::vector<std::string> list_minute_test;

    // Browser sessions, one slot per account. A slot is replaced, never
    // emptied; the GUI thread may quit a session while a worker uses it.
    std::array<SessionSlot, 4> driver;

    // Controls, filled in by the main window. They become null when the
    // window is destroyed, which workers may find after shutdown.
    QPointer<QWidget> frm_main;
    QPointer<QGroupBox> frm_user, frm_now, frm_sch, frm_status;
    std::array<bool, 4> BV_account{};  // GUI thread only, bound to Cb_account
    std::array<QPointer<QCheckBox>, 4> Cb_account;
    std::array<QPointer<QLineEdit>, 4> Ent_login_id;
    std::array<QPointer<QLineEdit>, 4> Ent_login_pass;
    QPointer<QLineEdit> Ent_price_sokketsu;
    QPointer<QPushButton> Btn_now;
    QPointer<QPushButton> Btn_check;  // 「サイトの確認」 beside it
    std::string SV_hour;               // GUI thread only, bound to Opt_hour
    QPointer<QComboBox> Opt_hour;
    std::string SV_minute;             // GUI thread only, bound to Opt_minute
    QPointer<QComboBox> Opt_minute;
    QPointer<QPushButton> Btn_sch, Btn_stop;
    // Whether a schedule armed now is armed again after a restart.
    QPointer<QCheckBox> Cb_resume;
    QPointer<QLabel> Lbl_status_value;
    // The last daily job that failed, below the status line; hidden until one does.
    QPointer<QLabel> Lbl_last_failure;
    // The schedule armed again at this start; hidden until one is.
    QPointer<QLabel> Lbl_resumed;
    // The passes the last program left unfinished (killed, a power cut),
    // found at this start; hidden where there were none.
    QPointer<QLabel> Lbl_stopped;
    // The running pass's progress, under the status line; hidden between passes.
    QPointer<QProgressBar> Prg_pass;
    // Opens the run history; never locked, since it changes nothing.
    QPointer<QPushButton> Btn_history;
    QPointer<QWidget> history_window;
    // Where desktop notices go, once one is shown; null without a system tray.
    QPointer<QSystemTrayIcon> tray;
    // The box a worker waits on, if one is open (GUI thread only).
    QPointer<QMessageBox> message_box;
    // The object through which workers reach the GUI thread.
    QPointer<QObject> gui_context;

    // The folder of the tool's state under the user's state folder (log,
    // history, one-copy lock, kept schedule), and the name of its log-on
    // entry: a demo build has its own, apart from the seller's tool.
    const std::string state_name;
    const std::string autostart_name;

    // Settings and run state.
    std::string argv0;                 // how the program was started
    std::string path_inifile;
    ini::Document inifile;
    // A WebDriver endpoint that runs already ([WEBDRIVER] url); empty:
    // the tool starts a driver of its own for each browser.
    std::string webdriver_url;
    // Mail to the seller when a daily job fails ([MAIL]); none: no mail.
    std::optional<MailSettings> mail;
    std::atomic<bool> flag_end{false};
    std::string exetime;               // HH:MM, the daily time last chosen
    std::thread::id thread1;           // latest immediate-run worker
    std::thread::id thread2;           // latest scheduling worker
    std::atomic<bool> flag_closing{false};  // the window is closing: workers stop quietly

    // Ends every driver's process group should the program die without
    // quitting its browsers.
    proc::GroupWatchdog watchdog;

    // Held by whichever worker is using the browser sessions, so that a
    // run started while a daily job still drives a browser waits for it.
    std::mutex session_mutex;
    // Held by the scheduling worker that polls; a new schedule's worker
    // waits for a stopped one to finish its job and leave.
    std::mutex poll_mutex;
    // The run the window shows (GUI thread only): its worker may set the
    // status, lock and unlock the controls and show boxes; a worker whose
    // run is no longer this one works on quietly. Its flag is the run's end
    // signal, set by Stop and by closing the window.
    std::shared_ptr<std::atomic<bool>> current_run;
    // Stop found a worker still using the browsers: the controls stay
    // locked, and that worker hands them back once it has let go.
    std::atomic<bool> controls_wait_for_worker{false};
    // A daily job of this account failed even with a fresh browser: its
    // next job starts from a new browser and login.
    std::array<std::atomic<bool>, 4> needs_prepare{};

    // The daily jobs and the clock they and the schedule check run by.
    std::function<sched::TimePoint()> clock = [] { return std::chrono::system_clock::now(); };
    sched::DailyScheduler schedule{[this] { return clock(); }};
    // Told of each use the runs make of the power layer: "hold" and
    // "release" of the hold against sleep, "wake <time>" when the wake
    // timer is set, "wake cancelled" when the schedule lets it go. Empty in
    // the program; the tests record what the runs asked for.
    std::function<void(const std::string&)> power_use;

    // Every account's pass, as the window's history shows it. Held by
    // pointer: the store sits above the record, which must not include it.
    std::unique_ptr<history::Store> history;
    // The schedule kept across a restart (empty: none is kept), and the lock
    // under which it is kept and forgotten.
    std::filesystem::path kept_schedule_file;
    std::mutex kept_mutex;

    // Run-time environment.
    Timings timing;
    // Nanoseconds the fixed pauses have slept so far, on every thread: what
    // a pass's time is beside them.
    std::atomic<long long> paused_ns{0};
    // Rounds one relisting pass may take at most, whatever the count says:
    // 100 rounds of 300 rows cover a far longer list than a seller keeps.
    int max_pass_rounds = 100;
    // The demo's site program, beside the tool, which starts it with itself
    // and ends it with itself; empty in every build for a real site.
    std::string demo_site_program;
    std::vector<std::string> browser_args;
    drv::InstallerConfig installer = drv::default_config();
    std::chrono::milliseconds driver_ready_timeout{30000};

    // Where console lines go; one line at a time.
    std::mutex console_mutex;
    std::function<void(const std::string&)> console;
    // When set, lines reach `console` through this one writer thread, so
    // that no thread ever waits for a console that stalls.
    std::unique_ptr<lines::Writer> console_writer;

    // One line on the console: through the writer where there is one, else
    // straight, one line at a time.
    void say(const std::string& line);

    CommonData();
    ~CommonData();
};

extern CommonData common_data;
