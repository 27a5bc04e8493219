// The thirty days' bars, their scale, their marks and the pointer's text.
#include "history_chart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace {

// The bars, the marks and the legend all take their colours from these constants, so a change here
// keeps the legend true to the picture.
const QColor relisted_color(66, 133, 244);
const QColor deleted_color(245, 140, 0);
const QColor failed_color(Qt::red);
const QColor cut_short_color(128, 128, 128);
// In pixels. The margin under the bars, the height of a day's cell and the marks themselves all
// depend on it, so they grow together.
constexpr int mark_size = 7;

QString u(const char* text) { return QString::fromUtf8(text); }

// 1, 2 or 5 times a power of ten, at least `n`: a scale a reader takes in.
long long round_up(long long n) {
    // Tries 1, 2, 5, then 10, 20, 50 and so on, so the first value that fits is the smallest: 37
    // gives 50, 120 gives 200. Zero or less gives 1.
    long long step = 1;
    while (true) {
        for (long long f : {1, 2, 5})
            if (f * step >= n) return f * step;
        step *= 10;
    }
}

}  // namespace

DayChart::DayChart(QWidget* parent) : QWidget(parent) {
    setObjectName("history_chart");
    setMinimumSize(480, 200);
    setMouseTracking(true);
}

void DayChart::set_days(std::vector<history::DayTotal> days) {
    days_ = std::move(days);
    update();
}

// The margins hold what is drawn around the bars: the scale's numbers on the left, the legend
// above, the marks and dates below. Both sizes stay at least 1, however small the widget gets.
QRect DayChart::plot() const {
    const int left = fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12;
    const int top = fontMetrics().height() + 16;
    const int bottom = fontMetrics().height() + mark_size + 16;
    return QRect(left, top, std::max(1, width() - left - 16), std::max(1, height() - top - bottom));
}

// Deleted rows are stacked on relisted ones, so the highest sum sets the scale. With no days, or
// only zeros, it is still 1, as paintEvent divides by it.
long long DayChart::top_value() const {
    long long most = 0;
    for (const auto& d : days_) most = std::max(most, d.relisted + d.deleted);
    return round_up(std::max<long long>(most, 1));
}

QRect DayChart::day_rect(int index) const {
    const QRect p = plot();
    const int n = std::max<int>(1, static_cast<int>(days_.size()));
    // Multiplying before dividing spreads the leftover pixels and makes each cell end where the
    // next begins. At 100 pixels for 30 days, day 0 covers offsets 0 to 3 and day 2 covers 6 to
    // 10.
    const int x0 = p.left() + p.width() * index / n;
    const int x1 = p.left() + p.width() * (index + 1) / n;
    // Reaches below the bars so that the pointer also finds the day when it rests on a mark.
    return QRect(x0, p.top(), std::max(1, x1 - x0), p.height() + mark_size + 8);
}

QString DayChart::day_text(const history::DayTotal& d) {
    QString text = QString::fromStdString(d.day) + "\n" + u("再出品 ") + QString::number(d.relisted) + u(" 件、削除 ") +
                   QString::number(d.deleted) + u(" 件");
    if (d.passes == 0) return text + "\n" + u("処理はありません");
    text += "\n" + u("処理 ") + QString::number(d.passes) + u(" 回（完了 ") + QString::number(d.completed) + u("、失敗 ") +
            QString::number(d.failed) + u("、中断 ") + QString::number(d.cut_short) + u("）");
    return text;
}

void DayChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRect p = plot();
    const QFontMetrics fm = fontMetrics();
    const long long top = top_value();

    // The scale: its top, its middle and zero.
    painter.setPen(QColor(220, 220, 220));
    for (int i = 0; i <= 2; ++i) {
        const int y = p.bottom() - p.height() * i / 2;
        painter.drawLine(p.left(), y, p.right(), y);
    }
    painter.setPen(palette().color(QPalette::Text));
    for (int i = 0; i <= 2; ++i) {
        const int y = p.bottom() - p.height() * i / 2;
        const QString label = QString::number(top * i / 2);
        painter.drawText(QRect(0, y - fm.height() / 2, p.left() - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                         label);
    }

    // The legend, above the bars.
    int x = p.left();
    const int ly = 4;
    // Holds x by reference and moves it past each item, so the calls below lay the legend out from
    // left to right in their order.
    const auto legend = [&](const QColor& color, const char* text, bool triangle) {
        if (triangle) {
            QPainterPath mark;
            mark.moveTo(x, ly + fm.height() - 2);
            mark.lineTo(x + mark_size + 3, ly + fm.height() - 2);
            mark.lineTo(x + (mark_size + 3) / 2.0, ly + 2);
            painter.fillPath(mark, color);
        } else {
            painter.fillRect(QRect(x, ly + 3, mark_size + 3, fm.height() - 6), color);
        }
        x += mark_size + 7;
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QPoint(x, ly + fm.ascent()), u(text));
        x += fm.horizontalAdvance(u(text)) + 16;
    };
    legend(relisted_color, "再出品", false);
    legend(deleted_color, "削除", false);
    legend(failed_color, "失敗した処理のある日", true);
    legend(cut_short_color, "中断した処理のある日", true);

    const int n = static_cast<int>(days_.size());
    for (int i = 0; i < n; ++i) {
        const auto& d = days_[static_cast<std::size_t>(i)];
        const QRect cell = day_rect(i);
        const int gap = std::max(1, cell.width() / 5);
        const int bx = cell.left() + gap / 2, bw = std::max(1, cell.width() - gap);
        const int relisted_h = static_cast<int>(p.height() * d.relisted / top);
        // The height of the whole stack less the relisted part, so rounding down happens once for
        // the total. With a height of 99, a top of 50, 13 relisted and 12 deleted, the parts are
        // 25 and 24, together the 49 that 25 rows give.
        const int deleted_h = static_cast<int>(p.height() * (d.relisted + d.deleted) / top) - relisted_h;
        painter.fillRect(QRect(bx, p.bottom() - relisted_h + 1, bw, relisted_h), relisted_color);
        painter.fillRect(QRect(bx, p.bottom() - relisted_h - deleted_h + 1, bw, deleted_h), deleted_color);
        // Marks under the day: a failure, then a cut-short pass.
        int mx = cell.center().x() - (d.failed && d.cut_short ? mark_size : mark_size / 2);
        for (const auto& [count, color] : {std::pair{d.failed, failed_color}, std::pair{d.cut_short, cut_short_color}}) {
            // Skipping leaves mx where it is, so a grey mark without a red one stays in the middle
            // of the day.
            if (count == 0) continue;
            QPainterPath mark;
            mark.moveTo(mx, p.bottom() + 4 + mark_size);
            mark.lineTo(mx + mark_size, p.bottom() + 4 + mark_size);
            mark.lineTo(mx + mark_size / 2.0, p.bottom() + 4);
            painter.fillPath(mark, color);
            mx += mark_size + 1;
        }
        // Every fifth day's date, and the last.
        if ((n - 1 - i) % 5 == 0 && d.day.size() == 10) {
            // Counted back from the last day, so the newest is dated: of 30 days, indexes 4, 9 and
            // so on to 29. YYYY-MM-DD becomes MM/DD.
            const QString date = QString::fromStdString(d.day.substr(5, 2) + "/" + d.day.substr(8, 2));
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(QRect(cell.center().x() - 40, p.bottom() + mark_size + 8, 80, fm.height()),
                             Qt::AlignHCenter | Qt::AlignTop, date);
        }
    }
    painter.setPen(palette().color(QPalette::Text));
    painter.drawLine(p.left(), p.bottom() + 1, p.right(), p.bottom() + 1);
}

bool DayChart::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(e);
        for (int i = 0; i < static_cast<int>(days_.size()); ++i) {
            if (!day_rect(i).contains(help->pos())) continue;
            // Given the day's cell, Qt hides the text once the pointer leaves it, so one day's
            // numbers don't linger over the next.
            QToolTip::showText(help->globalPos(), day_text(days_[static_cast<std::size_t>(i)]), this, day_rect(i));
            return true;
        }
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}
