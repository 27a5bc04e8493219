// The tool's one window: frames, fields, menus and buttons laid out on
// grids, the status line and the failure label, and the "確認" boxes. Kept
// apart from the runs, which it knows nothing of: each button is handed the
// function it calls.
#include "window.h"

#include "common_data.h"
#include "common_func.h"
#include "platform/gui_call.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QTranslator>

const char* window_title() { return OSVENKA_DEMO ? "Osvenka（デモ）" : "Osvenka"; }

bool load_qt_japanese(QTranslator& translator) {
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    for (const QString& folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                  QCoreApplication::applicationDirPath() + "/translations"})
        if (translator.load(japanese, "qtbase", "_", folder)) return true;
    return false;
}

namespace {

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

}  // namespace

namespace {

// A line that wraps needs more height than the window may have: the
// window grows to what its frames need at its width, never shrinks.
void grow_to_fit() {
    QWidget* window = common_data.frm_main.data();
    if (!window || !window->layout()) return;
    window->layout()->activate();
    QLayout* layout = window->layout();
    const int need = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                 : layout->totalMinimumSize().height();
    if (window->height() < need) window->resize(window->width(), need);
}

// Now, and once more when the events the change posted (a style sheet's
// polish, the cell of a replaced line going away) have been handled: the
// lines may take a few pixels more by then.
void fit_window() {
    grow_to_fit();
    QTimer::singleShot(0, common_data.frm_main.data(), [] { grow_to_fit(); });
}

}  // namespace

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
    fit_window();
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
    fit_window();
}

namespace {

void set_line(QLabel* label, const std::string& text) {
    if (!label) return;
    label->setText(QString::fromStdString(text));
    label->setVisible(!text.empty());
    fit_window();
}

}  // namespace

void set_resumed_label(const std::string& text) { set_line(common_data.Lbl_resumed.data(), text); }

void set_stopped_label(const std::string& text) { set_line(common_data.Lbl_stopped.data(), text); }

void set_progress(int account, std::optional<long long> first, std::optional<long long> remaining) {
    auto* bar = common_data.Prg_pass.data();
    if (!bar) return;
    const std::string who = "アカウント" + n_of(account) + ": ";
    if (first && remaining) {
        // A list that grew past its first count shows as nothing done yet.
        const long long total = std::max<long long>(*first, 1);
        const long long done = std::clamp<long long>(*first - *remaining, 0, total);
        // The bar counts in ints; a list long enough to overflow one is
        // drawn in thousandths.
        const bool scaled = total > 1000000;
        bar->setRange(0, static_cast<int>(scaled ? 1000 : total));
        bar->setValue(static_cast<int>(scaled ? done * 1000 / total : done));
        bar->setFormat(QString::fromStdString(who + "残り " + std::to_string(*remaining) + " / " +
                                              std::to_string(*first) + " 件"));
    } else {
        bar->setRange(0, 0);
        bar->setFormat(QString::fromStdString(who + "件数を確認しています"));
    }
    bar->setToolTip(bar->format());
    if (!bar->isVisible()) {
        // The bar takes its room under the status line, not the lines' below it.
        bar->show();
        fit_window();
    }
}

void hide_progress() {
    if (auto* bar = common_data.Prg_pass.data()) bar->hide();
}

namespace {

// Puts the window's own title back once the seller has looked at it: the
// window comes forward, or, where it was in front all along, a click or a
// key anywhere in it.
class TitleReset : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::WindowActivate || type == QEvent::MouseButtonPress || type == QEvent::KeyPress)
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == common_data.frm_main.data())
                title_seen();
        return QObject::eventFilter(watched, event);
    }
};

QIcon tray_icon(bool failure) {
    auto* style = QApplication::style();
    if (failure) return style->standardIcon(QStyle::SP_MessageBoxWarning);
    if (auto* w = common_data.frm_main.data(); w && !w->windowIcon().isNull()) return w->windowIcon();
    return style->standardIcon(QStyle::SP_ComputerIcon);
}

// The seller clicked the notice or the icon: the window comes forward and
// a failure has been seen.
void notice_seen() {
    if (auto* tray = common_data.tray.data()) {
        tray->setIcon(tray_icon(false));
        tray->setToolTip(window_title());
    }
    if (auto* w = common_data.frm_main.data(); w && w->isVisible()) {
        w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

QSystemTrayIcon* tray() {
    if (common_data.tray) return common_data.tray.data();
    if (!common_data.frm_main || !QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
    auto* icon = new QSystemTrayIcon(tray_icon(false), common_data.frm_main);
    icon->setToolTip(window_title());
    QObject::connect(icon, &QSystemTrayIcon::messageClicked, [] { notice_seen(); });
    QObject::connect(icon, &QSystemTrayIcon::activated, [] { notice_seen(); });
    icon->show();
    common_data.tray = icon;
    return icon;
}

}  // namespace

void title_seen() {
    if (auto* w = common_data.frm_main.data(); w && w->windowTitle() != window_title()) w->setWindowTitle(window_title());
}

void show_notice(const std::string& text, bool failure) {
    auto* window = common_data.frm_main.data();
    if (!window) return;
    window->setWindowTitle(QString::fromUtf8(window_title()) + " - " + QString::fromStdString(text));
    auto* icon = tray();
    if (!icon) return;
    const QString message = QString::fromStdString(text);
    if (failure) {
        icon->setIcon(tray_icon(true));
        icon->setToolTip(QString::fromUtf8(window_title()) + "\n" + message);
    }
    // A failure asks to stay as long as the system lets it.
    icon->showMessage(window_title(), message, failure ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                      failure ? 24 * 3600 * 1000 : 10000);
}

// Locks or unlocks the controls that start or configure a run; the price
// field, the history button and the status line are not among them. GUI
// thread only.
void switch_controls(bool enabled) {
    for (int a = 0; a < common_data.num_account; ++a) {
        if (common_data.Cb_account[a]) common_data.Cb_account[a]->setEnabled(enabled);
        if (common_data.Ent_login_id[a]) common_data.Ent_login_id[a]->setEnabled(enabled);
        if (common_data.Ent_login_pass[a]) common_data.Ent_login_pass[a]->setEnabled(enabled);
    }
    for (QWidget* w : {static_cast<QWidget*>(common_data.Opt_hour), static_cast<QWidget*>(common_data.Opt_minute),
                       static_cast<QWidget*>(common_data.Btn_now), static_cast<QWidget*>(common_data.Btn_sch),
                       static_cast<QWidget*>(common_data.Btn_stop), static_cast<QWidget*>(common_data.Cb_resume)})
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

void open_notice_box(const std::string& text) {
    if (!common_data.frm_main || closing()) return;
    auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8("確認"), QString::fromStdString(text),
                                QMessageBox::Ok, common_data.frm_main);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// The status line's text and style as the window shows them; empty once
// the window is gone.
std::pair<std::string, std::string> status_label() {
    const QLabel* label = common_data.Lbl_status_value.data();
    return label ? std::pair(label->text().toStdString(), label->styleSheet().toStdString())
                 : std::pair(std::string(), std::string());
}

namespace {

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

}  // namespace

void make_window(const WindowActions& actions) {
    if (!dynamic_cast<ToolStyle*>(QApplication::style())) QApplication::setStyle(new ToolStyle);
    auto* window = new QWidget;
    window->setWindowTitle(window_title());
    // On the application: a click reaches the control under it, not the window.
    qApp->installEventFilter(new TitleReset(window));
    const auto x = common_data.window_size.find('x');
    window->resize(std::stoi(common_data.window_size.substr(0, x)), std::stoi(common_data.window_size.substr(x + 1)));
    new gui::CloseHook(window, [close = actions.close] { close(); });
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
    QObject::connect(common_data.Btn_now.data(), &QPushButton::clicked, [f = actions.start_now] { f(); });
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
    QObject::connect(common_data.Btn_sch.data(), &QPushButton::clicked, [f = actions.start_sch] { f(); });
    place(sch, common_data.Btn_sch, 1, 0, 5, 5, true);
    common_data.Btn_stop = new_button("処理停止");
    QObject::connect(common_data.Btn_stop.data(), &QPushButton::clicked, [f = actions.stop_sch] { f(); });
    place(sch, common_data.Btn_stop, 1, 1, 5, 5, true);
    common_data.Cb_resume = new QCheckBox(QString::fromUtf8(resume_box_text));
    common_data.Cb_resume->setToolTip(QString::fromUtf8(
        "チェックを入れて処理開始すると、パソコンの再起動やログオフのあとも、ログオンしたときに Osvenka が起動して"
        "この定期実行を再開します。処理停止を押すか画面を閉じると、再開しなくなります。"));
    place(sch, common_data.Cb_resume, 2, 0, 5, 5, false, 2);
    sch->setColumnStretch(2, 1);

    // Status.
    common_data.frm_status = new_frame(grid, 3, "ステータス");
    auto* status = new_grid(common_data.frm_status);
    status->setColumnStretch(2, 1);
    set_status_label(idle_status, nullptr);
    common_data.Btn_history = new_button("履歴");
    QObject::connect(common_data.Btn_history.data(), &QPushButton::clicked, [] { open_history_window(); });
    place(status, common_data.Btn_history, 0, 3, 0, 5, false);
    auto* progress = new QProgressBar;
    progress->setTextVisible(true);
    progress->setMinimumWidth(char_width(progress, 40));
    progress->hide();
    common_data.Prg_pass = progress;
    place(status, progress, 1, 0, 0, 5, false, 3);
    // Lines that wrap fill their row, so that they are given the height
    // their words need at its width; each is hidden until it has something to say.
    const auto new_line = [&](int row, const char* style) {
        auto* label = new QLabel;
        if (style) label->setStyleSheet(style);
        label->setWordWrap(true);
        label->hide();
        place(status, label, row, 0, 0, 5, true, 3);
        return label;
    };
    common_data.Lbl_last_failure = new_line(2, "color: red;");
    common_data.Lbl_resumed = new_line(3, nullptr);
    common_data.Lbl_stopped = new_line(4, "color: #b35900;");

    // Room the user adds by enlarging the window stays empty, right of and
    // below the frames, which keep the width of the widest.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
}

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
