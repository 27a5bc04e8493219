/*
 * Shows a finished check as a dialog: a summary chosen by status, the result's lines coloured by
 * their marks, and buttons to open the report or close. Everything needed later is copied into
 * widgets or the click handler, so the result may be gone once the function returns.
 */
#include "site_check_window.h"

#include "common_data.h"
#include "platform/system.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

void show_site_check(const SiteCheckResult& result) {
    auto* window = new QDialog(common_data.frm_main);
    window->setObjectName("site_check_result");
    // Closing frees the dialog and, through Qt's parent ownership, its widgets; no pointer to it
    // may be kept.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromUtf8("サイトの確認の結果"));
    auto* layout = new QVBoxLayout(window);
    // Any status other than 0 or 1 gets the last text.
    const char* summary = result.status == 0   ? "すべての項目を確認できました。サイトには何も送っていません（ログインを除く）。"
                          : result.status == 1 ? "問題のある項目があります。✗ の行を確かめてください。サイトには何も送っていません（ログインを除く）。"
                                               : "確認できませんでした。下の行を確かめてください。";
    layout->addWidget(new QLabel(QString::fromUtf8(summary)));
    auto* lines = new QListWidget;
    lines->setObjectName("site_check_lines");
    for (const auto& line : result.lines) {
        // Passing the list as parent already appends the item, so an addItem call is not needed.
        auto* item = new QListWidgetItem(QString::fromStdString(line), lines);
        // ✗ is tested first, so a line holding both marks turns red; one with neither keeps the
        // default colour.
        if (line.find("✗") != std::string::npos) item->setForeground(QColor("#b00000"));
        else if (line.find("✓") != std::string::npos) item->setForeground(QColor("#107030"));
    }
    layout->addWidget(lines);
    auto* buttons = new QHBoxLayout;
    auto* open = new QPushButton(QString::fromUtf8("記録を開く"));
    open->setObjectName("site_check_open_report");
    open->setEnabled(!result.report.empty());
    if (!result.report.empty())
        open->setToolTip(QString::fromStdString(sys::utf8(result.report)));
    const auto report = QUrl::fromLocalFile(QString::fromStdString(sys::utf8(result.report)));
    // Captures the URL by value, since a click comes after the caller's result may have ended.
    QObject::connect(open, &QPushButton::clicked, [report] { QDesktopServices::openUrl(report); });
    auto* close = new QPushButton(QString::fromUtf8("閉じる"));
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::close);
    buttons->addStretch(1);
    buttons->addWidget(open);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    window->resize(820, 520);
    window->show();
    window->raise();
}
