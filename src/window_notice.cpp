// What tells the seller something outside the window's lines: the title,
// the tray icon's message, and the "確認" boxes. GUI thread only.
#include "window.h"
#include "window_cells.h"

#include "common_data.h"
#include "common_func.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

const char* window_title() { return OSVENKA_DEMO ? "Osvenka（デモ）" : "Osvenka"; }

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

void reset_title_when_seen(QWidget* window) {
    // On the application: a click reaches the control under it, not the window.
    qApp->installEventFilter(new TitleReset(window));
}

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
