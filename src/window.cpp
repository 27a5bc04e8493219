// The tool's one window: frames, fields, menus and buttons laid out on
// grids, the controls locked during a run, and its style. Kept apart from
// the runs, which it knows nothing of: each button is handed the function
// it calls.
#include "window.h"
#include "window_cells.h"

#include "common_data.h"
#include "common_func.h"
#include "platform/gui_call.h"

#include <QApplication>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QHBoxLayout>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>
#include <QTranslator>


bool load_qt_japanese(QTranslator& translator) {
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    for (const QString& folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                  QCoreApplication::applicationDirPath() + "/translations"})
        if (translator.load(japanese, "qtbase", "_", folder)) return true;
    return false;
}

void place(QGridLayout* grid, QWidget* control, int row, int col, int pady, int padx, bool fill, int colspan) {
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

namespace {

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
                       static_cast<QWidget*>(common_data.Btn_now), static_cast<QWidget*>(common_data.Btn_check),
                       static_cast<QWidget*>(common_data.Btn_sch), static_cast<QWidget*>(common_data.Btn_stop),
                       static_cast<QWidget*>(common_data.Cb_resume)})
        if (w) w->setEnabled(enabled);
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
    reset_title_when_seen(window);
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
    common_data.Btn_check = new_button("サイトの確認");
    common_data.Btn_check->setToolTip(QString::fromUtf8(
        "チェックを入れたアカウントで、サイトの画面が再出品に必要な形になっているかを、何も送信せずに確かめます"));
    QObject::connect(common_data.Btn_check.data(), &QPushButton::clicked, [f = actions.check_site] {
        if (f) f();
    });
    place(now, common_data.Btn_check, 0, 1, 5, 5, true);
    now->setColumnStretch(2, 1);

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
