// The entry of the tool: the process's set-up (standard streams, console,
// log file, the helper that ends the browsers should the tool die), the
// window wired to the runs, the route by which signals end the tool, and
// ending it. On top of the other rooms; nothing calls back up into it but
// the window's close request, through the function it was handed.
#include "main.h"

#include "check_now.h"
#include "common_data.h"
#include "common_func.h"
#include "kept_schedule.h"
#include "mail_notice.h"
#include "pass_record.h"
#include "platform/instance.h"
#include "platform/line_writer.h"
#include "platform/log_file.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/termination.h"
#include "platform/url.h"
#include "relist.h"
#include "run_now.h"
#include "schedule.h"
#include "settings_file.h"
#include "site_check.h"
#include "window.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace {

// The seller closes the window: the tool and its schedule end, and the
// schedule is not armed again at the next log-on. The system closing it as
// the session ends keeps it.
void close_window() {
    bool session_ends = false;
#if QT_CONFIG(sessionmanager)
    session_ends = qApp->isSavingSession();
#endif
    if (!session_ends && !common_data.flag_closing) forget_for_restart();
    quit_all();
}

// The demo's own site, beside the tool, on the port of the site the tool
// was built for; it ends with the tool (its group or job goes with it).
proc::ChildProcess start_demo_site() {
    if (common_data.demo_site_program.empty()) return {};
    const auto program = sys::u8path(common_data.argv0).parent_path() / sys::u8path(common_data.demo_site_program);
    const auto site = url::parse(common_data.target_url);
    const std::string port = std::to_string(site ? site->port_or_default() : 0);
    try {
        return proc::ChildProcess::spawn({sys::utf8(program), "--port=" + port});
    } catch (const proc::SpawnError& e) {
        print_line("デモ用のサイト（" + sys::utf8(program) + "）を起動できませんでした（" + e.what() +
                   "）。zip ファイルの中身をすべて同じフォルダーに展開してから、もう一度起動してください。");
        return {};
    }
}

}  // namespace

void build_window() { make_window({start_now, start_sch, stop_sch, close_window, start_check}); }

int app_main(int argc, char** argv) {
    // Before anything opens a file or socket that could land on 0, 1 or 2.
    sys::ensure_standard_streams();
    sys::use_utf8_console();
    // Every console line also goes to a log of one file a day, kept a week,
    // so that a failure at night can be read the next morning, also where
    // there is no console.
    if (const std::string state = sys::user_state_dir(); !state.empty()) {
        auto log = std::make_shared<logfile::DailyLog>(sys::u8path(state) / common_data.state_name / "log", "osvenka", 7);
        common_data.console = [to_console = common_data.console, log](const std::string& line) {
            to_console(line);
            log->write(line, std::chrono::system_clock::now());
        };
    } else {
        print_line("ユーザーのフォルダーの場所が分からないため、ログをファイルに残しません（環境変数 HOME、"
                   "Windows では LOCALAPPDATA が設定されていません）。ログはこのコンソールにだけ表示します。");
    }
    common_data.argv0 = sys::program_path(argc > 0 ? argv[0] : nullptr);
    // Forked before any thread exists; from here on no browser outlives us.
    try {
        common_data.watchdog = proc::GroupWatchdog::start();
    } catch (const proc::SpawnError& e) {
        print_line(std::string("ブラウザーの後始末をする補助プロセスを起動できませんでした（") + e.what() +
                   "）。このまま続けますが、異常終了したときはブラウザーが残ることがあります。");
    }
    // From here on one thread writes the lines: Stop, which prints from the
    // GUI thread, must not hang on a console that nobody reads (Ctrl+S in a
    // terminal, a full pipe), and a reader gone away costs the console only.
    sys::ignore_broken_pipe();
    common_data.console_writer = std::make_unique<lines::Writer>(
        [to = common_data.console](const std::string& line) { to(line); }, 100000, [](std::size_t n) {
            return "（コンソールへの出力が滞っていたため、古いログ " + std::to_string(n) + " 行を省きました）";
        });
    // Every line printed reaches the console and the log before the tool
    // ends, unless the console blocks for longer than this. A writer stuck
    // in a console that blocks holds the stream's lock: flushing the
    // streams then would hang the very end.
    struct DrainAtEnd {
        ~DrainAtEnd() {
            if (!common_data.console_writer->drain(std::chrono::seconds(3))) return;
            std::fflush(stdout);
            std::fflush(stderr);
        }
    } drain_at_end;
    QApplication app(argc, argv);
    // Qt has taken its own options out of argv by now; anything else the
    // tool does not know is refused rather than ignored: a mistyped
    // --test-mail must not start the window as if nothing had been asked.
    std::optional<std::vector<int>> checked_accounts;
    bool check_all = false;
    for (int i = 1; i < argc; ++i) {
        const std::string given = argv[i];
        if (given == test_mail_argument || given == logon_argument) continue;
        const std::string named_accounts = std::string(check_site_argument) + "=";
        if (given == check_site_argument) {
            check_all = true;
            checked_accounts = accounts_to_check("");
            continue;
        }
        if (given.size() > named_accounts.size() && given.rfind(named_accounts, 0) == 0) {
            checked_accounts = accounts_to_check(given.substr(named_accounts.size()));
            if (checked_accounts) continue;
        }
        print_line("「" + given + "」というオプションはありません。使い方: osvenka（画面を開きます）、osvenka " +
                   test_mail_argument + "（default.ini の [MAIL] の設定でテストメールを送ります）、osvenka " +
                   check_site_argument + "（ID のあるアカウントで、何も送らずにサイトを確かめます。" +
                   check_site_argument + "=2,4 でアカウントを選べます）");
        return 2;
    }
    QTranslator qt_japanese;
    if (load_qt_japanese(qt_japanese)) QApplication::installTranslator(&qt_japanese);
    // Windows ends a session (log-off, shut-down) by a message that Qt turns
    // into aboutToQuit, and ends the process the moment that message has
    // been handled: the browsers are closed right here, as when the window
    // is closed. Elsewhere the window's own close has done it already.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { quit_all(); });

    // Ctrl+C, a closed terminal or a polite kill end the tool the way
    // closing its window does.
    int ended_by = 0;
    std::unique_ptr<QSocketNotifier> termination;
    if (const int fd = term::route_termination_signals(); fd >= 0) {
        termination = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(termination.get(), &QSocketNotifier::activated, [fd, &ended_by] {
            const int signo = term::take_signal(fd);
            if (signo == 0 || ended_by != 0) return;
            ended_by = signo;
            quit_all();
        });
    }

    // One copy per user: a second could run the same accounts at the same
    // time. The first copy's window comes forward instead.
    instance::Lock single;
    if (const std::string state = sys::user_state_dir(); !state.empty())
        single = instance::Lock::take(sys::u8path(state) / common_data.state_name);
    if (single.state() == instance::Lock::State::Taken) {
        // The running copy holds the browsers: no check runs beside it, and
        // no status 0 says it did.
        if (checked_accounts) {
            single.call_forward();
            print_line("Osvenka はすでに起動しているため、サイトの確認は行いませんでした。開いている画面の"
                       "「サイトの確認」を押してください。");
            return 2;
        }
        if (single.call_forward()) {
            print_line("Osvenka はすでに起動しています。開いている画面を前面に出しました。");
            return 0;
        }
        const char* text = "Osvenka はすでに起動しています。タスクバーにある Osvenka の画面をお使いください。";
        print_line(text);
        QMessageBox box(QMessageBox::Information, QString::fromUtf8("確認"), QString::fromUtf8(text), QMessageBox::Ok);
        box.exec();
        return 0;
    }
    std::unique_ptr<QSocketNotifier> forward;
    if (single.requests() >= 0) {
        forward = std::make_unique<QSocketNotifier>(single.requests(), QSocketNotifier::Read);
        QObject::connect(forward.get(), &QSocketNotifier::activated, [&single] {
            single.take_requests();
            if (auto* window = common_data.frm_main.data(); window && window->isVisible()) {
                window->showNormal();
                window->raise();
                window->activateWindow();
            }
        });
    }

    // After the one-copy check: a second copy must not start a second site.
    proc::ChildProcess demo_site = start_demo_site();

    // The run history lives beside the log. Opened once the window shows:
    // passes a killed program left unfinished are marked then, and the
    // last failed daily job is read for its line.
    if (const std::string state = sys::user_state_dir(); !state.empty()) {
        common_data.history->set_file(sys::u8path(state) / common_data.state_name / "history.sqlite3");
        common_data.kept_schedule_file = sys::u8path(state) / common_data.state_name / "kept-schedule.json";
    }

    build_window();
    try {
        read_inifile();
    } catch (const SettingsError& e) {
        print_line(e.what());
        if (checked_accounts) {
            delete common_data.frm_main.data();
            return 2;
        }
        QMessageBox box(QMessageBox::Information, QString::fromUtf8("確認"), QString::fromUtf8(e.what()),
                        QMessageBox::Ok);
        box.exec();
        delete common_data.frm_main.data();
        return ended_by ? term::exit_status_for(ended_by) : 1;
    }
    // A request to end that came while the window was being built ends
    // the tool before the window is ever shown.
    if (termination) {
        if (const int signo = term::take_signal(static_cast<int>(termination->socket())); signo != 0) {
            quit_all();
            return term::exit_status_for(signo);
        }
    }
    // Checking the site before the first night: on the console, with a
    // report beside the history; the window stays hidden.
    if (checked_accounts) {
        const std::filesystem::path folder = site_check_folder();
        auto checked =
            std::async(std::launch::async, [&] { return check_site(*checked_accounts, check_all, folder).status; });
        // A request to end (Ctrl+C) is handled here too: it closes the browser.
        while (checked.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const int status = checked.get();
        quit_all();
        delete common_data.frm_main.data();
        return ended_by ? term::exit_status_for(ended_by) : status;
    }
    // Trying the mail settings: one test mail, what came of it, and the end.
    if (std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string(a) == test_mail_argument; })) {
        // A mail server that does not answer takes up to its connection's
        // time: the seller sees that something is under way meanwhile.
        const char* sending_text = "テストメールを送信しています。しばらくお待ちください（最長 15 秒ほどかかります）。";
        print_line(sending_text);
        // A box without buttons (a message box always gets one): nothing
        // hides the wait, which shows as progress until the answer comes.
        QProgressDialog sending(QString::fromUtf8(sending_text), QString(), 0, 0);
        sending.setWindowTitle(QString::fromUtf8("確認"));
        sending.setObjectName("test_mail_sending");
        sending.setCancelButton(nullptr);
        sending.setMinimumDuration(0);
        // Escape or the title bar's close would hide it and leave nothing on
        // screen while the mail is still under way.
        QObject::connect(&sending, &QProgressDialog::canceled, &sending, [&sending] { sending.show(); });
        sending.show();
        auto sent_mail = std::async(std::launch::async, send_test_mail);
        while (sent_mail.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        sending.hide();
        const auto [sent, text] = sent_mail.get();
        print_line(text);
        QMessageBox box(sent ? QMessageBox::Information : QMessageBox::Warning, QString::fromUtf8("確認"),
                        QString::fromStdString(text), QMessageBox::Ok);
        box.exec();
        delete common_data.frm_main.data();
        return sent ? 0 : 1;
    }
    common_data.frm_main->show();
    const bool at_logon = std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string(a) == logon_argument; });
    QTimer::singleShot(0, [at_logon] {
        common_data.history->open(common_data.clock());
        show_stopped_passes();
        show_last_failed_job();
        resume_sch(at_logon);
    });
    const int status = app.exec();
    return ended_by ? term::exit_status_for(ended_by) : status;
}

void quit_all() {
    if (common_data.flag_closing.exchange(true)) return;
    if (common_data.current_run) *common_data.current_run = true;
    common_data.schedule.clear();
    if (auto* window = common_data.frm_main.data()) window->hide();
    // In parallel: a browser busy inside a command may take seconds to end,
    // and four of them must not take four times as long.
    std::vector<std::thread> quitting;
    for (int a = 0; a < common_data.num_account; ++a)
        quitting.emplace_back([a] { quit_session(a); });
    for (auto& t : quitting) t.join();
    // The process ends without waiting for its workers: the history is
    // closed here, so that its file alone holds every pass.
    common_data.history->close(closed_pass_reason, common_data.clock());
    delete common_data.frm_main.data();
    // exit(), not quit(): it ends every event loop that runs, also a box's
    // own before the main loop ever started, where quit() does nothing.
    QCoreApplication::exit(0);
}
