#include "main.h"

#include "common_data.h"
#include "common_func.h"
#include "platform/files.h"
#include "platform/gui_call.h"
#include "platform/log_file.h"
#include "platform/termination.h"
#include "platform/system.h"
#include "relist.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QEventLoop>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>
#include <QSocketNotifier>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

const char* const idle_status = "待機中";
// A settings file holds eight short lines; anything near this is not one.
constexpr std::size_t max_settings_bytes = 1024 * 1024;
const std::string webdriver_section = "WEBDRIVER";
const char* const waiting_for_job_status = "前回の再出品処理が終わるのを待っています";
const char* const stopping_status = "停止しています。ブラウザでの処理が終わるまでお待ちください";

std::string n_of(int account) { return std::to_string(account + 1); }

bool closing() { return common_data.flag_closing.load(); }

const QPointer<QObject>& gui_thread() { return common_data.gui_context; }

// Puts a control into a grid cell with the given padding (vertical /
// horizontal, on both sides): at the left of the cell, or filling it.
void place(QGridLayout* grid, QWidget* control, int row, int col, int pady, int padx, bool fill, int colspan = 1) {
    auto* cell = new QWidget;
    auto* box = new QHBoxLayout(cell);
    box->setContentsMargins(padx, pady, padx, pady);
    box->setSpacing(0);
    if (fill) {
        control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        box->addWidget(control);
    } else {
        box->addWidget(control, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    grid->addWidget(cell, row, col, 1, colspan, fill ? Qt::Alignment() : Qt::AlignLeft | Qt::AlignVCenter);
}

// No padding of its own: every gap in the window is a control's or a
// frame's padding.
QGridLayout* new_grid(QWidget* parent) {
    auto* grid = new QGridLayout(parent);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    return grid;
}

int char_width(const QWidget* w, int chars) { return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars; }

QLineEdit* new_field(int chars) {
    auto* field = new QLineEdit;
    field->setFixedWidth(char_width(field, chars) + 10);
    return field;
}

QPushButton* new_button(const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text));
    button->setMinimumWidth(char_width(button, 10) + 10);
    return button;
}

QComboBox* new_menu(const std::vector<std::string>& entries, const std::string& initial, std::string& bound) {
    auto* menu = new QComboBox;
    menu->setFont(QFont("Helvetica", 12));
    menu->setMinimumContentsLength(5);
    menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    menu->setMaxVisibleItems(24);
    for (const auto& e : entries) menu->addItem(QString::fromStdString(e));
    menu->setCurrentText(QString::fromStdString(initial));
    bound = initial;
    QObject::connect(menu, &QComboBox::currentTextChanged,
                     [&bound](const QString& text) { bound = text.toStdString(); });
    return menu;
}

QGroupBox* new_frame(QGridLayout* window_grid, int row, const char* caption) {
    auto* frame = new QGroupBox(QString::fromUtf8(caption));
    auto* cell = new QWidget;
    auto* box = new QHBoxLayout(cell);
    box->setContentsMargins(10, 2, 10, 2);
    box->addWidget(frame);
    window_grid->addWidget(cell, row, 0, Qt::AlignTop);
    return frame;
}

// The status label is replaced as a whole; the old one and its cell go away.
void set_status_label(const std::string& status, const char* color) {
    auto* frame = common_data.frm_status.data();
    if (!frame) return;
    auto* grid = static_cast<QGridLayout*>(frame->layout());
    if (auto* old = common_data.Lbl_status_value.data()) delete old->parentWidget();
    auto* label = new QLabel(QString::fromStdString(status));
    if (color) label->setStyleSheet(QString("color: %1;").arg(color));
    place(grid, label, 0, 0, 5, 5, false, 3);
    common_data.Lbl_status_value = label;
}

// Puts back a status read off the label: its text and its style sheet.
void restore_status_label(const std::string& text, const std::string& style) {
    const std::string prefix = "color: ";
    std::string color;
    if (style.rfind(prefix, 0) == 0) color = style.substr(prefix.size(), style.find(';') - prefix.size());
    set_status_label(text, color.empty() ? nullptr : color.c_str());
}

// The last daily job that failed, in one line under the status line.
void set_failure_label(const std::string& text) {
    auto* label = common_data.Lbl_last_failure.data();
    if (!label) return;
    label->setText(QString::fromStdString(text));
    label->setToolTip(label->text());
    label->show();
}

// Locks or unlocks the controls that start or configure a run; the price
// field and the status line are not among them. GUI thread only.
void switch_controls(bool enabled) {
    for (int a = 0; a < common_data.num_account; ++a) {
        if (common_data.Cb_account[a]) common_data.Cb_account[a]->setEnabled(enabled);
        if (common_data.Ent_login_id[a]) common_data.Ent_login_id[a]->setEnabled(enabled);
        if (common_data.Ent_login_pass[a]) common_data.Ent_login_pass[a]->setEnabled(enabled);
    }
    for (QWidget* w : {static_cast<QWidget*>(common_data.Opt_hour), static_cast<QWidget*>(common_data.Opt_minute),
                       static_cast<QWidget*>(common_data.Btn_now), static_cast<QWidget*>(common_data.Btn_sch),
                       static_cast<QWidget*>(common_data.Btn_stop)})
        if (w) w->setEnabled(enabled);
}

// A "確認" box over the window; returns once it is closed. GUI thread only.
void open_message_box(const std::string& text) {
    if (!common_data.frm_main || closing()) return;
    // Shown over the window, and the worker waits until it is closed; but it
    // does not block the window, whose close request must still end the tool
    // (Qt drops close requests to a window that a modal box blocks). The
    // controls are locked whenever a box is shown; Stop, the one control a
    // schedule leaves enabled, closes the box. Closing the window deletes
    // the box with it, from inside this very wait: it lives on the heap,
    // watched.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Information, QString::fromUtf8("確認"),
                                                QString::fromStdString(text), QMessageBox::Ok, common_data.frm_main);
    box->setWindowModality(Qt::NonModal);
    QEventLoop until_closed;
    QObject::connect(box.data(), &QDialog::finished, &until_closed, &QEventLoop::quit);
    QObject::connect(box.data(), &QObject::destroyed, &until_closed, &QEventLoop::quit);
    common_data.message_box = box.data();
    box->show();
    until_closed.exec();
    delete box.data();
}

// On the GUI thread: the run is still the one the window shows. Only such a
// run's worker changes the status, the controls and shows boxes; a worker
// that Stop or a newer run has left behind finishes quietly, and can never
// unlock the controls of a run that started after it or overwrite its status.
bool is_current(const RunSignal& run) { return run && run == common_data.current_run && !*run; }

void run_status(const RunSignal& run, const std::string& status, const char* color) {
    gui::call(gui_thread(), [&] {
        if (is_current(run)) set_status_label(status, color);
    });
}

void run_controls(const RunSignal& run, bool enabled) {
    gui::call(gui_thread(), [&] {
        if (is_current(run)) switch_controls(enabled);
    });
}

void run_message(const RunSignal& run, const std::string& text) {
    gui::call(gui_thread(), [&] {
        if (is_current(run)) open_message_box(text);
    });
}

bool ticked(int account) {
    return gui::call(gui_thread(), [account] { return common_data.BV_account[account]; });
}


// Stop left the controls locked for a worker that still used the
// browsers: that worker, having let go, gives them back.
void hand_back_controls() {
    if (!common_data.controls_wait_for_worker.exchange(false)) return;
    try {
        gui::call(gui_thread(), [] {
            set_status_label(idle_status, "black");
            switch_controls(true);
        });
    } catch (const gui::GuiGone&) {
    }
}

// The right to use the browser sessions, held by one worker at a time.
struct SessionUse {
    std::unique_lock<std::mutex> lock;
    ~SessionUse() {
        if (!lock.owns_lock()) return;
        lock.unlock();
        hand_back_controls();
    }
};

// Takes the right to use the browser sessions, telling the user when an
// earlier daily job still has it. Once the wait is over the status line
// shows again what it showed before: the run goes on to its own statuses,
// and a daily job leaves the line as it found it.
SessionUse use_sessions(const RunSignal& run) {
    std::unique_lock lock(common_data.session_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        const auto before = gui::call(gui_thread(), [] {
            const QLabel* label = common_data.Lbl_status_value.data();
            return label ? std::pair(label->text().toStdString(), label->styleSheet().toStdString())
                         : std::pair(std::string(), std::string());
        });
        run_status(run, waiting_for_job_status, "red");
        lock.lock();
        gui::call(gui_thread(), [&] {
            if (is_current(run)) restore_status_label(before.first, before.second);
        });
    }
    return SessionUse{std::move(lock)};
}

// The end of a worker that went wrong where it should not have: the user
// learns what happened and gets the window back.
void report_worker_failure(const RunSignal& run, const std::string& what, const std::string& user_text) {
    if (closing()) return;
    print_line(what);
    try {
        run_message(run, user_text);
        run_status(run, idle_status, "black");
        run_controls(run, true);
    } catch (const gui::GuiGone&) {
    }
}

// Quits the account's browser, opens a new one and logs in. Throws
// BrowserStartError, or PassError when the login fails; either way no
// browser of the attempt is left open.
void fresh_login(int account) {
    quit_session(account);
    bool logged_in = false;
    try {
        set_driver(account);
        logged_in = login(account);
    } catch (...) {
        quit_session(account);
        throw;
    }
    if (!logged_in) {
        quit_session(account);
        throw PassError(account, "再ログイン", "ブラウザを開き直してログインし直そうとしましたが、ログインできませんでした",
                        "IDとパスワードが正しいか、サイトにログインできるかを確認してください", false);
    }
    log_line("ログインを完了");
}

// Runs the account's pass. When it fails in a way that a stale browser or
// a login the site has ended explains, it opens a fresh browser, logs in and
// runs the pass once more; what the second try throws reaches the caller.
void relist_with_recovery(int account) {
    try {
        relist(account);
        return;
    } catch (const PassError& e) {
        if (!e.session_may_explain || closing()) throw;
        print_line(e.what());
        print_line("アカウント" + n_of(account) + ": ブラウザを開き直してログインし、再出品処理をもう一度行います。");
    }
    fresh_login(account);
    relist(account);
}

// A settings file problem in the user's words, naming the file and line.
std::string settings_message(const std::string& path, const std::string& problem) {
    return "設定ファイルを読み込めませんでした。\n" + path + "\n\n" + problem;
}

std::string line_of(int line) { return line > 0 ? std::to_string(line) + "行目: " : ""; }

std::string describe(const ini::Error& e) {
    using K = ini::ErrorKind;
    switch (e.kind) {
    case K::InvalidUtf8:
        return line_of(e.line_no) + "文字コードが UTF-8 ではありません。UTF-8 で保存し直してください。";
    case K::MissingSectionHeader:
        return line_of(e.line_no) + "セクションの見出しより前に内容があります。最初の設定の前に [LOGIN] の行を書いてください。";
    case K::DuplicateSection:
        return line_of(e.line_no) + "セクション [" + e.section + "] が2回書かれています。1つにまとめてください。";
    case K::DuplicateOption:
        return line_of(e.line_no) + "セクション [" + e.section + "] にキー「" + e.key +
               "」が2回書かれています。1つにまとめてください。";
    case K::Parsing:
        return line_of(e.line_no) + "この行を読み取れません。「キー = 値」の形で書いてください。";
    case K::NoSection:
        return "セクション [" + e.section + "] がありません。";
    case K::NoOption:
        return "セクション [" + e.section + "] にキー「" + e.key + "」がありません。";
    case K::InterpolationSyntax:
    case K::InterpolationMissing:
        return "キー「" + e.key + "」の値に読み取れない「%」があります。値に「%」を書くときは「%%」と2つ続けて書いてください。";
    case K::InterpolationDepth:
        return "キー「" + e.key + "」の値の「%(名前)s」による参照が深すぎます。";
    case K::InterpolationSize:
        return "キー「" + e.key + "」の値は、「%(名前)s」による参照を展開すると長くなりすぎます。参照を減らしてください。";
    }
    return "内容を読み取れません。";
}

}  // namespace

// ---------------------------------------------------------------- settings

void read_inifile() {
    common_data.path_inifile = tool_path("default.ini");
    const std::string& path = common_data.path_inifile;
    std::error_code ec;
    const std::string shown = sys::utf8(std::filesystem::absolute(sys::u8path(path), ec).lexically_normal());

    std::string text;
    try {
        text = files::read_regular(path, max_settings_bytes);
    } catch (const files::ReadError& e) {
        using Kind = files::ReadError::Kind;
        switch (e.kind) {
        case Kind::Missing:
            throw SettingsError(settings_message(
                shown, "ファイルが見つかりません。実行ファイルと同じフォルダに default.ini を置いてください。"));
        case Kind::NotRegular:
            throw SettingsError(settings_message(
                shown, "default.ini がふつうのファイルではありません（フォルダーなど）。これを別の名前に変えるか取り除き、"
                       "設定を書いた default.ini ファイルを置いてください。"));
        case Kind::TooLarge:
            throw SettingsError(settings_message(
                shown, "ファイルが大きすぎます（1 MB まで）。default.ini.example のように、アカウントの ID とパスワードだけを"
                       "書いてください。"));
        case Kind::Unreadable:
            break;
        }
        throw SettingsError(settings_message(shown, "ファイルを開けません。読み取りの権限を確認してください。"));
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        throw SettingsError(settings_message(
            shown, "ファイルの先頭に BOM（バイトオーダーマーク）が付いています。BOM なしの UTF-8 で保存し直してください。"));

    std::array<std::string, 4> ids, passwords;
    std::string webdriver_url;
    try {
        common_data.inifile = ini::parse(text);
        for (int a = 0; a < common_data.num_account; ++a) {
            ids[a] = common_data.inifile.get("LOGIN", "id" + n_of(a));
            passwords[a] = common_data.inifile.get("LOGIN", "password" + n_of(a));
        }
        // Optional: a browser driven through a WebDriver endpoint that runs
        // already, instead of one the tool starts itself.
        if (common_data.inifile.has_section(webdriver_section)) {
            const std::string written = common_data.inifile.get(webdriver_section, "url");
            if (!written.empty()) {
                const auto url = wd::endpoint_url(written);
                if (!url)
                    throw SettingsError(settings_message(
                        shown, "[WEBDRIVER] の url は WebDriver の接続先として使えません。"
                               "http://127.0.0.1:9515 のように、http:// か https:// で始まるアドレスを書くか、"
                               "この行を消してください。"));
                webdriver_url = *url;
            }
        }
    } catch (const ini::Error& e) {
        // ini::Error::what() can quote the file's lines, passwords among
        // them; only the line number and names reach the user.
        throw SettingsError(settings_message(shown, describe(e)));
    }
    for (int a = 0; a < common_data.num_account; ++a) {
        common_data.Ent_login_id[a]->insert(QString::fromStdString(ids[a]));
        common_data.Ent_login_pass[a]->insert(QString::fromStdString(passwords[a]));
    }
    common_data.webdriver_url = webdriver_url;
    common_data.flag_end = false;
}

// ------------------------------------------------------------------ window

// Blue frame captions and "*" for each character of a password, told by
// the style rather than by style sheets: a style sheet makes every widget
// below it take the slower, larger path through the style sheet engine,
// which costs the first window about a megabyte.
class ToolStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* box = control == CC_GroupBox ? qstyleoption_cast<const QStyleOptionGroupBox*>(option) : nullptr;
        if (!box) return QProxyStyle::drawComplexControl(control, option, painter, widget);
        // Some styles take the caption's colour from the option, others
        // from its palette: both say blue. The controls inside the frame
        // are widgets of their own and keep their colours.
        QStyleOptionGroupBox blue_caption = *box;
        blue_caption.textColor = QColor(Qt::blue);
        blue_caption.palette.setColor(QPalette::WindowText, QColor(Qt::blue));
        QProxyStyle::drawComplexControl(control, &blue_caption, painter, widget);
    }
};

void build_window() {
    if (!dynamic_cast<ToolStyle*>(QApplication::style())) QApplication::setStyle(new ToolStyle);
    auto* window = new QWidget;
    window->setWindowTitle("Osvenka");
    const auto x = common_data.window_size.find('x');
    window->resize(std::stoi(common_data.window_size.substr(0, x)), std::stoi(common_data.window_size.substr(x + 1)));
    new gui::CloseHook(window, [] { quit_all(); });
    common_data.frm_main = window;
    common_data.gui_context = new QObject(window);
    auto* grid = new_grid(window);

    // Accounts.
    common_data.frm_user = new_frame(grid, 0, "アカウント設定");
    auto* user = new_grid(common_data.frm_user);
    for (int a = 0; a < common_data.num_account; ++a) {
        auto* check = new QCheckBox;
        QObject::connect(check, &QCheckBox::toggled, [a](bool on) { common_data.BV_account[a] = on; });
        common_data.BV_account[a] = false;
        common_data.Cb_account[a] = check;
        place(user, check, a, 0, 5, 0, false);
        place(user, new QLabel(QString::fromUtf8("ログイン ID") + QString::number(a + 1)), a, 1, 5, 0, false);
        common_data.Ent_login_id[a] = new_field(30);
        place(user, common_data.Ent_login_id[a], a, 2, 5, 1, false);
        place(user, new QLabel("password" + QString::number(a + 1)), a, 3, 5, 5, false);
        common_data.Ent_login_pass[a] = new_field(20);
        common_data.Ent_login_pass[a]->setEchoMode(QLineEdit::Password);
        place(user, common_data.Ent_login_pass[a], a, 4, 5, 1, false);
    }
    place(user, new QLabel(QString::fromUtf8("即決価格")), 0, 5, 5, 5, false);
    common_data.Ent_price_sokketsu = new_field(10);
    common_data.Ent_price_sokketsu->setText("800");
    common_data.Ent_price_sokketsu->setEnabled(false);
    place(user, common_data.Ent_price_sokketsu, 0, 6, 5, 1, false);

    // Immediate run.
    common_data.frm_now = new_frame(grid, 1, "今すぐ再出品する");
    auto* now = new_grid(common_data.frm_now);
    common_data.Btn_now = new_button("処理開始");
    QObject::connect(common_data.Btn_now.data(), &QPushButton::clicked, [] { start_now(); });
    place(now, common_data.Btn_now, 0, 0, 5, 5, true);
    now->setColumnStretch(1, 1);

    // Daily schedule.
    common_data.frm_sch = new_frame(grid, 2, "毎日決まった時刻に再出品する");
    auto* sch = new_grid(common_data.frm_sch);
    common_data.Opt_hour = new_menu(common_data.list_hour, common_data.list_hour[22], common_data.SV_hour);
    place(sch, common_data.Opt_hour, 0, 0, 5, 0, false);
    common_data.Opt_minute = new_menu(common_data.list_minute_test, common_data.list_minute[0], common_data.SV_minute);
    place(sch, common_data.Opt_minute, 0, 1, 5, 0, false);
    common_data.Btn_sch = new_button("処理開始");
    QObject::connect(common_data.Btn_sch.data(), &QPushButton::clicked, [] { start_sch(); });
    place(sch, common_data.Btn_sch, 1, 0, 5, 5, true);
    common_data.Btn_stop = new_button("処理停止");
    QObject::connect(common_data.Btn_stop.data(), &QPushButton::clicked, [] { stop_sch(); });
    place(sch, common_data.Btn_stop, 1, 1, 5, 5, true);
    sch->setColumnStretch(2, 1);

    // Status.
    common_data.frm_status = new_frame(grid, 3, "ステータス");
    auto* status = new_grid(common_data.frm_status);
    status->setColumnStretch(2, 1);
    set_status_label(idle_status, nullptr);
    auto* failure = new QLabel;
    failure->setStyleSheet("color: red;");
    failure->setWordWrap(true);
    failure->hide();
    common_data.Lbl_last_failure = failure;
    place(status, failure, 1, 0, 0, 5, false, 3);

    // Room the user adds by enlarging the window stays empty, right of and
    // below the frames, which keep the width of the widest.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
}

int app_main(int argc, char** argv) {
    // Before anything opens a file or socket that could land on 0, 1 or 2.
    sys::ensure_standard_streams();
    sys::use_utf8_console();
    // Every console line also goes to a log of one file a day, kept a week,
    // so that a failure at night can be read the next morning, also where
    // there is no console.
    if (const std::string state = sys::user_state_dir(); !state.empty()) {
        auto log = std::make_shared<logfile::DailyLog>(sys::u8path(state) / "osvenka" / "log", "osvenka", 7);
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
        print_line(std::string("ブラウザの後始末をする補助プロセスを起動できませんでした（") + e.what() +
                   "）。このまま続けますが、異常終了したときはブラウザが残ることがあります。");
    }
    QApplication app(argc, argv);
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

    build_window();
    try {
        read_inifile();
    } catch (const SettingsError& e) {
        print_line(e.what());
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
    common_data.frm_main->show();
    const int status = app.exec();
    return ended_by ? term::exit_status_for(ended_by) : status;
}

// ------------------------------------------------------ controls and status

void dis_all() {
    gui::call(gui_thread(), [] { switch_controls(false); });
}

void ena_all() {
    gui::call(gui_thread(), [] { switch_controls(true); });
}

void update_status(const std::string& status, const std::string& fg_color) {
    gui::call(gui_thread(), [&] { set_status_label(status, fg_color.c_str()); });
}

void show_message(const std::string& text) {
    gui::call(gui_thread(), [&] { open_message_box(text); });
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
    delete common_data.frm_main.data();
    // exit(), not quit(): it ends every event loop that runs, also a box's
    // own before the main loop ever started, where quit() does nothing.
    QCoreApplication::exit(0);
}

// ----------------------------------------------------------- immediate run

bool check_login(const RunSignal& run, int account) {
    run_status(run, "ログイン状態をチェック中です", "red");
    try {
        const std::string handle = window_handle_of(account);
        print_line("アカウント" + n_of(account) + ":" + handle);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool prepare_account(const RunSignal& run, int account) {
    if (check_login(run, account)) return true;
    run_status(run, "アカウント" + n_of(account) + "のログイン処理中です", "red");
    bool logged_in = false;
    try {
        set_driver(account);
        logged_in = login(account);
    } catch (const BrowserStartError& e) {
        if (closing()) return false;
        print_line("アカウント" + n_of(account) + ": ブラウザの準備に失敗しました（" + e.what() + "）");
        quit_session(account);
        run_message(run, "アカウント" + n_of(account) + "のブラウザを準備できませんでした。\n" + e.reason);
        run_status(run, idle_status, "black");
        run_controls(run, true);
        return false;
    }
    if (!logged_in) {
        if (closing()) return false;
        run_message(run, "アカウント" + n_of(account) + "のIDとパスワードを確認してください。");
        quit_session(account);
        run_status(run, idle_status, "black");
        run_controls(run, true);
        return false;
    }
    log_line("ログインを完了");
    return true;
}

namespace {

// A new run becomes the one the window shows; the run before it, long
// finished or left behind by Stop, can no longer touch the window.
RunSignal begin_run() {
    if (common_data.current_run) *common_data.current_run = true;
    common_data.current_run = std::make_shared<std::atomic<bool>>(false);
    return common_data.current_run;
}

}  // namespace

void start_now() {
    // Locked here, before the worker exists, so a second press cannot start
    // a second worker on the same browsers.
    dis_all();
    std::thread worker(thread_now, begin_run());
    common_data.thread1 = worker.get_id();
    worker.detach();
}

void thread_now(RunSignal run) {
    try {
        log_line("今すぐ 処理開始ボタン押下");
        run_controls(run, false);
        {
            auto sessions = use_sessions(run);
            for (int a = 0; a < common_data.num_account; ++a) {
                if (closing()) return;
                if (!ticked(a)) continue;
                if (!prepare_account(run, a)) return;
                run_status(run, "アカウント" + n_of(a) + "の再出品処理中です", "red");
                // One account's trouble must not keep the others from running.
                try {
                    relist_with_recovery(a);
                } catch (const PassError& e) {
                    if (closing()) return;
                    print_line(e.what());
                    run_message(run, "アカウント" + n_of(a) + "の再出品処理を途中で中止しました。\n" + e.problem +
                                         "。ブラウザやサイトの状態を確認してから、もう一度お試しください。");
                } catch (const BrowserStartError& e) {
                    if (closing()) return;
                    print_line("アカウント" + n_of(a) + ": ブラウザを開き直せませんでした（" + e.what() + "）");
                    quit_session(a);
                    run_message(run, "アカウント" + n_of(a) + "の再出品処理を途中で中止しました。\n" + e.reason);
                }
            }
        }
        if (closing()) return;
        // Once the browsers are free: a start pressed the moment the
        // controls come back begins at once.
        run_status(run, "待機中です", "black");
        run_controls(run, true);
    } catch (const gui::GuiGone&) {
        // the window is gone; nothing is left to report to
    } catch (const std::exception& e) {
        report_worker_failure(run, std::string("再出品処理を中止しました（") + e.what() + "）",
                              "再出品処理を中止しました。もう一度お試しください。");
    }
}

// ---------------------------------------------------------- daily schedule

std::string format_difference(long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", rest / 3600, rest / 60 % 60, rest % 60);
    if (days == 0) return clock;
    return std::to_string(days) + (days == 1 || days == -1 ? " day, " : " days, ") + clock;
}

namespace {

std::string strip_suffix(std::string text, const std::string& suffix) {
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.resize(text.size() - suffix.size());
    return text;
}

// Shows the last daily job that failed in the window: a seller who comes
// back the next morning, or has no console to read, sees which account
// failed, when, and why. Shown whichever run the window shows now.
void show_failed_job(int account, std::chrono::system_clock::time_point when, const std::string& why) {
    std::string at = format_timestamp(std::chrono::floor<std::chrono::seconds>(when));
    at = at.substr(0, at.size() - 3);  // to the minute
    const std::string text = "前回失敗した定期実行: アカウント" + n_of(account) + "（" + at + "）" + why;
    try {
        gui::call(gui_thread(), [&] { set_failure_label(text); });
    } catch (const gui::GuiGone&) {
    }
}

// A daily job relists straight away, as long as the account's last job
// went well; after a failed one it starts from a fresh browser and login.
// It never shows a message box and never lets anything escape: nobody may
// be at the computer, and the schedule must go on for every account and day.
void run_daily_job(int account) {
    if (closing()) return;
    auto sessions = use_sessions(nullptr);
    // Stop while this job waited for the browsers: it does not run.
    if (common_data.flag_end || closing()) return;
    const auto started = common_data.clock();
    const std::string prefix = "アカウント" + n_of(account) + ": ";
    const std::string next_time = "次回の実行では、ブラウザを開き直してログインからやり直します。";
    std::string why;
    try {
        if (common_data.needs_prepare[account]) fresh_login(account);
        relist_with_recovery(account);
        common_data.needs_prepare[account] = false;
        return;
    } catch (const gui::GuiGone&) {
        return;
    } catch (const BrowserStartError& e) {
        if (closing()) return;
        print_line(prefix + "ブラウザの準備に失敗したため、今回の再出品処理を行いませんでした（" + e.what() + "）。" + next_time);
        why = "ブラウザを準備できませんでした";
    } catch (const PassError& e) {
        if (closing()) return;
        print_line(std::string(e.what()) + "。" + next_time);
        why = e.problem;
    } catch (const std::exception& e) {
        if (closing()) return;
        print_line(prefix + "予期しないエラーのため、今回の再出品処理を中止しました（" + e.what() + "）。" + next_time);
        why = "予期しないエラーが起きました";
    } catch (...) {
        if (closing()) return;
        print_line(prefix + "予期しないエラーのため、今回の再出品処理を中止しました。" + next_time);
        why = "予期しないエラーが起きました";
    }
    common_data.needs_prepare[account] = true;
    show_failed_job(account, started, why);
}

}  // namespace

void start_sch() {
    dis_all();
    std::thread worker(thread_sch, begin_run());
    common_data.thread2 = worker.get_id();
    worker.detach();
}

namespace {

// The jobs a schedule start has registered. A start that ends before it
// polls (a failed login, Stop, closing, an error) takes them back: a job
// kept from it would run once some later schedule polls, every day at the
// old time, also for an account the seller has unticked since.
struct StartJobs {
    std::vector<int> accounts;
    bool polling = false;
    ~StartJobs() {
        if (!polling)
            for (int a : accounts) common_data.schedule.remove(a);
    }
};

}  // namespace

void thread_sch(RunSignal run) {
    StartJobs registered;
    try {
        log_line("定期実行 処理開始ボタン押下");
        const auto [hour, minute] = gui::call(gui_thread(), [] {
            return std::pair(strip_suffix(common_data.SV_hour, "時"), strip_suffix(common_data.SV_minute, "分"));
        });
        // This worker's own time: a newer schedule may set the record's.
        const std::string exetime = hour + ":" + minute;
        common_data.exetime = exetime;

        const auto now = std::chrono::floor<std::chrono::seconds>(common_data.clock());
        print_line(format_timestamp(now));
        const std::time_t tt = std::chrono::system_clock::to_time_t(now);
        std::tm at = sys::local_tm(tt);
        const long long now_of_day = at.tm_hour * 3600LL + at.tm_min * 60LL + at.tm_sec;
        at.tm_hour = std::stoi(hour);
        at.tm_min = std::stoi(minute);
        at.tm_sec = 0;
        at.tm_isdst = -1;
        const auto set_time = std::chrono::system_clock::from_time_t(std::mktime(&at));
        print_line(format_timestamp(set_time));
        // The two local times as they stand on the clock: on a day whose
        // clocks change, the hour that is skipped or repeated does not count.
        const long long difference = (std::stoll(hour) * 3600 + std::stoll(minute) * 60) - now_of_day;
        print_line(format_difference(difference));

        if (difference < 600) {
            run_message(run, "定期実行時刻は現在時刻より10分以上先を指定してください。");
            // The start button locked the controls; the refused start leaves
            // them as they were before it.
            run_controls(run, true);
            return;
        }

        run_controls(run, false);
        gui::call(gui_thread(), [&] {
            if (is_current(run) && common_data.Btn_stop) common_data.Btn_stop->setEnabled(true);
        });
        log_line("設定時刻は" + exetime);

        {
            auto sessions = use_sessions(run);
            for (int a = 0; a < common_data.num_account; ++a) {
                if (closing() || *run) return;
                if (!ticked(a)) continue;
                if (!prepare_account(run, a)) return;
                if (closing() || *run) return;  // Stop was pressed while this account logged in
                run_status(run, "毎日" + exetime + "に再出品処理をします", "red");
                // Refused once Stop has set this schedule's signal, so a job
                // can never slip in after Stop emptied the registry; a start
                // retried after a failed login replaces the account's job.
                if (!common_data.schedule.set_daily(a, std::stoi(hour), std::stoi(minute), [a] { run_daily_job(a); },
                                                    *run))
                    return;
                registered.accounts.push_back(a);
            }
        }
        registered.polling = true;

        // A stopped schedule's worker may still be finishing its job; only
        // one worker polls at a time.
        std::lock_guard polling(common_data.poll_mutex);
        common_data.flag_end = false;
        while (!common_data.flag_end && !*run && !closing()) {
            common_data.schedule.run_pending();
            pause_for(common_data.timing.schedule_poll);
        }
    } catch (const gui::GuiGone&) {
    } catch (const std::exception& e) {
        report_worker_failure(run, std::string("定期実行を中止しました（") + e.what() + "）",
                              "定期実行を中止しました。もう一度「処理開始」を押してください。");
    }
}

void stop_sch() {
    log_line("定期実行 処理停止ボタン押下");
    common_data.flag_end = true;
    if (common_data.current_run) *common_data.current_run = true;
    common_data.current_run = nullptr;
    common_data.schedule.clear();
    // The schedule's worker may wait on a box (a failed login): the box
    // goes with the schedule.
    if (auto* box = common_data.message_box.data()) box->done(QMessageBox::Ok);
    // A worker that still uses the browsers (logging in, a job under way)
    // keeps them until it is done: the controls stay locked until then, so
    // that no start is offered that could not begin. Asked without waiting:
    // the GUI thread never waits for a worker.
    common_data.controls_wait_for_worker = true;
    std::unique_lock probe(common_data.session_mutex, std::try_to_lock);
    if (!probe.owns_lock()) {
        switch_controls(false);
        set_status_label(stopping_status, "red");
        return;
    }
    probe.unlock();
    // Taken back here unless a worker that let go meanwhile has already
    // queued the same.
    if (!common_data.controls_wait_for_worker.exchange(false)) return;
    set_status_label(idle_status, "black");
    switch_controls(true);
}
