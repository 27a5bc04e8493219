// The lines under the window's frames: the status line, the last failure,
// the resumed and stopped notes, and the pass's progress bar. The window
// grows to show them, never shrinks. GUI thread only.
#include "window.h"
#include "window_cells.h"

#include "common_data.h"
#include "common_func.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>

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

// The status line's text and style as the window shows them; empty once
// the window is gone.
std::pair<std::string, std::string> status_label() {
    const QLabel* label = common_data.Lbl_status_value.data();
    return label ? std::pair(label->text().toStdString(), label->styleSheet().toStdString())
                 : std::pair(std::string(), std::string());
}
